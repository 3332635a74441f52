// Compiles qzml.h as strict C++98, where the functions carry no noexcept, and
// names a prototype of each kind (noexcept elsewhere, the cancellation point).
#include "qzml.h"

#include "tests/include/header_cxx98.h"

long qzHeaderCxx98Standard() { return sizeof(&qzmlLibraryInit) == sizeof(&qzmlEventSetWait) ? __cplusplus : 0L; }
