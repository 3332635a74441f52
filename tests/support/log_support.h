// Small helpers for tests that look at what the logger writes.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "sdk/log.h"

namespace qztest {

// Collects the lines of the callback target.
struct LineSink {
    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void collect(const char *line, uint32_t length) { lines().emplace_back(line, length); }
};

inline std::vector<std::string> readLines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Puts every target off and detaches the callback, the clock, the thread id
// and the read of the file target's count.
inline void resetLogger() {
    auto &log = qzsdk::logger();
    qzsdk::setLogCountRead(nullptr);
    log.console.threshold.store(qzsdk::LOG_OFF);
    log.file.threshold.store(qzsdk::LOG_OFF);
    log.callback.threshold.store(qzsdk::LOG_OFF);
    log.callback.callback.store(nullptr);
    log.file.configure("", 10000);
    log.file.open();
    qzsdk::setLogClock(nullptr);
    qzsdk::setLogThreadId(nullptr);
}

}  // namespace qztest
