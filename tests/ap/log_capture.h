// Collects the lines the library logs while a test runs.
#pragma once

#include "tests/support/log_capture.h"

namespace aptest {

// The access-point tests look at debug lines and above.
class LogCapture : public qztest::LogCapture {
public:
    LogCapture() : qztest::LogCapture(qzsdk::LOG_DEBUG) {}
};

}  // namespace aptest
