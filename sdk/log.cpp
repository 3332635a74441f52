#include "sdk/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "safefile/safe_file.h"
#include "sdk/cancel_deferral.h"

namespace qzsdk {

namespace {

int64_t systemClockNanos() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint64_t pthreadSelfId() { return static_cast<uint64_t>(pthread_self()); }

std::atomic<LogClockFn> g_clock{nullptr};
std::atomic<LogThreadIdFn> g_threadId{nullptr};
std::atomic<LogCountReadFn> g_countRead{nullptr};

// The longest stretch without a line end that a log file's line is taken to
// be; a longer one (a file of holes reads as one) is no file of log lines.
constexpr uint64_t kLongestLine = 64 * 1024;

// The lines in the first `size` bytes of `fd`, as reading them line by line
// gives them (a last line without a line end counts too), but at most `over`:
// the count stops there, and a stretch longer than kLongestLine counts as
// that many, as a file with more lines than the limit.  Whatever the file's
// size, at most `over` lines of at most kLongestLine bytes each are read.
uint64_t countLines(int fd, uint64_t size, uint64_t over) {
    const LogCountReadFn hook = g_countRead.load();
    char buf[65536];
    uint64_t lines = 0;
    uint64_t stretch = 0;  // bytes since the last line end
    for (uint64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - at));
        const ssize_t n =
            hook ? hook(fd, buf, want, static_cast<off_t>(at)) : ::pread(fd, buf, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<uint64_t>(n);
        const char *p = buf;
        const char *const end = buf + n;
        while (const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
            if (stretch + static_cast<uint64_t>(lf - p) > kLongestLine) return over;
            if (++lines >= over) return over;
            stretch = 0;
            p = lf + 1;
        }
        stretch += static_cast<uint64_t>(end - p);
        if (stretch > kLongestLine) return over;
    }
    if (stretch > 0) ++lines;
    return std::min(lines, over);
}

// Writes the whole buffer, retrying on interruption and short writes.
void writeAll(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

}  // namespace

// The logger is built before every other static object of the library (and
// destroyed after them), so static constructors and destructors may log.
__attribute__((init_priority(101))) Logger g_logger;

Logger &logger() { return g_logger; }

void setLogClock(LogClockFn fn) { g_clock.store(fn); }
void setLogThreadId(LogThreadIdFn fn) { g_threadId.store(fn); }
void setLogCountRead(LogCountReadFn fn) { g_countRead.store(fn); }

char logLevelLetter(uint32_t level) {
    switch (level) {
    case LOG_TRACE: return 'T';
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARNING: return 'W';
    case LOG_ERROR: return 'E';
    case LOG_FATAL: return 'F';
    default: return 'U';
    }
}

std::string formatLogTime(int64_t epochNanos) {
    // Lines carry the time of UTC+8 whatever the host's time zone is.
    constexpr int64_t kShift = 8LL * 3600 * 1000000000LL;
    int64_t shifted = epochNanos + kShift;
    int64_t secs = shifted / 1000000000LL;
    int64_t rem = shifted % 1000000000LL;
    if (rem < 0) {
        rem += 1000000000LL;
        --secs;
    }
    time_t t = static_cast<time_t>(secs);
    tm fields{};
    gmtime_r(&t, &fields);
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%d.%d.%d %d:%d:%d.%lld", fields.tm_year + 1900, fields.tm_mon + 1,
                          fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                          static_cast<long long>((rem / 1000) % 1000000));
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string formatLogTime() {
    LogClockFn fn = g_clock.load();
    return formatLogTime(fn ? fn() : systemClockNanos());
}

void appendCutName(std::string &out, std::string_view name) {
    constexpr size_t kMax = 100;
    if (name.size() <= kMax) {
        out.append(name);
    } else {
        out.append("...");
        out.append(name.substr(name.size() - kMax));
    }
}

// ---------------------------------------------------------------------------

bool LogToConsole::write(const std::string &line, LogLevel level) {
    if (!admits(level)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return true;
}

// The process-wide logger's file goes with the static objects, at exit or
// when the library is unloaded: outside the C interface's guard, so its close
// holds cancellation off itself.
LogToFile::~LogToFile() {
    const CancelDeferral deferral;
    close();
}

void LogToFile::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ++epoch_;
    writable_.store(false, std::memory_order_release);
}

void LogToFile::configure(const std::string &path, uint64_t maxLines) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    maxLines_ = maxLines;
    ++epoch_;
}

std::string LogToFile::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

uint64_t LogToFile::maxLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxLines_;
}

bool LogToFile::open() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Stored once the outcome stands: a line logged meanwhile is not skipped
    // for a file that is only being replaced.
    struct StoreWritable {
        LogToFile &file;
        ~StoreWritable() { file.writable_.store(file.fd_ >= 0, std::memory_order_release); }
    } storeWritable{*this};
    // A fresh stream replaces the old one, which closes its file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    hasStream_ = true;

    // The parent directory: the path up to its last "/" or "\\", made when it
    // is missing (only the last level).  The directories and the file are
    // opened as safefile/safe_file.h says, in one walk.
    qzsafe::Walk walk;
    walk.dirMode = 0755;
    std::string dir = path_;
    while (dir.size() > 1 && dir.back() != '/' && dir.back() != '\\') dir.pop_back();
    if (dir.size() >= 2 && dir.back() == '/' && dir.size() < path_.size()) {
        walk.makeDirs = qzsafe::MakeDirs::kLastLevel;  // the file's own directory
    } else if (dir.size() >= 2 && dir.back() == '\\') {
        // A "\\" after the last "/": that directory stands beside the file.
        walk.makeDirs = qzsafe::MakeDirs::kLastLevel;
        qzsafe::Outcome made = qzsafe::openDirectory(dir, walk);
        if (!made.ok()) return false;
        ::close(made.fd);
        walk.makeDirs = qzsafe::MakeDirs::kNone;
    }

    // The file never leaks into children; the second descriptor reads the
    // lines already there.
    qzsafe::Outcome opened = qzsafe::openFile(path_, walk, 0644, true);
    if (!opened.ok()) return false;
    fd_ = opened.fd;

    lineCount_ = 0;
    // A device or a pipe holds no lines to count.
    if (!opened.regular) return true;
    const int rfd = opened.readFd;
    if (rfd < 0) {
        // No reading open of the same file (its name was swapped meanwhile,
        // say): the file is refused, not written unannounced.
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // The lines already there are counted without the lock, which every line
    // logged meanwhile takes: such a line goes to the new file, past the size
    // the count stops at, and is counted as it is written.  The count is added
    // unless the file was closed, emptied or replaced meanwhile.
    struct stat st {};
    const uint64_t size = ::fstat(rfd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const uint64_t over = maxLines_ == UINT64_MAX ? maxLines_ : maxLines_ + 1;
    const uint64_t epoch = ++epoch_;
    writable_.store(true, std::memory_order_release);
    lock.unlock();
    const uint64_t found = countLines(rfd, size, over);
    ::close(rfd);
    lock.lock();
    if (epoch_ == epoch) lineCount_ = found > UINT64_MAX - lineCount_ ? UINT64_MAX : lineCount_ + found;
    return true;
}

bool LogToFile::write(const std::string &line, LogLevel level) {
    if (!admits(level)) return false;
    // The stream is opened under the lock by a configuration change, which may
    // run on another thread at any time: it is looked at under the lock too.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasStream_) return false;
    if (lineCount_ > maxLines_) {
        // Empty the file through the open descriptor; appends restart at 0.
        // A device or a pipe is never emptied (EINVAL: no regular file).
        if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0 && errno != EINVAL) {
            ::close(fd_);
            fd_ = -1;
            writable_.store(false, std::memory_order_release);
        }
        lineCount_ = 0;
        ++epoch_;
    }
    ++lineCount_;
    if (fd_ >= 0) {
        iovec iov[2];
        iov[0].iov_base = const_cast<char *>(line.data());
        iov[0].iov_len = line.size();
        iov[1].iov_base = const_cast<char *>("\n");
        iov[1].iov_len = 1;
        ssize_t n = ::writev(fd_, iov, 2);
        if (n >= 0 && static_cast<size_t>(n) < line.size() + 1) {
            std::string rest = line + "\n";
            writeAll(fd_, rest.data() + n, rest.size() - static_cast<size_t>(n));
        }
    }
    return true;
}

}  // namespace qzsdk

namespace qzmp {

bool LogToCallBack::write(const std::string &line, qzsdk::LogLevel level) {
    if (!admits(level)) return false;
    LogCallbackFn fn = callback.load();
    if (fn) fn(line.c_str(), static_cast<uint32_t>(line.size()));
    return true;
}

}  // namespace qzmp

namespace qzsdk {

Logger::Logger() {
    file.open();  // empty path: a closed stream, nothing opened
    console.open();
    callback.open();
    alive_.store(true, std::memory_order_release);
}

Logger::~Logger() { alive_.store(false, std::memory_order_release); }

void Logger::emit(const std::string &line, LogLevel level) {
    if (!alive_.load(std::memory_order_acquire)) return;
    if (LogHold::keep(line, level)) return;
    console.write(line, level);
    file.write(line, level);
    callback.write(line, level);
}

// ---------------------------------------------------------------------------

namespace {

// The outermost hold of this thread, if any.
constinit thread_local LogHold *t_hold = nullptr;

}  // namespace

LogHold::LogHold() noexcept : outer_(t_hold) {
    if (outer_ == nullptr) t_hold = this;
}

LogHold::~LogHold() {
    if (outer_ != nullptr) return;
    t_hold = nullptr;
    for (const auto &[line, level] : lines_) {
        try {
            logger().emit(line, level);
        } catch (...) {
        }
    }
}

bool LogHold::keep(const std::string &line, LogLevel level) {
    LogHold *hold = t_hold;
    if (hold == nullptr) return false;
    try {
        hold->lines_.emplace_back(line, level);
    } catch (...) {
    }
    return true;
}

// ---------------------------------------------------------------------------

LogRecord::LogRecord(const char *file, uint32_t line, const char *function, LogLevel level)
    : level_(level), active_(logger().admitsAny(level)) {
    // A line that no target admits is not built at all; what the targets see
    // is the same either way.
    if (!active_) return;
    line_.reserve(160);
    line_.push_back('[');
    line_.append(formatLogTime());
    line_.append("] ");
    line_.push_back(logLevelLetter(level));
    line_.push_back('/');
    {
        LogThreadIdFn fn = g_threadId.load();
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, fn ? fn() : pthreadSelfId());
        if (r.ec == std::errc()) line_.append(buf, r.ptr);
    }
    line_.push_back(' ');
    appendCutName(line_, file ? std::string_view(file) : std::string_view());
    line_.push_back(':');
    appendNumber(static_cast<uint64_t>(line));
    line_.back() = ':';  // appendNumber added the token blank
    appendCutName(line_, function ? std::string_view(function) : std::string_view());
    line_.append(" >> ");
}

LogRecord::~LogRecord() {
    if (!active_) return;
    // A line that cannot be written (memory ran out on the way) is dropped:
    // a destructor lets nothing out, and the record may end during unwinding.
    try {
        logger().emit(line_, level_);
    } catch (...) {
    }
}

LogRecord &LogRecord::append(std::string_view s) {
    if (active_) {
        line_.append(s);
        line_.push_back(' ');
    }
    return *this;
}

namespace {

// Appends a number in its shortest decimal form and the token blank.
template <typename T>
void appendToken(std::string &line, T v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    line.append(buf, r.ptr);
    line.push_back(' ');
}

}  // namespace

LogRecord &LogRecord::appendNumber(int64_t v) {
    if (active_) appendToken(line_, v);
    return *this;
}

LogRecord &LogRecord::appendNumber(uint64_t v) {
    if (active_) appendToken(line_, v);
    return *this;
}

LogRecord &LogRecord::operator<<(double v) {
    if (active_) appendToken(line_, v);
    return *this;
}

}  // namespace qzsdk
