// The dynamic-loader cache reader's one error value.
#pragma once

#include "internal/base/error.h"

namespace qztk::ldcache {

// "invalid ld.so.cache file"
const Error& errInvalidCache();

}  // namespace qztk::ldcache
