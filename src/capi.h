// The bodies of the exported C functions, one per row of qzml_functions.def,
// in namespace qzml::capi.  Each is what its C function does; the exported
// definitions (c_interface.cpp) call it inside the guard of c_guard.h, so no
// exception ever leaves the C interface.  The bodies call each other
// directly: the API layer compiles without the header's prototypes
// (QZML_NO_FUNCTION_PROTOTYPES), so a body cannot name an exported function.
#pragma once

#include "include/qzml.h"

namespace qzml::capi {

#define QZML_FUNCTION(RET, NAME, PARAMS, ARGS) RET NAME PARAMS;
#include "src/qzml_functions.def"
#undef QZML_FUNCTION

}  // namespace qzml::capi
