// Collects the lines the library logs while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sdk/log.h"

namespace aptest {

class LogCapture {
public:
    LogCapture() {
        lines().clear();
        auto &log = qzsdk::logger();
        log.callback.callback.store(&LogCapture::collect);
        log.callback.threshold.store(qzsdk::LOG_DEBUG);
    }
    ~LogCapture() {
        auto &log = qzsdk::logger();
        log.callback.threshold.store(qzsdk::LOG_OFF);
        log.callback.callback.store(nullptr);
    }
    // Lines that contain `text`.
    std::vector<std::string> matching(const std::string &text) const {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        for (const auto &l : lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    size_t count(const std::string &text) const { return matching(text).size(); }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines().size();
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
};

}  // namespace aptest
