// Log capture for the seam tests: each captured line is reduced to
// "<level letter> <function> >> <message>".
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sdk/log.h"
#include "tests/support/log_capture.h"

namespace seamtest {

using LogCapture = qztest::LogCapture;

}  // namespace seamtest
