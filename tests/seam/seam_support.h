// Log capture for the seam tests: each captured line is reduced to
// "<level letter> <function> >> <message>".
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sdk/log.h"

namespace seamtest {

class LogCapture {
public:
    LogCapture() {
        lines().clear();
        auto &log = qzsdk::logger();
        log.callback.callback.store(&collect);
        log.callback.threshold.store(qzsdk::LOG_TRACE);
    }
    ~LogCapture() {
        auto &log = qzsdk::logger();
        log.callback.threshold.store(qzsdk::LOG_OFF);
        log.callback.callback.store(nullptr);
        lines().clear();
    }

    // The captured lines in the short form.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        for (const auto &l : lines()) out.push_back(shorten(l));
        lines().clear();
        return out;
    }
    // The captured lines of one level letter.
    std::vector<std::string> take(char level) {
        std::vector<std::string> out;
        for (auto &l : take())
            if (!l.empty() && l[0] == level) out.push_back(l);
        return out;
    }

private:
    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static void collect(const char *line, uint32_t length) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(line, length);
    }
    // "[time] E/tid file:line:function >> message" -> "E function >> message"
    static std::string shorten(const std::string &l) {
        size_t close = l.find("] ");
        size_t arrow = l.find(" >> ");
        if (close == std::string::npos || arrow == std::string::npos) return l;
        char level = l[close + 2];
        size_t fnStart = l.rfind(':', arrow);
        std::string fn = l.substr(fnStart + 1, arrow - fnStart - 1);
        return std::string(1, level) + " " + fn + " >> " + l.substr(arrow + 4);
    }
};

}  // namespace seamtest
