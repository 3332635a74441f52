// Return codes of the C interface as the binding's errors.  The texts are
// the binding's own; every code other than 0 is an error.
#include "binding/qzml/qzml.h"

namespace qzbind::qzml {

Error ToError(int32_t code) {
  switch (code) {
    case QZML_SUCCESS: return {};
    case QZML_ERROR_DRIVER_NOT_LOADED: return Error::make("driver not loaded");
    case QZML_ERROR_DRIVER_ACCESS: return Error::make("driver failure");
    case QZML_ERROR_INVALID_ARGUMENT: return Error::make("invalid argument");
    case QZML_ERROR_NOT_SUPPORTED: return Error::make("not supported");
    case QZML_ERROR_NO_PERMISSION: return Error::make("no permission");
    case QZML_ERROR_INSUFFICIENT_SIZE: return Error::make("insufficient size");
    case QZML_ERROR_NOT_FOUND: return Error::make("not found");
    case QZML_ERROR_INSUFFICIENT_MEMORY: return Error::make("insufficient memory");
    case QZML_ERROR_DRIVER_TOO_OLD: return Error::make("driver too old");
    case QZML_ERROR_DRIVER_TOO_NEW: return Error::make("driver too new");
    case QZML_ERROR_UNKNOWN: return Error::make("unknown error");
    default: return qztk::errorf("unexpected return code {}", code);
  }
}

}  // namespace qzbind::qzml
