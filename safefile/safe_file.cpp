#include "safefile/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<void (*)(Moment)> g_testHook{nullptr};

void reached(Moment m) {
    if (auto hook = g_testHook.load(std::memory_order_acquire)) hook(m);
}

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

bool othersMayWrite(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
bool sticky(const struct stat &st) { return (st.st_mode & S_ISVTX) != 0; }
bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

// The directory above the one `shown` names, as the walk shows it: `shown`
// always names the directory the walk stands in, so ".." is its parent.
std::string up(const std::string &shown) {
    if (shown == "/") return shown;
    const size_t slash = shown.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(shown) : std::string_view(shown).substr(slash + 1);
    if (shown.empty() || last == "..") return joined(shown, "..");
    if (slash == std::string::npos) return "";
    return shown.substr(0, slash == 0 ? 1 : slash);
}

Outcome failed(Failure f, int err, bool inDirectories, std::string where) {
    Outcome o;
    o.failure = f;
    o.err = err;
    o.inDirectories = inDirectories;
    o.where = std::move(where);
    return o;
}

// A path cut at its last "/": the directories and the last name ("/" alone
// for a name in the root, nothing for a name without a "/").
struct Split {
    std::string_view parent;
    std::string_view name;
};
Split split(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// A name that can only be a directory ("", ".", ".."): no file is opened by it.
bool namesADirectory(std::string_view name) { return name.empty() || name == "." || name == ".."; }

// What stands where the file belongs once the links there were followed.
struct Final {
    std::string name;     // in the walk's directory
    bool exists = false;  // `st` is its look (not following a link)
    struct stat st {};
    bool stream = false;  // a link of a /proc/<pid>/fd directory, to be opened as the kernel follows it
};

// One walk: the directory it stands in, how it is shown, and what it met.
class Walker {
public:
    explicit Walker(const Walk &walk) : walk_(walk), user_(walk.user == kEffectiveUser ? ::geteuid() : walk.user) {}

    int dir() const { return dir_.get(); }
    int release() { return dir_.release(); }
    // With ownersChecked: the first directory on the way that another user
    // owns or others may write, or empty.
    const std::string &foreign() const { return foreign_; }
    bool ours(uid_t uid) const { return uid == 0 || uid == user_; }

    // Walks the directories of `path` from where the walk stands (from its
    // root when `path` is absolute, from the working directory when it has
    // not started), making what `walk.makeDirs` allows of those that the path
    // names (never one that only a link's text names).
    Outcome directories(std::string_view path, bool fromLink) {
        const bool absolute = !path.empty() && path.front() == '/';
        if (absolute || dir_.get() < 0) {
            if (Outcome o = start(absolute); !o.ok()) return o;
        }
        std::deque<Step> todo;
        pushFront(todo, path, fromLink);
        while (!todo.empty()) {
            const std::string name = std::move(todo.front().name);
            const bool nameFromLink = todo.front().fromLink;
            todo.pop_front();
            if (name == ".") continue;
            const std::string here = joined(shown_, name);
            const bool mayMake =
                !nameFromLink && name != ".." &&
                (walk_.makeDirs == MakeDirs::kAll || (walk_.makeDirs == MakeDirs::kLastLevel && todo.empty()));
            // The directory is opened first, following no link (a link there
            // fails as ENOTDIR, or ELOOP), and only a failure is looked into.
            Descriptor next;
            struct stat st {};
            for (int attempts = 0; next.get() < 0; ++attempts) {
                next.reset(::openat(dir_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (next.get() >= 0) break;
                int err = errno;
                if (err == ENOTDIR || err == ELOOP) {
                    if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) break;
                    err = errno;  // gone since: missing, or made again below
                }
                if (err != ENOENT || !mayMake || attempts >= kMakeAttempts)
                    return failed(Failure::kSystem, err, true, here);
                if (::mkdirat(dir_.get(), name.c_str(), walk_.dirMode) != 0 && errno != EEXIST)
                    return failed(Failure::kSystem, errno, true, here);
            }
            if (next.get() < 0) {
                if (!S_ISLNK(st.st_mode)) return failed(Failure::kSystem, ENOTDIR, true, here);
                std::string text;
                if (Outcome o = follow(name, st, here, true, &text); !o.ok()) return o;
                if (!text.empty() && text.front() == '/') {
                    if (Outcome o = start(true); !o.ok()) return o;
                }
                pushFront(todo, text, true);
                continue;
            }
            if (Outcome o = note(next.get(), here); !o.ok()) return o;
            dir_.reset(next.release());
            shown_ = name == ".." ? up(shown_) : here;
        }
        return {};
    }

    // Looks at `name` in the walk's directory, following the links that
    // stand there by the rule above; failures there are the file's, shown as
    // `path` or, once a link led elsewhere, where they happen.
    Outcome last(std::string_view name, const std::string &path, bool streams, Final *out) {
        out->name = std::string(name);
        for (bool first = true;; first = false) {
            const std::string here = first ? path : joined(shown_, out->name);
            if (::fstatat(dir_.get(), out->name.c_str(), &out->st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return {};
                return failed(Failure::kSystem, errno, false, here);
            }
            if (!S_ISLNK(out->st.st_mode)) {
                out->exists = true;
                return {};
            }
            std::string text;
            if (Outcome o = follow(out->name, out->st, here, false, &text); !o.ok()) return o;
            if (streams && inFdDirectory()) {
                out->exists = true;
                out->stream = true;
                return {};
            }
            const Split next = split(text);
            if (namesADirectory(next.name)) return failed(Failure::kSystem, EISDIR, false, here);
            if (!next.parent.empty()) {
                if (Outcome o = directories(next.parent, true); !o.ok()) return o;
            }
            out->name = std::string(next.name);
        }
    }

    // Whether only root and the user may put entries in the walk's directory.
    bool directoryClosed() const {
        struct stat st {};
        return ::fstat(dir_.get(), &st) == 0 && ours(st.st_uid) && !othersMayWrite(st);
    }

private:
    Outcome start(bool absolute) {
        const char *at = absolute ? (walk_.root.empty() ? "/" : walk_.root.c_str()) : ".";
        shown_.assign(absolute ? 1 : 0, '/');
        dir_.reset(::open(at, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir_.get() < 0) return failed(Failure::kSystem, errno, true, absolute ? "/" : ".");
        return note(dir_.get(), absolute ? "/" : ".");
    }

    // With ownersChecked, keeps the first directory that others may change.
    Outcome note(int fd, const std::string &here) {
        if (!walk_.ownersChecked || !foreign_.empty()) return {};
        struct stat st {};
        if (::fstat(fd, &st) != 0) return failed(Failure::kSystem, errno, true, here);
        // Whatever stands in a sticky directory is judged on its own.
        if (!ours(st.st_uid) || (othersMayWrite(st) && !sticky(st))) foreign_ = here;
        return {};
    }

    // The text of the link `name` (looked at as `st`) when it may be followed.
    Outcome follow(const std::string &name, const struct stat &st, const std::string &here, bool inDirectories,
                   std::string *text) {
        struct stat holder {};
        if (::fstat(dir_.get(), &holder) != 0) return failed(Failure::kSystem, errno, inDirectories, here);
        // In a sticky directory only the link's owner (or the directory's)
        // may remove or rename it.
        const bool trusted = ours(holder.st_uid) && (!othersMayWrite(holder) || (sticky(holder) && ours(st.st_uid)));
        if (!trusted) return failed(Failure::kUnsafeLink, 0, inDirectories, here);
        if (++links_ > kMaxLinks) return failed(Failure::kSystem, ELOOP, inDirectories, here);
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(dir_.get(), name.c_str(), target, sizeof target);
        if (n < 0) return failed(Failure::kSystem, errno, inDirectories, here);
        if (static_cast<size_t>(n) >= sizeof target) return failed(Failure::kSystem, ENAMETOOLONG, inDirectories, here);
        text->assign(target, static_cast<size_t>(n));
        return {};
    }

    // Whether the walk stands in a process's fd directory of the proc file
    // system, whose links lead to the process's open files, not to a path.
    bool inFdDirectory() const {
        const std::string_view shown(shown_);
        if (shown != "fd" && (shown.size() < 3 || shown.substr(shown.size() - 3) != "/fd")) return false;
        struct statfs fs {};
        return ::fstatfs(dir_.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    }

    const Walk &walk_;
    const uid_t user_;
    Descriptor dir_;
    std::string shown_;
    int links_ = 0;
    std::string foreign_;
};

int openIn(int dir, const std::string &name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes through the descriptor wait as on any file; only the open may not.
bool blocking(int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

// The flags of every open of a log file; O_NOFOLLOW is added where a link is
// not to be followed.
constexpr int kAppend = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A second open of the regular file `st` for reading, or -1.
int reader(int dir, const std::string &name, int flags, const struct stat &st) {
    reached(Moment::kBeforeSecondOpen);
    Descriptor fd(openIn(dir, name, flags));
    struct stat rst {};
    if (fd.get() < 0 || ::fstat(fd.get(), &rst) != 0 || !sameFile(rst, st)) return -1;
    return fd.release();
}

// The caller's own stream (a link of /proc/<pid>/fd): whatever it is open
// on, as long as it is a file, a terminal or a pipe.
Outcome openStream(int dir, const std::string &name, const std::string &path, bool alsoForReading) {
    Descriptor file(openIn(dir, name, kAppend));
    if (file.get() < 0) return failed(Failure::kSystem, errno, false, path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return failed(Failure::kSystem, errno, false, path);
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        return failed(Failure::kNotRegular, 0, false, path);
    if (!blocking(file.get())) return failed(Failure::kSystem, errno, false, path);
    Outcome o;
    o.regular = S_ISREG(st.st_mode);
    if (alsoForReading && o.regular) o.readFd = reader(dir, name, kRead, st);
    o.fd = file.release();
    return o;
}

// A character device that the look found where the file belongs.
Outcome openDevice(Walker &w, const Final &f, const std::string &path) {
    if (!w.directoryClosed()) return failed(Failure::kNotRegular, 0, false, path);
    reached(Moment::kBeforeOpen);
    Descriptor file(openIn(w.dir(), f.name, kAppend | O_NOFOLLOW));
    if (file.get() < 0) return failed(Failure::kSystem, errno, false, path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return failed(Failure::kSystem, errno, false, path);
    if (!S_ISCHR(st.st_mode) || !sameFile(st, f.st) || st.st_rdev != f.st.st_rdev)
        return failed(Failure::kNotRegular, 0, false, path);
    if (!blocking(file.get())) return failed(Failure::kSystem, errno, false, path);
    Outcome o;
    o.fd = file.release();
    return o;
}

// Refuses what may not be a log file of its own: anything but a regular file
// with one link.
Failure refusal(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return Failure::kNotRegular;
    if (st.st_nlink > 1) return Failure::kLinked;
    return Failure::kNone;
}

// Whether `name` in `dir` still is the file `st` and its only link.
bool namesOnly(int dir, const std::string &name, const struct stat &st) {
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st) && now.st_nlink == 1;
}

}  // namespace

const char *failureText(Failure f) {
    switch (f) {
    case Failure::kNotRegular: return "not a regular file";
    case Failure::kLinked: return "file has more than one link";
    case Failure::kUnsafeLink: return "symbolic link in a directory that others may write";
    case Failure::kForeign: return "owned or writable by another user";
    case Failure::kSystem:
    case Failure::kNone: break;
    }
    return "";
}

void setTestHook(void (*hook)(Moment)) { g_testHook.store(hook, std::memory_order_release); }

Outcome openDirectory(const std::string &path, const Walk &walk) {
    Walker w(walk);
    if (Outcome o = w.directories(path, false); !o.ok()) return o;
    Outcome o;
    o.fd = w.release();
    return o;
}

Outcome openFile(const std::string &path, const Walk &walk, mode_t fileMode, bool alsoForReading) {
    const Split at = split(path);
    if (namesADirectory(at.name)) return failed(Failure::kSystem, path.empty() ? ENOENT : EISDIR, false, path);

    Walker w(walk);
    if (Outcome o = w.directories(at.parent, false); !o.ok()) return o;
    Final f;
    if (Outcome o = w.last(at.name, path, true, &f); !o.ok()) return o;
    if (f.stream) return openStream(w.dir(), f.name, path, alsoForReading);
    // A look first, so that neither a FIFO nor a device of another's is ever opened.
    if (f.exists) {
        if (S_ISDIR(f.st.st_mode)) return failed(Failure::kSystem, EISDIR, false, path);
        if (S_ISCHR(f.st.st_mode)) return openDevice(w, f, path);
        if (Failure r = refusal(f.st); r != Failure::kNone) return failed(r, 0, false, path);
    }

    // What stands there by the time of the open is looked at again, and its
    // name once more: a hard link put in place for the open and swapped away
    // after it leaves the name naming another file.
    reached(Moment::kBeforeOpen);
    Descriptor file(openIn(w.dir(), f.name, kAppend | O_CREAT | O_NOFOLLOW, fileMode));
    if (file.get() < 0) return failed(Failure::kSystem, errno, false, path);
    reached(Moment::kAfterOpen);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return failed(Failure::kSystem, errno, false, path);
    if (Failure r = refusal(st); r != Failure::kNone) return failed(r, 0, false, path);
    if (!namesOnly(w.dir(), f.name, st)) return failed(Failure::kLinked, 0, false, path);
    if (!blocking(file.get())) return failed(Failure::kSystem, errno, false, path);

    Outcome o;
    o.regular = true;
    if (alsoForReading) o.readFd = reader(w.dir(), f.name, kRead | O_NOFOLLOW, st);
    o.fd = file.release();
    return o;
}

Outcome openForReading(const std::string &path, const Walk &walk) {
    const Split at = split(path);
    if (at.name.empty()) return failed(Failure::kSystem, path.empty() ? ENOENT : EISDIR, false, path);

    Walker w(walk);
    if (Outcome o = w.directories(at.parent, false); !o.ok()) return o;
    Final f;
    if (Outcome o = w.last(at.name, path, false, &f); !o.ok()) return o;
    if (!f.exists) return failed(Failure::kSystem, ENOENT, false, path);
    // Whatever is looked at is judged before it is opened.
    auto judged = [&](const struct stat &st) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return failed(Failure::kNotRegular, 0, false, path);
        if (walk.ownersChecked && !w.foreign().empty()) return failed(Failure::kForeign, 0, true, w.foreign());
        if (walk.ownersChecked && (!w.ours(st.st_uid) || othersMayWrite(st)))
            return failed(Failure::kForeign, 0, false, path);
        return Outcome{};
    };
    if (Outcome o = judged(f.st); !o.ok()) return o;
    reached(Moment::kBeforeOpen);
    Descriptor file(openIn(w.dir(), f.name, kRead | O_NOFOLLOW));
    if (file.get() < 0) return failed(Failure::kSystem, errno, false, path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return failed(Failure::kSystem, errno, false, path);
    if (Outcome o = judged(st); !o.ok()) return o;
    Outcome o;
    o.regular = S_ISREG(st.st_mode);
    o.fd = file.release();
    return o;
}

}  // namespace qzsafe
