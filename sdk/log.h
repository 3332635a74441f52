// The process-wide logger: console, file and callback targets, each with its
// own threshold, and the log record that one log statement builds.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzsdk {

enum LogLevel : uint32_t {
    LOG_TRACE = 1,
    LOG_DEBUG = 2,
    LOG_INFO = 3,
    LOG_WARNING = 4,
    LOG_ERROR = 5,
    LOG_FATAL = 6,
    LOG_OFF = 7,
};

// A destination of lines.  Targets are members of the logger and are never
// destroyed through this interface.
class LogTarget {
public:
    virtual bool write(const std::string &line, LogLevel level) = 0;
    virtual bool open() = 0;

    bool admits(LogLevel level) const { return level >= threshold.load(std::memory_order_relaxed); }

    std::atomic<uint32_t> threshold{LOG_OFF};

protected:
    LogTarget() = default;
    ~LogTarget() = default;
};

class LogToConsole final : public LogTarget {
public:
    bool write(const std::string &line, LogLevel level) override;
    bool open() override { return true; }

private:
    std::mutex mutex_;
};

class LogToFile final : public LogTarget {
public:
    LogToFile() = default;
    LogToFile(const LogToFile &) = delete;
    LogToFile &operator=(const LogToFile &) = delete;
    ~LogToFile();

    bool write(const std::string &line, LogLevel level) override;
    bool open() override;

    // Replaces path and line limit under the target's mutex.
    void configure(const std::string &path, uint64_t maxLines);
    std::string path() const;
    uint64_t maxLines() const;
    void close();

    // Whether a line handed over now reaches a file: an open descriptor.
    // Without one a line changes nothing anyone sees (the line count it bumps
    // is reset when a file is opened), so the logger may skip it.
    bool writable() const { return writable_.load(std::memory_order_acquire); }

private:
    // Guards every member below; each is read and written under it only.
    mutable std::mutex mutex_;
    std::string path_;
    int fd_ = -1;
    bool hasStream_ = false;
    uint64_t maxLines_ = 10000;
    uint64_t lineCount_ = 0;
    // Moves on whenever the file is opened, closed or emptied, or the path or
    // the limit change: a count of the lines already in a file, made without
    // the mutex, is kept only when it has not moved meanwhile.
    uint64_t epoch_ = 0;
    // Mirrors fd_ >= 0; written under the mutex, read without it.
    std::atomic<bool> writable_{false};
};

}  // namespace qzsdk

namespace qzmp {

using LogCallbackFn = void (*)(const char *line, uint32_t length);

class LogToCallBack final : public qzsdk::LogTarget {
public:
    bool write(const std::string &line, qzsdk::LogLevel level) override;
    bool open() override { return true; }

    std::atomic<LogCallbackFn> callback{nullptr};
};

}  // namespace qzmp

namespace qzsdk {

class Logger {
public:
    Logger();
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Whether some target would write a line of `level`: a file target
    // without an open file and a callback target without a function admit it
    // but write nothing, so they count only when they can write.
    bool admitsAny(LogLevel level) const {
        if (!alive_.load(std::memory_order_acquire)) return false;
        if (console.admits(level)) return true;
        // The threshold is read with acquire: a configuration opens the file
        // before it stores the threshold.
        if (level >= file.threshold.load(std::memory_order_acquire) && file.writable()) return true;
        return level >= callback.threshold.load(std::memory_order_acquire) &&
               callback.callback.load(std::memory_order_acquire) != nullptr;
    }
    void emit(const std::string &line, LogLevel level);

    LogToConsole console;
    LogToFile file;
    qzmp::LogToCallBack callback;

private:
    std::atomic<bool> alive_{false};
};

// Holds back the lines that this thread logs while it lives and hands them to
// the targets, in their order, when it ends.  A scope that takes a lock which a
// call on another thread may wait for makes one first, so that no line reaches
// the log callback while the lock is held.  Holds nest: the outermost one hands
// the lines on.  A line that cannot be kept (memory ran out) is dropped, as a
// line that cannot be built is.
class LogHold {
public:
    LogHold() noexcept;
    ~LogHold();
    LogHold(const LogHold &) = delete;
    LogHold &operator=(const LogHold &) = delete;

    // Keeps `line` when a hold lives on this thread; false when none does.
    static bool keep(const std::string &line, LogLevel level);

private:
    LogHold *outer_;
    std::vector<std::pair<std::string, LogLevel>> lines_;
};

// The one logger of the process; it exists before any other static object of
// the library is constructed and outlives them all.
Logger &logger();

// Time field of a log line for an instant given in nanoseconds since the epoch.
std::string formatLogTime(int64_t epochNanos);
// Time field for the current instant.
std::string formatLogTime();

// Test seams: the clock and thread id a log line is stamped with.
using LogClockFn = int64_t (*)();
using LogThreadIdFn = uint64_t (*)();
void setLogClock(LogClockFn fn);        // null restores the system clock
void setLogThreadId(LogThreadIdFn fn);  // null restores pthread_self
// The positioned read through which a file target counts the lines already in
// its file when it opens it; null restores pread.
using LogCountReadFn = ssize_t (*)(int fd, void *buffer, size_t count, off_t offset);
void setLogCountRead(LogCountReadFn fn);

// One line under construction; it is handed to the targets when it ends.
class LogRecord {
public:
    LogRecord(const char *file, uint32_t line, const char *function, LogLevel level);
    ~LogRecord();
    LogRecord(const LogRecord &) = delete;
    LogRecord &operator=(const LogRecord &) = delete;

    LogRecord &operator<<(const std::string &s) { return append(s); }
    LogRecord &operator<<(std::string_view s) { return append(s); }
    LogRecord &operator<<(const char *s) { return append(s ? std::string_view(s) : std::string_view()); }
    LogRecord &operator<<(int32_t v) { return appendNumber(static_cast<int64_t>(v)); }
    LogRecord &operator<<(uint32_t v) { return appendNumber(static_cast<uint64_t>(v)); }
    LogRecord &operator<<(int64_t v) { return appendNumber(v); }
    LogRecord &operator<<(uint64_t v) { return appendNumber(v); }
    LogRecord &operator<<(uint8_t v) { return appendNumber(static_cast<uint64_t>(v)); }
    LogRecord &operator<<(double v);

    const std::string &text() const { return line_; }

private:
    LogRecord &append(std::string_view s);
    LogRecord &appendNumber(int64_t v);
    LogRecord &appendNumber(uint64_t v);

    std::string line_;
    LogLevel level_;
    bool active_;
};

// Appends `name` under the name rule: at most 100 characters whole, a longer
// one as "..." and its last 100 characters.
void appendCutName(std::string &out, std::string_view name);

char logLevelLetter(uint32_t level);

// Turns a whole log statement into a void expression, so that it can stand in
// the second branch of the conditional of QZ_LOG_AT.
struct LogVoidify {
    void operator&(const LogRecord &) const {}
};

}  // namespace qzsdk

// A log statement `QZ_LOG_AT(file, line, function, level) << a << b;`: the
// threshold is checked first, and when no target would write the line neither
// the record nor its operands are evaluated (`<<` binds tighter than `&`, and
// `&` tighter than `?:`).  `level` is evaluated twice.
#define QZ_LOG_AT(file, line, function, level) \
    !::qzsdk::logger().admitsAny(level) \
        ? (void)0 \
        : ::qzsdk::LogVoidify() & ::qzsdk::LogRecord((file), static_cast<uint32_t>(line), (function), (level))
#define QZ_LOG(level) QZ_LOG_AT(__FILE_NAME__, __LINE__, __func__, (level))
#define QZ_LOGT QZ_LOG(::qzsdk::LOG_TRACE)
#define QZ_LOGD QZ_LOG(::qzsdk::LOG_DEBUG)
#define QZ_LOGI QZ_LOG(::qzsdk::LOG_INFO)
#define QZ_LOGW QZ_LOG(::qzsdk::LOG_WARNING)
#define QZ_LOGE QZ_LOG(::qzsdk::LOG_ERROR)
#define QZ_LOGF QZ_LOG(::qzsdk::LOG_FATAL)
