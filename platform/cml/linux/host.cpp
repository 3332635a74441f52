#include "platform/cml/linux/host.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace qzmp::linux_ {

// ---- production parts -------------------------------------------------------

std::string FsView::toHost(const std::string &logical, FsUse) const { return logical; }

std::string FsView::toLogical(const std::string &host) const { return host; }

int FsView::access(const std::string &logical, int mode) const {
    return ::access(toHost(logical, FsUse::Access).c_str(), mode);
}

int KernelIo::open(const std::string &path, int flags) {
    return ::open(Host::hostPath(path, FsUse::Device).c_str(), flags | O_CLOEXEC);
}

int KernelIo::close(int fd) { return ::close(fd); }

int KernelIo::ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }

void *KernelIo::mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int KernelIo::munmap(void *addr, size_t length) { return ::munmap(addr, length); }

int KernelIo::nanosleep(const timespec *req, timespec *rem) { return ::nanosleep(req, rem); }

namespace {

// All a started program has of the process: its standard streams (the
// descriptors from 3 up are closed in the child, whether or not the process
// marked them close-on-exec) and this environment, the system's directories
// and the C locale, never the caller's variables (a library loaded into a
// privileged host hands its secrets and preloads to nothing it starts).  Of
// the rest of the process's state it has nothing either: the host's ignored
// and blocked signals (a program that ignores SIGPIPE writes on into a closed
// pipe, one that blocks SIGTERM cannot be stopped), its working directory and
// its umask are the host's own.
char kSystemPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char kCLocale[] = "LC_ALL=C";
char *const kProgramEnvironment[] = {kSystemPath, kCLocale, nullptr};
constexpr mode_t kProgramUmask = 022;

using Clock = std::chrono::steady_clock;

// One started program: the read end of its standard output, and a process
// descriptor to wait for its end with a bound (-1 where the kernel gives none).
struct Child {
    pid_t pid = -1;
    int out = -1;
    int pidfd = -1;
    Clock::time_point deadline;
    ProgramRunner::Now now = nullptr;  // the runner's clock
    bool ended = false;                // killed at the bound
};

std::mutex g_childMutex;
std::map<FILE *, std::unique_ptr<Child>> &children() {
    static std::map<FILE *, std::unique_ptr<Child>> c;
    return c;
}

// Whole milliseconds until the deadline, rounded up; 0 once it has passed.
int msUntil(const Child &c) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - c.now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The kernel's process descriptors, by their system calls (the C library's
// declarations of them are not yet usable from C++ everywhere).
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
int pidfdKill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U)); }

// SIGKILL, once.  The process descriptor names the child even where the host
// lets the kernel reap its children and the pid may already name another
// process; without one, the pid is the child's while it is not reaped, so it
// is signalled only while the kernel still holds it as this process's child.
void end(Child &c) {
    if (c.ended) return;
    c.ended = true;
    if (c.pidfd >= 0) {
        pidfdKill(c.pidfd);
        return;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        ::kill(c.pid, SIGKILL);
}

// The stream's reads: each waits for output no longer than the deadline.
ssize_t readChild(void *cookie, char *buffer, size_t size) {
    Child &c = *static_cast<Child *>(cookie);
    while (true) {
        const int wait = msUntil(c);
        if (wait == 0) {
            end(c);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd ready{c.out, POLLIN, 0};
        const int n = ::poll(&ready, 1, wait);
        if (n < 0 && errno != EINTR) return -1;
        if (n <= 0) continue;
        const ssize_t got = ::read(c.out, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

int closeChild(void *cookie) {
    Child &c = *static_cast<Child *>(cookie);
    const int rc = ::close(c.out);
    c.out = -1;
    return rc;
}

// Waits for the child's end until the deadline, ends it there, and reaps it.
int reap(Child &c) {
    while (!c.ended) {
        const int wait = msUntil(c);
        if (wait == 0) {
            end(c);
            break;
        }
        if (c.pidfd >= 0) {
            pollfd gone{c.pidfd, POLLIN, 0};
            const int n = ::poll(&gone, 1, wait);
            if (n > 0) break;
            if (n < 0 && errno != EINTR) end(c);
        } else {
            // No process descriptor: look again every 10 ms.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0) {
                break;
            }
            ::poll(nullptr, 0, wait < 10 ? wait : 10);
        }
    }
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(c.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (c.pidfd >= 0) ::close(c.pidfd);
    c.pidfd = -1;
    if (c.ended) return ProgramRunner::kEndedAtBound;
    return got == c.pid ? status : -1;
}

// A descriptor below 3 moved up, where the standard streams cannot take it.
int aboveStreams(int fd, int cmd) { return fd > STDERR_FILENO ? fd : ::fcntl(fd, cmd, STDERR_FILENO + 1); }

// `fd` (opened for the purpose, or kept) as standard stream `stream`.
bool asStream(int fd, int stream) {
    if (fd < 0 || ::dup2(fd, stream) != stream) return false;
    if (fd != stream && fd > STDERR_FILENO) ::close(fd);
    return true;
}

// The child between fork and exec: async-signal-safe calls only, everything
// they use made before the fork.  Every signal is blocked on entry (the parent
// blocks them around the fork), so no handler of the host runs here.  A failure reaches the
// parent as the errno on `report`, which the exec closes.
[[noreturn]] void becomeProgram(const char *program, char *const argv[], int out, int report, int maxFd) {
    // Every signal at its default action, those the C library keeps for itself
    // (which its sigaction refuses) included: the kernel's record all zero is
    // SIG_DFL, no flags and an empty mask in every layout.  SIGKILL and SIGSTOP
    // refuse, and are at their default anyway.
    const unsigned char byDefault[128] = {};
    for (int sig = 1; sig < NSIG; ++sig) ::syscall(SYS_rt_sigaction, sig, byDefault, nullptr, NSIG / 8);
    ::umask(kProgramUmask);
    out = aboveStreams(out, F_DUPFD);
    report = aboveStreams(report, F_DUPFD_CLOEXEC);
    if (out >= 0 && report >= 0 && ::chdir("/") == 0 && asStream(::open("/dev/null", O_RDONLY), STDIN_FILENO) &&
        asStream(out, STDOUT_FILENO) && asStream(::open("/dev/null", O_WRONLY), STDERR_FILENO)) {
        const unsigned kept = static_cast<unsigned>(report);
        if ((kept > STDERR_FILENO + 1 && ::close_range(STDERR_FILENO + 1, kept - 1, 0) != 0) ||
            ::close_range(kept + 1, ~0U, 0) != 0) {
            for (int fd = STDERR_FILENO + 1; fd < maxFd; ++fd) {
                if (fd != report) ::close(fd);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, kProgramEnvironment);
    }
    const int err = errno;
    if (report >= 0) (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

FILE *ProgramRunner::start(const std::string &program, const std::vector<std::string> &argv) {
    if (program.empty() || program[0] != '/' || argv.empty()) return nullptr;
    // Made before the pipes: nothing between the fork and the stream's keeper
    // allocates but the stream and the keeper's entry, and a failure of either
    // ends the program and reaps it before it returns.
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    auto child = std::make_unique<Child>();
    rlimit files{};
    const int maxFd =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) becomeProgram(program.c_str(), args.data(), fds[1], report[1], maxFd);
    // The process descriptor at once, before the program can have ended: where
    // the host lets the kernel reap its children, the pid may name another
    // process once it has.
    const int pidfd = pid > 0 ? pidfdOpen(pid) : -1;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(fds[1]);
    ::close(report[1]);
    int failed = 0;
    ssize_t n = 0;
    if (pid > 0) {
        while ((n = ::read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    if (pid < 0 || n > 0) {  // not started, or the exec failed
        ::close(fds[0]);
        if (pidfd >= 0) ::close(pidfd);
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    child->pid = pid;
    child->out = fds[0];
    child->pidfd = pidfd;
    child->now = now_;
    child->deadline = now_() + bound_;

    FILE *out = ::fopencookie(child.get(), "r", cookie_io_functions_t{readChild, nullptr, nullptr, closeChild});
    if (out == nullptr) {
        ::close(fds[0]);
        end(*child);
        reap(*child);
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(g_childMutex);
        children()[out] = std::move(child);
    } catch (...) {
        ::fclose(out);
        end(*child);
        reap(*child);
        throw;
    }
    return out;
}

int ProgramRunner::finish(FILE *out) {
    if (out == nullptr) return -1;
    std::unique_ptr<Child> child;
    {
        std::lock_guard<std::mutex> lock(g_childMutex);
        auto it = children().find(out);
        if (it != children().end()) {
            child = std::move(it->second);
            children().erase(it);
        }
    }
    ::fclose(out);
    if (!child) return -1;
    return reap(*child);
}

// ---- the installed parts ----------------------------------------------------

namespace {

struct Installed {
    std::mutex mutex;
    detail::HostParts parts;
    Installed() { reset(parts); }
    static void reset(detail::HostParts &p) {
        if (!p.fs) p.fs = std::make_shared<FsView>();
        if (!p.kernel) p.kernel = std::make_shared<KernelIo>();
        if (!p.programs) p.programs = std::make_shared<ProgramRunner>();
    }
};

Installed &installed() {
    static Installed i;
    return i;
}

std::shared_ptr<FsView> view() {
    auto &i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    return i.parts.fs;
}

}  // namespace

namespace detail {

void installHost(HostParts parts) {
    Installed::reset(parts);
    auto &i = installed();
    {
        std::lock_guard<std::mutex> lock(i.mutex);
        std::swap(i.parts, parts);
    }
    // The parts replaced go here, after the lock; a call that still holds one of them
    // keeps it until it returns.
}

HostParts currentHost() {
    auto &i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    return i.parts;
}

}  // namespace detail

// ---- Host -------------------------------------------------------------------

std::string Host::hostPath(const std::string &logical, FsUse use) { return view()->toHost(logical, use); }

std::string Host::logicalPath(const std::string &host) { return view()->toLogical(host); }

namespace {

// `call(dirfd, path)` on the host path of `logical`, walked from `from` when
// the path lies below it.  A walk from it that finds nothing is made again
// from the root when `from` turns out to have been replaced.
template <typename Call>
auto atHost(const std::string &logical, FsUse use, HeldDir *from, Call call) {
    const std::string host = Host::hostPath(logical, use);
    int at = AT_FDCWD;
    const char *rest = from != nullptr ? from->walk(host, at) : host.c_str();
    auto rc = call(at, rest);
    if (at != AT_FDCWD && rc < 0 && errno == ENOENT && from->letGoIfReplaced()) rc = call(AT_FDCWD, host.c_str());
    return rc;
}

}  // namespace

int Host::openDirectory(const std::string &path, HeldDir *from) {
    return atHost(path, FsUse::List, from, [](int at, const char *rest) {
        return ::openat(at, rest, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    });
}

int Host::stat(const std::string &path, struct stat *st, HeldDir *from) {
    return atHost(path, FsUse::Stat, from, [st](int at, const char *rest) { return ::fstatat(at, rest, st, 0); });
}

int Host::lstat(const std::string &path, struct stat *st, HeldDir *from) {
    return atHost(path, FsUse::Stat, from,
                  [st](int at, const char *rest) { return ::fstatat(at, rest, st, AT_SYMLINK_NOFOLLOW); });
}

int Host::access(const std::string &path, int mode) { return view()->access(path, mode); }

int Host::realpath(const std::string &path, std::string &out) {
    auto v = view();
    char buf[PATH_MAX + 1];
    if (::realpath(v->toHost(path, FsUse::Resolve).c_str(), buf) == nullptr) return -1;
    buf[PATH_MAX] = '\0';
    out = v->toLogical(buf);
    return 0;
}

long Host::readlink(const std::string &path, std::string &out) {
    auto v = view();
    char buf[PATH_MAX];
    ssize_t n = ::readlink(v->toHost(path, FsUse::Resolve).c_str(), buf, sizeof buf);
    if (n < 0) return -1;
    if (static_cast<size_t>(n) >= sizeof buf) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::string target(buf, static_cast<size_t>(n));
    out = (!target.empty() && target[0] == '/') ? v->toLogical(target) : target;
    return static_cast<long>(out.size());
}

int Host::open(const std::string &path, int flags, mode_t mode, HeldDir *from) {
    return atHost(path, FsUse::Open, from,
                  [flags, mode](int at, const char *rest) { return ::openat(at, rest, flags | O_CLOEXEC, mode); });
}

ssize_t Host::read(int fd, void *buffer, size_t count) { return ::read(fd, buffer, count); }

int Host::close(int fd) { return ::close(fd); }

int closeDescriptor(int fd) noexcept { return ::close(fd); }

// ---- HeldDir ----------------------------------------------------------------

HeldDir::HeldDir(const std::string &logicalDir) {
    // errno is the caller's: a directory that cannot be held changes nothing.
    const int err = errno;
    try {
        host_ = Host::hostPath(logicalDir, FsUse::List);
        while (host_.size() > 1 && host_.back() == '/') host_.pop_back();
        fd_ = ::open(host_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat held {};
        if (fd_ >= 0 && ::fstat(fd_, &held) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        dev_ = held.st_dev;
        ino_ = held.st_ino;
    } catch (const std::bad_alloc &) {
        fd_ = -1;
    }
    errno = err;
}

HeldDir::~HeldDir() {
    if (fd_ < 0) return;
    const int err = errno;
    ::close(fd_);
    errno = err;
}

const char *HeldDir::walk(const std::string &host, int &dirfd) const noexcept {
    dirfd = AT_FDCWD;
    if (fd_ < 0) return host.c_str();
    const std::string &dir = host_;
    if (host.size() <= dir.size() + 1 || host.compare(0, dir.size(), dir) != 0 || host[dir.size()] != '/')
        return host.c_str();
    // Doubled slashes name the same path, and the rest must not be absolute.
    const char *rest = host.c_str() + dir.size() + 1;
    while (*rest == '/') ++rest;
    if (*rest == '\0') return host.c_str();
    dirfd = fd_;
    return rest;
}

bool HeldDir::letGoIfReplaced() noexcept {
    if (fd_ < 0) return false;
    const int err = errno;
    struct stat now {};
    const bool inPlace = ::stat(host_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_;
    if (!inPlace) {
        ::close(fd_);
        fd_ = -1;
    }
    errno = err;
    return !inPlace;
}

std::shared_ptr<KernelIo> Host::kernelIo() {
    auto &i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    return i.parts.kernel;
}

std::shared_ptr<ProgramRunner> Host::programs() {
    auto &i = installed();
    std::lock_guard<std::mutex> lock(i.mutex);
    return i.parts.programs;
}

}  // namespace qzmp::linux_
