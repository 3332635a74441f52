// Collects the lines the library logs while a test runs, through the
// logger's callback target.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sdk/log.h"

namespace qztest {

class LogCapture {
public:
    explicit LogCapture(qzsdk::LogLevel threshold = qzsdk::LOG_TRACE) {
        {
            std::lock_guard<std::mutex> lock(mutex());
            lines().clear();
        }
        auto &log = qzsdk::logger();
        log.callback.callback.store(&collect);
        log.callback.threshold.store(threshold);
    }
    ~LogCapture() {
        auto &log = qzsdk::logger();
        log.callback.threshold.store(qzsdk::LOG_OFF);
        log.callback.callback.store(nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The whole lines captured so far.
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    // Whole lines that contain `text`.
    std::vector<std::string> matching(const std::string &text) const {
        std::vector<std::string> out;
        for (const auto &l : all())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    size_t count(const std::string &text) const { return matching(text).size(); }
    size_t size() const { return all().size(); }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

    // Takes the captured lines in the short form "<level letter> <function> >> <message>".
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        for (const auto &l : lines()) out.push_back(shorten(l));
        lines().clear();
        return out;
    }
    // Takes the captured lines of one level letter, in the short form.
    std::vector<std::string> take(char level) {
        std::vector<std::string> out;
        for (auto &l : take())
            if (!l.empty() && l[0] == level) out.push_back(l);
        return out;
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

    // "[time] E/tid file:line:function >> message" -> "file function": the
    // source a line names.
    static std::string source(const std::string &l) {
        const size_t close = l.find("] ");
        const size_t arrow = l.find(" >> ");
        if (close == std::string::npos || arrow == std::string::npos) return l;
        const size_t fileStart = l.find(' ', close + 2);
        const size_t fileEnd = l.find(':', fileStart);
        const size_t fnStart = l.rfind(':', arrow);
        if (fileStart == std::string::npos || fileEnd == std::string::npos || fileEnd >= fnStart) return l;
        return l.substr(fileStart + 1, fileEnd - fileStart - 1) + " " + l.substr(fnStart + 1, arrow - fnStart - 1);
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

// Debug lines and above: what the tests of the kernel interfaces, the access
// points and the device model look at.
class DebugLogCapture : public LogCapture {
public:
    DebugLogCapture() : LogCapture(qzsdk::LOG_DEBUG) {}
};

}  // namespace qztest
