#include "safefile/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

namespace qzsafe {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// A directory that vanishes each time it was made is given up after this.
constexpr int kMakeAttempts = 4;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool rootOrSelf(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Whether a link that stands in `dir` can only have been put there by root or
// by this process's user, who may also have replaced it since.
bool linkTrusted(const struct stat &dir, const struct stat &link) {
    if (!rootOrSelf(dir.st_uid)) return false;
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    // In a sticky directory only the link's owner (or the directory's) may
    // remove or rename it.
    return (dir.st_mode & S_ISVTX) != 0 && rootOrSelf(link.st_uid);
}

// One component still to walk, and whether a link's text named it.
struct Step {
    std::string name;
    bool fromLink;
};

// The components of `path` in front of those still to walk.
void pushFront(std::deque<Step> &todo, std::string_view path, bool fromLink) {
    std::deque<Step> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) parts.push_back({std::string(path.substr(at, slash - at)), fromLink});
        at = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string &shown, std::string_view name) {
    if (shown.empty()) return std::string(name);
    if (shown.back() == '/') return shown + std::string(name);
    return shown + "/" + std::string(name);
}

Outcome failed(Failure f, int err, bool inDirectories, std::string where) {
    Outcome o;
    o.failure = f;
    o.err = err;
    o.inDirectories = inDirectories;
    o.where = std::move(where);
    return o;
}

int openStart(const Walk &walk, bool absolute) {
    const char *start = absolute ? (walk.root.empty() ? "/" : walk.root.c_str()) : ".";
    return ::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Walks `path` from its start, following trusted links, making what
// `walk.makeDirs` allows of the directories that the path names (never one
// that only a link's text names: a dangling link stays dangling).
Outcome walkDirectories(std::string_view path, const Walk &walk) {
    const bool absolute = !path.empty() && path.front() == '/';
    Descriptor dir(openStart(walk, absolute));
    std::string shown = absolute ? "/" : "";
    if (dir.get() < 0) return failed(Failure::kSystem, errno, true, absolute ? "/" : ".");
    std::deque<Step> todo;
    pushFront(todo, path, false);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front().name);
        const bool fromLink = todo.front().fromLink;
        todo.pop_front();
        if (name == ".") continue;
        const std::string here = joined(shown, name);
        struct stat st {};
        int attempts = 0;
        while (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            const bool mayMake = !fromLink && (walk.makeDirs == MakeDirs::kAll ||
                                               (walk.makeDirs == MakeDirs::kLastLevel && todo.empty()));
            if (err != ENOENT || !mayMake || name == ".." || ++attempts > kMakeAttempts)
                return failed(Failure::kSystem, err, true, here);
            if (::mkdirat(dir.get(), name.c_str(), walk.dirMode) != 0 && errno != EEXIST)
                return failed(Failure::kSystem, errno, true, here);
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat holder {};
            if (::fstat(dir.get(), &holder) != 0) return failed(Failure::kSystem, errno, true, here);
            if (!linkTrusted(holder, st)) return failed(Failure::kUnsafeLink, 0, true, here);
            if (++links > kMaxLinks) return failed(Failure::kSystem, ELOOP, true, here);
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dir.get(), name.c_str(), target, sizeof target);
            if (n < 0) return failed(Failure::kSystem, errno, true, here);
            if (static_cast<size_t>(n) >= sizeof target) return failed(Failure::kSystem, ENAMETOOLONG, true, here);
            const std::string_view text(target, static_cast<size_t>(n));
            if (!text.empty() && text.front() == '/') {
                dir.reset(openStart(walk, true));
                shown.clear();  // the root again
                shown.push_back('/');
                if (dir.get() < 0) return failed(Failure::kSystem, errno, true, "/");
            }
            pushFront(todo, text, true);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return failed(Failure::kSystem, ENOTDIR, true, here);
        // Not followed: a link put there since the look is refused (ELOOP).
        const int next = ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return failed(Failure::kSystem, errno, true, here);
        dir.reset(next);
        shown = here;
    }
    Outcome o;
    o.fd = dir.release();
    return o;
}

// Refuses what may not be a log file: anything but a regular file with one link.
Failure refusal(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return Failure::kNotRegular;
    if (st.st_nlink > 1) return Failure::kLinked;
    return Failure::kNone;
}

}  // namespace

const char *failureText(Failure f) {
    switch (f) {
    case Failure::kNotRegular: return "not a regular file";
    case Failure::kLinked: return "file has more than one link";
    case Failure::kUnsafeLink: return "symbolic link in a directory that others may write";
    case Failure::kSystem:
    case Failure::kNone: break;
    }
    return "";
}

Outcome openDirectory(const std::string &path, const Walk &walk) { return walkDirectories(path, walk); }

Outcome openFile(const std::string &path, const Walk &walk, mode_t fileMode, bool alsoForReading) {
    const size_t slash = path.rfind('/');
    const std::string_view parent =
        slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return failed(Failure::kSystem, path.empty() ? ENOENT : EISDIR, false, path);
    if (name == "." || name == "..") return failed(Failure::kSystem, EISDIR, false, path);

    Outcome walked = walkDirectories(parent, walk);
    if (!walked.ok()) return walked;
    Descriptor dir(walked.fd);

    // A look first, so that neither a FIFO nor a device is ever opened.
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return failed(Failure::kSystem, ELOOP, false, path);
        if (S_ISDIR(st.st_mode)) return failed(Failure::kSystem, EISDIR, false, path);
        if (Failure f = refusal(st); f != Failure::kNone) return failed(f, 0, false, path);
    }
    // What stands there by the time of the open is looked at again.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = ::openat(dir.get(), name.c_str(), flags, fileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(Failure::kSystem, errno, false, path);
    Descriptor file(fd);
    if (::fstat(file.get(), &st) != 0) return failed(Failure::kSystem, errno, false, path);
    if (Failure f = refusal(st); f != Failure::kNone) return failed(f, 0, false, path);
    const int fl = ::fcntl(file.get(), F_GETFL);
    if (fl < 0 || ::fcntl(file.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
        return failed(Failure::kSystem, errno, false, path);

    Outcome o;
    if (alsoForReading) {
        Descriptor reader(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat rst {};
        if (reader.get() >= 0 && ::fstat(reader.get(), &rst) == 0 && rst.st_dev == st.st_dev && rst.st_ino == st.st_ino)
            o.readFd = reader.release();
    }
    o.fd = file.release();
    return o;
}

}  // namespace qzsafe
