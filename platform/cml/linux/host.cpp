#include "platform/cml/linux/host.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
// privileged host hands its secrets and preloads to nothing it starts).
char kSystemPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char kCLocale[] = "LC_ALL=C";
char *const kProgramEnvironment[] = {kSystemPath, kCLocale, nullptr};

std::mutex g_childMutex;
std::map<FILE *, pid_t> &children() {
    static std::map<FILE *, pid_t> c;
    return c;
}

}  // namespace

FILE *ProgramRunner::start(const std::string &program, const std::vector<std::string> &argv) {
    if (program.empty() || program[0] != '/' || argv.empty()) return nullptr;
    // Made before the pipe: nothing between the pipe and the stream's keeper
    // allocates but the keeper's entry, which gives everything back when it fails.
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    // The pipe ends carry O_CLOEXEC; dup2 gives the child a plain standard output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), kProgramEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return nullptr;
    }
    FILE *out = ::fdopen(fds[0], "re");
    if (out == nullptr) {
        ::close(fds[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(g_childMutex);
        children()[out] = pid;
    } catch (...) {
        ::fclose(out);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
    return out;
}

int ProgramRunner::finish(FILE *out) {
    if (out == nullptr) return -1;
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(g_childMutex);
        auto it = children().find(out);
        if (it != children().end()) {
            pid = it->second;
            children().erase(it);
        }
    }
    ::fclose(out);
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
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
