// The one seam through which the platform layer reaches the operating system.
//
// File-system view: the library forms and logs logical paths (/sys/..., /proc/...,
// /dev/..., /etc/qzparams, /var/log/qzgpu); every Host file operation maps its
// logical argument to a host path exactly once, at the system call, and maps the
// results of realpath/readlink back, so code above the seam never sees anything
// but logical paths.  In production the view is the identity.
//
// Kernel I/O: device nodes are opened, closed, driven by ioctl and mapped through
// a KernelIo, which also carries the sleeps of retry loops.
//
// Programs: external programs are started by absolute path with an argument
// vector (no shell, no PATH lookup) through a ProgramRunner, with nothing of
// the process but a fixed environment and their standard streams, and ended
// when they run past the runner's bound.
//
// The parts are replaced only by the test harness (detail::installHost, which is
// not exported from the shared library); nothing in production reads an
// environment variable to move these roots.  The performance-monitor engine,
// which cannot see this header, takes its paths, pauses and clock from here too
// (the library installs them for it), so one installHost moves the whole library.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct epoll_event;

namespace qzmp::linux_ {

// What a path is mapped for.  A view may send different uses of one logical path
// to different host files (an event file is a FIFO for polling but a byte image
// for a whole-file read).
enum class FsUse : unsigned {
    Stat,     // stat, lstat
    Access,   // access
    List,     // listing a directory
    Read,     // whole-file or stream reads
    Open,     // open(2) of a regular file or FIFO
    Resolve,  // realpath, readlink
    Device,   // open(2) of a device node through KernelIo
};

class FsView {
public:
    virtual ~FsView() = default;
    // Host path of a logical path.
    virtual std::string toHost(const std::string &logical, FsUse use) const;
    // Logical path of a host path (realpath and absolute readlink results).
    virtual std::string toLogical(const std::string &host) const;
    // access(2) of a logical path; a view may refuse what the host would grant.
    virtual int access(const std::string &logical, int mode) const;
};

class KernelIo {
public:
    virtual ~KernelIo() = default;
    // Opens a device node (logical path); O_CLOEXEC is always added.
    virtual int open(const std::string &path, int flags);
    virtual int close(int fd);
    virtual int ioctl(int fd, unsigned long request, void *arg);
    virtual void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    virtual int munmap(void *addr, size_t length);
    // nanosleep(2): 0, or -1 with errno (EINTR leaves the remaining time in `rem`).
    virtual int nanosleep(const timespec *req, timespec *rem);
    // Readiness polling of event files (event_poll.cpp): epoll_create1 with
    // EPOLL_CLOEXEC, epoll_ctl and epoll_wait with their system-call results,
    // and the system clock in milliseconds since the Unix epoch.
    virtual int epollCreate();
    virtual int epollCtl(int epfd, int op, int fd, struct epoll_event *event);
    virtual int epollWait(int epfd, struct epoll_event *events, int maxEvents, int timeoutMs);
    virtual uint64_t nowMs();
};

class ProgramRunner {
public:
    // How long a program may run, from its start to its end, before it is ended.
    static constexpr std::chrono::milliseconds kDefaultBound{10000};
    // What `finish` answers for a program that was ended at the bound.
    static constexpr int kEndedAtBound = -2;

    // The clock the bound is counted on: the steady clock, or a test's own.
    using Now = std::chrono::steady_clock::time_point (*)();

    explicit ProgramRunner(std::chrono::milliseconds bound = kDefaultBound, Now now = &std::chrono::steady_clock::now)
        : bound_(bound), now_(now) {}
    virtual ~ProgramRunner() = default;
    // Starts `program` (an absolute path) with `argv` (argv[0] included), its
    // standard input and error on /dev/null, no other descriptor of the process,
    // the environment PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C alone, and
    // nothing else of the process's state: every signal at its default action
    // and none blocked, "/" as its working directory and the umask 022.
    // Returns a stream on its standard output, or null when it cannot be
    // started.  A read of the stream fails (errno ETIMEDOUT) once the program
    // has run for the bound; the program is then ended (SIGKILL).
    virtual FILE *start(const std::string &program, const std::vector<std::string> &argv);
    // Closes the stream of `start` and reaps the program, which is ended when it
    // has not ended by the bound: its wait status, kEndedAtBound when it was
    // ended at the bound (while it was read or here), or -1.
    virtual int finish(FILE *out);

private:
    const std::chrono::milliseconds bound_;
    const Now now_;
};

// A directory of the host held open (O_PATH) for walks below it: the Host
// file operations handed one walk from its descriptor instead of from the
// root, the same files in fewer steps.  While it is the directory at its path,
// every answer is as by path.  When an open, a stat or an lstat below it finds
// nothing (ENOENT), it checks that it is still the directory at its path; if
// that was replaced meanwhile, it lets go of it, and that operation and every
// later one walks the path from the root.  A directory that cannot be opened
// holds nothing, and its operations walk by path.  It holds only the
// descriptor: what is read through it is read afresh every time.  One owner on
// one thread.
//
//   HeldDir driverDir(PCI_DRIVER_DIR);
//   Host::lstat(PCI_DRIVER_DIR + "/0000:3b:00.0/physfn", &st, &driverDir);
class HeldDir {
public:
    explicit HeldDir(const std::string &logicalDir);
    ~HeldDir();
    HeldDir(const HeldDir &) = delete;
    HeldDir &operator=(const HeldDir &) = delete;

    // Whether walks start from the held directory.
    bool holds() const noexcept { return fd_ >= 0; }
    // The descriptor to walk from and the rest of `host` (a host path) below
    // it, or AT_FDCWD and `host` itself.
    const char *walk(const std::string &host, int &dirfd) const noexcept;
    // After a walk from it found nothing: true, and it holds nothing any more,
    // when its path now names another directory (or none).  errno is kept.
    bool letGoIfReplaced() noexcept;

private:
    std::string host_;  // host path of the directory, without a trailing slash
    int fd_ = -1;
    dev_t dev_ = 0;  // the held directory's identity, which cannot pass to another
    ino_t ino_ = 0;  // while it is held
};

class Host {
public:
    Host() = delete;

    // Host path of a logical path, for code that must hand a path to a library
    // call itself (a file stream).
    static std::string hostPath(const std::string &logical, FsUse use);
    static std::string logicalPath(const std::string &host);

    // open(2) of a directory for listing (read-only, non-blocking, O_DIRECTORY and
    // O_CLOEXEC, as a directory stream opens it): a descriptor, or -1 with errno.
    // Each of these, handed a held directory, walks from it (see HeldDir).
    static int openDirectory(const std::string &path, HeldDir *from = nullptr);
    static int stat(const std::string &path, struct stat *st, HeldDir *from = nullptr);
    static int lstat(const std::string &path, struct stat *st, HeldDir *from = nullptr);
    static int access(const std::string &path, int mode);
    // Canonical logical path of `path` (4096-byte limit); 0, or -1 with errno and
    // `out` unchanged.
    static int realpath(const std::string &path, std::string &out);
    // Target text of a symbolic link; an absolute target is made logical.  The
    // length of `out`, or -1 with errno and `out` unchanged.
    static long readlink(const std::string &path, std::string &out);
    // open(2) of a regular file or FIFO (sysfs attributes, event files); O_CLOEXEC
    // is always added.
    static int open(const std::string &path, int flags, mode_t mode = 0, HeldDir *from = nullptr);
    // read(2) and close(2) of a descriptor that `open` or `openDirectory` gave.
    static ssize_t read(int fd, void *buffer, size_t count);
    static int close(int fd);

    // The current kernel I/O and program runner.  Holders of a descriptor keep the
    // KernelIo that opened it for as long as they hold the descriptor.
    static std::shared_ptr<KernelIo> kernelIo();
    static std::shared_ptr<ProgramRunner> programs();
};

namespace detail {

struct HostParts {
    std::shared_ptr<FsView> fs;
    std::shared_ptr<KernelIo> kernel;
    std::shared_ptr<ProgramRunner> programs;
};

// Replaces the parts of the seam; a null part restores the production one.
// Internal: used by the test harness only, never exported.
void installHost(HostParts parts);
HostParts currentHost();

}  // namespace detail

}  // namespace qzmp::linux_
