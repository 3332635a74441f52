#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/node.h"

namespace {

using qzmp::linux_::HeldDir;

using qzmp::linux_::FsUse;
using qzmp::linux_::Host;

bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(HostView, ProductionIsIdentity) {
    EXPECT_EQ(Host::hostPath("/sys/bus/pci/drivers/qzgpu", FsUse::List), "/sys/bus/pci/drivers/qzgpu");
    EXPECT_EQ(Host::logicalPath("/tmp/x"), "/tmp/x");
}

TEST(HostView, NodeMapsRootsAndRestoresProductionWhenGone) {
    std::string root;
    {
        qzsim::Node node;
        root = node.root();
        EXPECT_EQ(Host::hostPath("/sys/module/qzgpu", FsUse::Stat), root + "/sys/module/qzgpu");
        EXPECT_EQ(Host::hostPath("/dev/qzgpu.0", FsUse::Device), root + "/dev/qzgpu.0");
        EXPECT_EQ(Host::hostPath("/etc/qzparams", FsUse::Read), root + "/etc/qzparams");
        // Paths outside the node's roots are left alone.
        EXPECT_EQ(Host::hostPath("/proc/self/stat", FsUse::Read), "/proc/self/stat");
        EXPECT_EQ(Host::hostPath("/system", FsUse::Read), "/system");
    }
    EXPECT_EQ(Host::hostPath("/sys/module/qzgpu", FsUse::Stat), "/sys/module/qzgpu");
}

TEST(HostView, NestedNodesRestoreInTurn) {
    qzsim::Node outer;
    {
        qzsim::Node inner;
        EXPECT_EQ(Host::hostPath("/sys", FsUse::Stat), inner.root() + "/sys");
    }
    EXPECT_EQ(Host::hostPath("/sys", FsUse::Stat), outer.root() + "/sys");
}

TEST(HostView, RealpathGivesTheLogicalDeviceChain) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .attrs = {.upstream = {"0000:00:01.0", "0000:01:00.0"}}});

    std::string out;
    ASSERT_EQ(Host::realpath("/sys/bus/pci/devices/0000:3b:00.0", out), 0);
    EXPECT_EQ(out, "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/0000:3b:00.0");
    ASSERT_EQ(Host::realpath("/sys/bus/pci/drivers/qzgpu/0000:3b:00.0/drm/../misc", out), 0);
    EXPECT_EQ(out, "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/0000:3b:00.0/misc");

    std::string kept = "unchanged";
    EXPECT_EQ(Host::realpath("/sys/bus/pci/devices/0000:99:00.0", kept), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kept, "unchanged");
}

TEST(HostView, ReadlinkKeepsRelativeTargetsAndMapsAbsoluteOnesBack) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0"});
    std::string out;
    ASSERT_GT(Host::readlink("/sys/bus/pci/devices/0000:3b:00.0", out), 0);
    EXPECT_EQ(out, "../../../devices/pci0000:00/0000:3b:00.0");

    ASSERT_EQ(symlink((node.root() + "/sys/devices/pci0000:00").c_str(), node.at("/sys/abs").c_str()), 0);
    ASSERT_GT(Host::readlink("/sys/abs", out), 0);
    EXPECT_EQ(out, "/sys/devices/pci0000:00");
}

TEST(HostView, FixtureEntryKinds) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .misc = {3}, .sriovVf = true});
    struct stat st {};
    const std::string drv = "/sys/bus/pci/drivers/qzgpu/0000:3b:00.0";
    ASSERT_EQ(Host::lstat(drv, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(Host::stat(drv + "/misc/qzgpu.3", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(Host::stat(drv + "/drm/renderD131", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(Host::stat("/dev/qzgpu.3", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(Host::stat("/proc/driver/vesk/gpu03/event_report", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // physfn is a dangling link: lstat finds it, stat does not.
    EXPECT_EQ(Host::lstat(drv + "/physfn", &st), 0);
    EXPECT_NE(Host::stat(drv + "/physfn", &st), 0);
}

TEST(HostView, EventFileIsPollableFifoAndReadsAsImage) {
    qzsim::Node node;
    node.gpu({.misc = {0}});
    node.eventImage("gpu00", std::string(128, '\x5a'));
    const std::string ev = "/proc/driver/vesk/gpu00/event_report";
    EXPECT_EQ(Host::hostPath(ev, FsUse::Read), node.root() + "/.sim/event_report.gpu00");
    int fd = Host::open(ev, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(closeOnExec(fd));
    close(fd);
}

TEST(HostKernelIo, OpensDeviceNodesThroughTheViewWithCloexec) {
    qzsim::Node node;
    node.gpu({.misc = {0}});
    auto io = Host::kernelIo();
    int fd = io->open("/dev/qzgpu.0", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeOnExec(fd));
    // A fixture node is a plain file: the kernel refuses driver requests on it.
    char arg[8] = {};
    EXPECT_EQ(io->ioctl(fd, 0xC0084DAFul, arg), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(io->close(fd), 0);
    EXPECT_LT(io->open("/dev/qzgpu.7", O_RDWR), 0);
}

// An installed kernel I/O replaces the production one for every caller.
class CountingIo final : public qzmp::linux_::KernelIo {
public:
    int nanosleep(const timespec *req, timespec *) override {
        slept += req->tv_nsec;
        return 0;
    }
    long slept = 0;
};

TEST(HostKernelIo, InstalledKernelIoTakesTheSleeps) {
    qzsim::Node node;
    auto io = std::make_shared<CountingIo>();
    node.install(io);
    timespec ts{0, 100000000};
    EXPECT_EQ(Host::kernelIo()->nanosleep(&ts, nullptr), 0);
    EXPECT_EQ(io->slept, 100000000);
    node.uninstall();
    EXPECT_NE(Host::kernelIo().get(), io.get());
}

std::string drain(FILE *f) {
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
    return out;
}

// The descriptors of this process that a program it starts would inherit.
std::vector<int> inheritable() {
    std::vector<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return fds;
    while (const dirent *e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd != dirfd(d) && !closeOnExec(fd)) fds.push_back(fd);
    }
    closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
}

TEST(HostPrograms, ProductionRunnerExecsByPathWithoutShell) {
    qzmp::linux_::ProgramRunner runner;
    const std::vector<int> before = inheritable();
    FILE *out = runner.start("/bin/echo", {"echo", "Version:", "1.0; echo", "$HOME", "`id`"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(inheritable(), before);  // the stream's descriptor goes to no other program
    EXPECT_EQ(drain(out), "Version: 1.0; echo $HOME `id`\n");
    int status = runner.finish(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostPrograms, ProductionRunnerRefusesRelativeAndMissingPrograms) {
    qzmp::linux_::ProgramRunner runner;
    EXPECT_EQ(runner.start("echo", {"echo", "x"}), nullptr);
    EXPECT_EQ(runner.start("/nonexistent/dpkg", {"dpkg", "-s", "vesk"}), nullptr);
    EXPECT_EQ(runner.finish(nullptr), -1);
}

TEST(HostPrograms, ProductionRunnerDiscardsErrorOutput) {
    qzmp::linux_::ProgramRunner runner;
    FILE *out = runner.start("/bin/ls", {"ls", "/nonexistent-for-the-runner"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(drain(out), "");
    int status = runner.finish(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
}

// A host process that holds a descriptor without close-on-exec and a variable of
// its own: the program sees its three standard streams and the fixed environment
// alone.
TEST(HostPrograms, ProductionRunnerHandsOnNoDescriptorOrVariableOfTheHost) {
    const int planted = ::open("/dev/null", O_RDONLY);  // inheritable, as a careless host leaves one
    ASSERT_GE(planted, 3);
    ASSERT_EQ(::dup2(planted, 200), 200);
    ASSERT_EQ(::setenv("QZ_HOST_SECRET", "s3cret", 1), 0);
    ASSERT_EQ(::setenv("LC_ALL", "de_DE.UTF-8", 1), 0);
    qzmp::linux_::ProgramRunner runner;

    // Each descriptor asked about that the program can duplicate is open there.
    // (bash, which takes descriptors above 9 in a redirection).
    const std::string script =
        R"(for fd in 0 1 2 "$@"; do if { true >&"$fd"; } 2>/dev/null; then echo "open $fd"; fi; done)";
    FILE *out = runner.start("/bin/bash", {"bash", "-c", script, "bash", std::to_string(planted), "200"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(drain(out), "open 0\nopen 1\nopen 2\n");
    EXPECT_EQ(runner.finish(out), 0);

    out = runner.start("/usr/bin/env", {"env"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(drain(out), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
    EXPECT_EQ(runner.finish(out), 0);

    ::unsetenv("QZ_HOST_SECRET");
    ::unsetenv("LC_ALL");
    ::close(200);
    ::close(planted);
}

// A host that blocks SIGTERM, ignores SIGINT and SIGPIPE, works in a directory
// of its own and keeps a tight umask: the program starts with none of that.
TEST(HostPrograms, ProductionRunnerHandsOnNoSignalDirectoryOrUmaskOfTheHost) {
    char dir[] = "/tmp/qz-runner-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    const mode_t umaskBefore = umask(077);
    sigset_t term, maskBefore;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &maskBefore), 0);
    struct sigaction ignore {
    }, intBefore{}, pipeBefore{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGINT, &ignore, &intBefore), 0);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &pipeBefore), 0);

    qzmp::linux_::ProgramRunner runner;
    FILE *out = runner.start("/bin/grep", {"grep", "-E", "^(Umask|SigBlk|SigIgn):", "/proc/self/status"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(drain(out), "Umask:\t0022\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(runner.finish(out), 0);
    out = runner.start("/bin/pwd", {"pwd"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(drain(out), "/\n");
    EXPECT_EQ(runner.finish(out), 0);

    sigaction(SIGPIPE, &pipeBefore, nullptr);
    sigaction(SIGINT, &intBefore, nullptr);
    pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
    umask(umaskBefore);
    EXPECT_EQ(chdir(cwd), 0);
    rmdir(dir);
}

// The runner's clock in these tests: the steady clock, moved on by the test.
std::atomic<int64_t> g_clockAheadMs{0};
std::chrono::steady_clock::time_point testClock() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_clockAheadMs.load());
}

// A program that runs past the runner's bound is ended and reaped, whether the
// caller is still reading (the read fails) or has stopped (finish ends it).
// The bound passes on the runner's clock, which the test moves on once the
// program has started, so that nothing waits for it.
TEST(HostPrograms, ProductionRunnerEndsAProgramPastItsBound) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;  // prints its pid first
        bool readToTheEnd;
    };
    const std::vector<Case> cases = {
        {"silent, read to the end", {"bash", "-c", "echo $$; exec sleep 1000"}, true},
        {"writing without end, read to the end", {"bash", "-c", "echo $$; exec yes"}, true},
        {"one line read, then left", {"bash", "-c", "echo $$; echo Version: 1; exec sleep 1000"}, false},
    };
    qzmp::linux_::ProgramRunner runner(qzmp::linux_::ProgramRunner::kDefaultBound, &testClock);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_clockAheadMs = 0;
        FILE *out = runner.start("/bin/bash", c.argv);
        ASSERT_NE(out, nullptr);
        char line[64] = "";
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        const pid_t pid = std::atoi(line);
        ASSERT_GT(pid, 0);
        g_clockAheadMs = std::chrono::milliseconds(qzmp::linux_::ProgramRunner::kDefaultBound).count() + 1;
        if (c.readToTheEnd) {
            while (fgets(line, sizeof line, out) != nullptr) {
            }
            EXPECT_TRUE(ferror(out));
            EXPECT_EQ(errno, ETIMEDOUT);
        }
        EXPECT_EQ(runner.finish(out), qzmp::linux_::ProgramRunner::kEndedAtBound);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // reaped: no child of this process any more
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(FakeRunner, AnswersScriptAndRecordsCalls) {
    qzsim::FakeRunner runner;
    runner.answer({"dpkg", "-s", "vesk"}, "Version: 1\n");
    FILE *out = runner.start("/usr/bin/dpkg", {"dpkg", "-s", "vesk"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(drain(out), "Version: 1\n");
    runner.finish(out);
    EXPECT_EQ(runner.start("/usr/bin/rpm", {"rpm", "-qi", "vesk"}), nullptr);
    ASSERT_EQ(runner.calls().size(), 2u);
    EXPECT_EQ(runner.calls()[0].program, "/usr/bin/dpkg");
    EXPECT_EQ(runner.commandLines(), (std::vector<std::string>{"dpkg -s vesk", "rpm -qi vesk"}));
}

// Reads through the seam as the platform code makes them: a whole file, an
// lstat, a stat and a directory listing.
struct Seen {
    std::string text;
    int lstatRc = 0, lstatErr = 0, statRc = 0, listRc = 0;
    std::vector<std::string> names;
    bool operator==(const Seen &) const = default;
};

Seen seeThrough(const std::string &dir, HeldDir *from = nullptr) {
    Seen s;
    const int fd = Host::open(dir + "/f", O_RDONLY, 0, from);
    if (fd >= 0) {
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) s.text.assign(buf, static_cast<size_t>(n));
        ::close(fd);
    } else {
        s.text = "errno " + std::to_string(errno);
    }
    struct stat st {};
    errno = 0;
    s.lstatRc = Host::lstat(dir + "/missing", &st, from);
    s.lstatErr = errno;
    s.statRc = Host::stat(dir + "//f", &st, from);
    const int d = Host::openDirectory(dir, from);
    s.listRc = d >= 0 ? 0 : -1;
    if (d >= 0) {
        DIR *stream = ::fdopendir(d);
        while (const dirent *e = ::readdir(stream)) s.names.push_back(e->d_name);
        ::closedir(stream);
        std::sort(s.names.begin(), s.names.end());
    }
    return s;
}

// Walked from a held directory, paths below it answer as by path, whatever
// the view maps them to; a directory that cannot be opened holds nothing.
TEST(HeldDir, AnswersAsWithoutOne) {
    qzsim::Node node;
    node.file("/sys/a/d/f", "below").file("/sys/a/d/sub/g", "x").file("/sys/a/other", "moved");
    const Seen alone = seeThrough("/sys/a/d");
    ASSERT_EQ(alone.text, "below");
    ASSERT_EQ(alone.names, (std::vector<std::string>{".", "..", "f", "sub"}));
    {
        HeldDir held("/sys/a/d/");
        ASSERT_TRUE(held.holds());
        EXPECT_EQ(seeThrough("/sys/a/d", &held), alone);
        EXPECT_TRUE(held.holds());  // what is missing below it is missing
        // A path the view sends elsewhere is opened where the view sends it.
        node.view()->override("/sys/a/d/f", FsUse::Open, node.at("/sys/a/other"));
        EXPECT_EQ(seeThrough("/sys/a/d", &held).text, "moved");
    }
    errno = EBADF;
    HeldDir none("/sys/none");
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(none.holds());
    EXPECT_EQ(seeThrough("/sys/a/d", &none).text, "moved");
}

// The walks start at the directory held, not at the root: a directory moved
// away but still there is walked as it was, until an entry missing below it
// (the lstat of seeThrough) finds no directory at its path any more.
TEST(HeldDir, WalksFromTheDirectoryItHolds) {
    qzsim::Node node;
    node.file("/sys/a/d/f", "kept");
    HeldDir held("/sys/a/d");
    ASSERT_EQ(::rename(node.at("/sys/a/d").c_str(), node.at("/sys/a/e").c_str()), 0);
    EXPECT_EQ(seeThrough("/sys/a/d", &held).text, "kept");
    EXPECT_FALSE(held.holds());
    EXPECT_EQ(seeThrough("/sys/a/d").text, "errno " + std::to_string(ENOENT));
}

// A directory replaced under the holder (a copy renamed into its place, the
// old one removed): what is not found below the held one is found by path, in
// the directory now in place, and so is everything after.
TEST(HeldDir, ReplacedDirectoryIsLetGoForThePath) {
    qzsim::Node node;
    node.file("/sys/a/d/f", "old").file("/sys/a/copy/f", "new").file("/sys/a/copy/g", "");
    HeldDir held("/sys/a/d");
    ASSERT_EQ(::rename(node.at("/sys/a/d").c_str(), node.at("/sys/a/gone").c_str()), 0);
    ASSERT_EQ(::rename(node.at("/sys/a/copy").c_str(), node.at("/sys/a/d").c_str()), 0);
    ASSERT_EQ(::unlink(node.at("/sys/a/gone/f").c_str()), 0);
    ASSERT_EQ(::rmdir(node.at("/sys/a/gone").c_str()), 0);
    const Seen seen = seeThrough("/sys/a/d", &held);
    EXPECT_FALSE(held.holds());
    EXPECT_EQ(seen, seeThrough("/sys/a/d"));
    EXPECT_EQ(seen.text, "new");
    EXPECT_EQ(seen.names, (std::vector<std::string>{".", "..", "f", "g"}));
}

// Whichever operation is the first below the held directory after it was
// replaced, what only the directory now in place has is found (a link that
// leads nowhere, as a virtual function's physfn may, is there for an lstat).
TEST(HeldDir, EveryOperationFindsWhatOnlyTheReplacementHas) {
    struct Case {
        const char *what;
        int (*call)(HeldDir *from);
    };
    static const Case cases[] = {
        {"open",
         [](HeldDir *from) {
             const int fd = Host::open("/sys/a/d/fn/f", O_RDONLY, 0, from);
             if (fd >= 0) ::close(fd);
             return fd < 0 ? fd : 0;
         }},
        {"stat",
         [](HeldDir *from) {
             struct stat st {};
             return Host::stat("/sys/a/d/fn/f", &st, from);
         }},
        {"lstat",
         [](HeldDir *from) {
             struct stat st {};
             const int rc = Host::lstat("/sys/a/d/fn/physfn", &st, from);
             return rc == 0 && !S_ISLNK(st.st_mode) ? -1 : rc;
         }},
        {"openDirectory",
         [](HeldDir *from) {
             const int fd = Host::openDirectory("/sys/a/d/fn", from);
             if (fd >= 0) ::close(fd);
             return fd < 0 ? fd : 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qzsim::Node node;
        node.file("/sys/a/d/f", "old");
        HeldDir held("/sys/a/d");
        ASSERT_TRUE(held.holds());
        qzsim::replaceWithCopy(node.at("/sys/a/d"));
        node.file("/sys/a/d/fn/f", "new").link("/sys/a/d/fn/physfn", "/sys/a/nowhere");
        EXPECT_EQ(c.call(&held), 0);
        EXPECT_FALSE(held.holds());
    }
}

}  // namespace
