// Small helpers for tests that look at what the logger writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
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

// A temporary directory removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/qzlogtest.XXXXXX";
        char *p = mkdtemp(tmpl);
        EXPECT_NE(p, nullptr);
        path_ = p ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<std::string> readLines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Puts every target off and detaches the callback, the clock and the thread id.
inline void resetLogger() {
    auto &log = qzsdk::logger();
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
