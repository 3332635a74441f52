#include "safefile/safe_file.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "internal/testing/temp_root.h"

namespace {

using qzsafe::Failure;
using qzsafe::MakeDirs;
using qzsafe::Moment;

// Another user's id, for the links and directories that someone else put
// in place (the tests run as root, which may give files away).
constexpr uid_t kOther = 65534;

std::string readAll(const std::string &path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// What a test does where the open stops to look (as another user racing it
// would), for the life of the object.
std::function<void(Moment)> g_race;
void raceHook(Moment m) {
    if (g_race) g_race(m);
}
struct Race {
    explicit Race(std::function<void(Moment)> f) {
        g_race = std::move(f);
        qzsafe::setTestHook(&raceHook);
    }
    ~Race() {
        qzsafe::setTestHook(nullptr);
        g_race = nullptr;
    }
};

// Opens the FIFO at `path` for both ends (which never waits) when an open
// still waits on it after a few seconds, so that a test of a wait that must
// not happen fails rather than hangs: the waiting open, interrupted, finds
// its other end when it starts again.
char g_fifo[PATH_MAX];
int g_bothEnds = -1;
volatile sig_atomic_t g_released = 0;
void releaseFifo(int) {
    g_bothEnds = ::open(g_fifo, O_RDWR | O_NONBLOCK);
    g_released = 1;
}
struct FifoWatch {
    explicit FifoWatch(const std::string &path) {
        std::snprintf(g_fifo, sizeof g_fifo, "%s", path.c_str());
        g_released = 0;
        struct sigaction sa {};
        sa.sa_handler = releaseFifo;
        ::sigaction(SIGALRM, &sa, &old);
        ::alarm(3);
    }
    ~FifoWatch() {
        ::alarm(0);
        ::sigaction(SIGALRM, &old, nullptr);
        if (g_bothEnds >= 0) ::close(g_bothEnds);
        g_bothEnds = -1;
    }
    struct sigaction old {};
};

class SafeFile : public ::testing::Test {
public:
    std::string at(const std::string &rel) const { return dir.host(rel); }
    void mkdirMode(const std::string &rel, mode_t mode) const {
        dir.mkdirs(rel);
        ASSERT_EQ(::chmod(at(rel).c_str(), mode), 0);
    }
    void link(const std::string &rel, const std::string &target) const {
        ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
    }
    // `rel` replaced at once (by a rename) with what `make` puts at `rel`.tmp.
    void replace(const std::string &rel, const std::function<void(const std::string &)> &make) const {
        const std::string tmp = at(rel) + ".tmp";
        make(tmp);
        ASSERT_EQ(::rename(tmp.c_str(), at(rel).c_str()), 0) << rel;
    }
    // Appends a line through the outcome's descriptor and closes it.
    static void writeAndClose(qzsafe::Outcome &o) {
        ASSERT_GE(o.fd, 0);
        ASSERT_EQ(::write(o.fd, "x\n", 2), 2);
        ::close(o.fd);
        if (o.readFd >= 0) ::close(o.readFd);
    }
    static qzsafe::Walk checkingOwners() {
        qzsafe::Walk walk;
        walk.ownersChecked = true;
        return walk;
    }
    qztk::testing::TempRoot dir;
};

// What stands where the log file belongs: a regular file of one link or a
// character device is opened, and nothing blocks (a FIFO without a reader is
// not waited for).
TEST_F(SafeFile, OnlyARegularFileOfOneLinkOrADeviceIsOpened) {
    struct Case {
        const char *name;
        std::function<void(SafeFile &)> lay;  // lays out "f" in the directory
        std::string path;                     // under the directory; "/dev/null" as it is
        Failure failure;
        int err;
    };
    const Case cases[] = {
        {"new file", [](SafeFile &) {}, "/f", Failure::kNone, 0},
        {"existing file", [](SafeFile &t) { t.dir.writeFile("/f", "old\n"); }, "/f", Failure::kNone, 0},
        {"fifo", [](SafeFile &t) { ASSERT_EQ(::mkfifo(t.at("/f").c_str(), 0644), 0); }, "/f", Failure::kNotRegular, 0},
        {"socket",
         [](SafeFile &t) {
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::string p = t.at("/f");
             ASSERT_LT(p.size(), sizeof a.sun_path);
             std::copy(p.begin(), p.end(), a.sun_path);
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
             ::close(s);
         },
         "/f", Failure::kNotRegular, 0},
        {"character device", [](SafeFile &) {}, "/dev/null", Failure::kNone, 0},
        {"directory", [](SafeFile &t) { t.dir.mkdirs("/f"); }, "/f", Failure::kSystem, EISDIR},
        {"hard link",
         [](SafeFile &t) {
             t.dir.writeFile("/victim", "secret\n");
             ASSERT_EQ(::link(t.at("/victim").c_str(), t.at("/f").c_str()), 0);
         },
         "/f", Failure::kLinked, 0},
        {"trailing slash", [](SafeFile &) {}, "/", Failure::kSystem, EISDIR},
        {"trailing slash of a missing directory", [](SafeFile &) {}, "/new/", Failure::kSystem, EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir.remove("/f");
        dir.remove("/victim");
        c.lay(*this);
        const bool device = c.path == "/dev/null";
        const std::string path = device ? c.path : at(c.path);
        qzsafe::Walk walk;
        walk.makeDirs = MakeDirs::kAll;
        qzsafe::Outcome o = qzsafe::openFile(path, walk, 0644, true);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.err, c.err);
        if (c.failure == Failure::kNone) {
            EXPECT_EQ(::fcntl(o.fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE | O_APPEND), O_WRONLY | O_APPEND);
            EXPECT_NE(::fcntl(o.fd, F_GETFD) & FD_CLOEXEC, 0);
            // A device is neither read back nor emptied.
            EXPECT_EQ(o.regular, !device);
            EXPECT_EQ(o.readFd >= 0, !device);
            writeAndClose(o);
        } else {
            EXPECT_EQ(o.fd, -1);
            EXPECT_FALSE(o.inDirectories);
            EXPECT_EQ(o.where, path);
        }
        if (std::string(c.name) == "hard link") EXPECT_EQ(readAll(at("/victim")), "secret\n");
    }
    EXPECT_FALSE(dir.exists("/new"));
}

TEST_F(SafeFile, AFifoWithAReaderIsRefusedToo) {
    ASSERT_EQ(::mkfifo(at("/f").c_str(), 0644), 0);
    int reader = ::open(at("/f").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    qzsafe::Outcome o = qzsafe::openFile(at("/f"), {}, 0644);
    EXPECT_EQ(o.failure, Failure::kNotRegular);
    char c;
    EXPECT_EQ(::read(reader, &c, 1), 0);  // nothing was written
    ::close(reader);
}

// A device stands where only root and the user may put entries; one in a
// directory that others may write may have been linked there by them.
TEST_F(SafeFile, ADeviceIsOpenedOnlyFromADirectoryOthersCannotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    for (mode_t mode : {0755, 0775, 0777, 01777}) {
        SCOPED_TRACE(mode);
        dir.remove("/devs");
        mkdirMode("/devs", mode);
        ASSERT_EQ(::mknod(at("/devs/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod(at("/devs/disk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
        qzsafe::Outcome o = qzsafe::openFile(at("/devs/null"), {}, 0644);
        EXPECT_EQ(o.failure, mode == 0755 ? Failure::kNone : Failure::kNotRegular);
        if (o.ok()) writeAndClose(o);
        EXPECT_EQ(qzsafe::openFile(at("/devs/disk"), {}, 0644).failure, Failure::kNotRegular);
    }
}

// A link of a process's fd directory (where /dev/stderr and /dev/fd lead)
// is the caller's own stream, opened as the kernel follows it: a pipe, a
// file, a terminal.
TEST_F(SafeFile, TheCallersOwnStreamsAreLogFiles) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    dir.writeFile("/out", "one\n");
    const int file = ::open(at("/out").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(file, 0);
    // As /dev/stderr stands in /dev: a link in a directory of this user's.
    link("/stream", "/proc/self/fd/" + std::to_string(pipeFds[1]));

    for (const std::string &path : {"/proc/self/fd/" + std::to_string(pipeFds[1]), at("/stream")}) {
        SCOPED_TRACE(path);
        qzsafe::Outcome o = qzsafe::openFile(path, {}, 0644, true);
        ASSERT_TRUE(o.ok()) << static_cast<int>(o.failure) << " " << o.err;
        EXPECT_FALSE(o.regular);
        EXPECT_EQ(o.readFd, -1);
        writeAndClose(o);
        char buf[8] = {};
        EXPECT_EQ(::read(pipeFds[0], buf, sizeof buf), 2);
        EXPECT_STREQ(buf, "x\n");
    }
    qzsafe::Outcome o = qzsafe::openFile("/proc/self/fd/" + std::to_string(file), {}, 0644, true);
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(o.regular);
    char buf[8] = {};
    EXPECT_EQ(::read(o.readFd, buf, sizeof buf), 4);
    writeAndClose(o);
    EXPECT_EQ(readAll(at("/out")), "one\nx\n");
    ::close(file);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// A symbolic link, on the way or in the file's place, is followed only where
// no one but root and this user can have put it: the directory holding it is
// theirs and others may not write it, or it is sticky and the link is theirs.
TEST_F(SafeFile, LinksAreFollowedOnlyFromDirectoriesOthersCannotWrite) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *name;
        mode_t holderMode;
        uid_t holderOwner;  // -1: this user
        uid_t linkOwner;
        bool followed;
    };
    const uid_t self = static_cast<uid_t>(-1);
    const Case cases[] = {
        {"0755", 0755, self, self, true},
        {"0777", 0777, self, self, false},
        {"0775 (a group's)", 0775, self, self, false},
        {"0757", 0757, self, self, false},
        {"1777, link of this user", 01777, self, self, true},
        {"1777, link of another user", 01777, self, kOther, false},
        {"0755 of another user", 0755, kOther, self, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.holderOwner != self || c.linkOwner != self) && !root) continue;
        dir.remove("/holder");
        dir.remove("/target");
        mkdirMode("/target", 0755);
        mkdirMode("/holder", 0755);
        link("/holder/logs", "../target");
        link("/holder/file.log", "../target/file.log");
        for (const char *l : {"/holder/logs", "/holder/file.log"}) {
            if (c.linkOwner != self) ASSERT_EQ(::lchown(at(l).c_str(), c.linkOwner, -1), 0);
        }
        if (c.holderOwner != self) ASSERT_EQ(::chown(at("/holder").c_str(), c.holderOwner, -1), 0);
        ASSERT_EQ(::chmod(at("/holder").c_str(), c.holderMode), 0);
        // Opened and written, or refused at the link `where`.
        auto expect = [&](qzsafe::Outcome o, const char *where, bool inDirectories) {
            if (c.followed) {
                EXPECT_TRUE(o.ok()) << static_cast<int>(o.failure) << " " << o.err;
                writeAndClose(o);
                return;
            }
            EXPECT_EQ(o.failure, Failure::kUnsafeLink);
            EXPECT_EQ(o.inDirectories, inDirectories);
            EXPECT_EQ(o.where, at(where));
            EXPECT_EQ(o.fd, -1);
        };

        for (MakeDirs make : {MakeDirs::kNone, MakeDirs::kAll}) {
            qzsafe::Walk walk;
            walk.makeDirs = make;
            const std::string path =
                make == MakeDirs::kAll ? at("/holder/logs/new/app.log") : at("/holder/logs/app.log");
            if (make == MakeDirs::kAll) {
                qzsafe::Outcome d = qzsafe::openDirectory(at("/holder/logs/new"), walk);
                EXPECT_EQ(d.ok(), c.followed);
                if (d.ok()) ::close(d.fd);
            }
            expect(qzsafe::openFile(path, walk, 0644), "/holder/logs", true);
        }
        expect(qzsafe::openFile(at("/holder/file.log"), {}, 0644), "/holder/file.log", false);
        qzsafe::Outcome read = qzsafe::openForReading(at("/holder/file.log"), {});
        EXPECT_EQ(read.failure, c.followed ? Failure::kNone : Failure::kUnsafeLink);
        if (read.ok()) ::close(read.fd);
        EXPECT_EQ(readAll(at("/target/app.log")), c.followed ? "x\n" : "<missing>");
        EXPECT_EQ(readAll(at("/target/file.log")), c.followed ? "x\n" : "<missing>");
        EXPECT_EQ(dir.exists("/target/new"), c.followed);
        ASSERT_EQ(::chmod(at("/holder").c_str(), 0755), 0);
    }
}

// Each link of a chain is judged where it stands; links resolve under the
// root of the walk, and a cycle ends.
TEST_F(SafeFile, ChainsRootsAndCycles) {
    mkdirMode("/etc", 0755);
    mkdirMode("/var/log/real", 0755);
    mkdirMode("/shared", 0777);
    // The administrator's links: /etc/logs -> /var/log -> real.
    link("/etc/logs", "/var/log");
    link("/var/log/current", "real");
    qzsafe::Walk walk;
    walk.root = dir.dir();
    qzsafe::Outcome ok = qzsafe::openFile("/etc/logs/current/a.log", walk, 0644);
    ASSERT_TRUE(ok.ok()) << ok.err;
    writeAndClose(ok);
    EXPECT_EQ(readAll(at("/var/log/real/a.log")), "x\n");
    // The file's own link, to another link of the administrator's.
    link("/etc/a.log", "logs/current/a.log");
    link("/etc/b.log", "/etc/a.log");
    qzsafe::Outcome chained = qzsafe::openFile("/etc/b.log", walk, 0644);
    ASSERT_TRUE(chained.ok()) << chained.err;
    writeAndClose(chained);
    EXPECT_EQ(readAll(at("/var/log/real/a.log")), "x\nx\n");

    // A safe link that leads into a directory others may write, where the
    // next link stands.
    link("/etc/via", "/shared");
    link("/shared/next", "/var/log/real");
    link("/shared/c.log", "/var/log/real/c.log");
    link("/etc/c.log", "/shared/c.log");
    qzsafe::Outcome bad = qzsafe::openFile("/etc/via/next/b.log", walk, 0644);
    EXPECT_EQ(bad.failure, Failure::kUnsafeLink);
    EXPECT_EQ(bad.where, "/shared/next");
    EXPECT_FALSE(dir.exists("/var/log/real/b.log"));
    EXPECT_EQ(qzsafe::openFile("/etc/c.log", walk, 0644).failure, Failure::kUnsafeLink);
    EXPECT_FALSE(dir.exists("/var/log/real/c.log"));

    link("/etc/loop", "loop");
    link("/etc/loop.log", "loop.log");
    for (const char *path : {"/etc/loop/c.log", "/etc/loop.log"}) {
        qzsafe::Outcome loop = qzsafe::openFile(path, walk, 0644);
        EXPECT_EQ(loop.failure, Failure::kSystem);
        EXPECT_EQ(loop.err, ELOOP);
    }
}

TEST_F(SafeFile, DirectoriesAreMadeAsAsked) {
    qzsafe::Walk walk;
    walk.root = dir.dir();
    walk.dirMode = 0700;
    qzsafe::Outcome none = qzsafe::openDirectory("/a/b", walk);
    EXPECT_EQ(none.err, ENOENT);
    EXPECT_EQ(none.where, "/a");
    walk.makeDirs = MakeDirs::kLastLevel;
    qzsafe::Outcome last = qzsafe::openDirectory("/a/b", walk);
    EXPECT_EQ(last.err, ENOENT);
    EXPECT_FALSE(dir.exists("/a"));
    walk.makeDirs = MakeDirs::kAll;
    qzsafe::Outcome all = qzsafe::openDirectory("/a/b", walk);
    ASSERT_TRUE(all.ok());
    ::close(all.fd);
    EXPECT_EQ(dir.mode("/a/b"), 0700u);
    walk.makeDirs = MakeDirs::kLastLevel;
    qzsafe::Outcome one = qzsafe::openDirectory("/a/b/c", walk);
    ASSERT_TRUE(one.ok());
    ::close(one.fd);
    EXPECT_TRUE(dir.exists("/a/b/c"));
    // The file's own directory, on the walk to the file.
    qzsafe::Outcome file = qzsafe::openFile("/a/b/d/x.log", walk, 0644);
    ASSERT_TRUE(file.ok());
    writeAndClose(file);
    EXPECT_EQ(readAll(at("/a/b/d/x.log")), "x\n");

    // Made where the path names them, after a link too; never where only
    // a link's text does.
    link("/a/logs", "b");
    link("/a/dangling", "gone/deeper");
    link("/a/dangling.log", "gone/x.log");
    walk.makeDirs = MakeDirs::kAll;
    qzsafe::Outcome after = qzsafe::openDirectory("/a/logs/new", walk);
    ASSERT_TRUE(after.ok());
    ::close(after.fd);
    EXPECT_TRUE(dir.exists("/a/b/new"));
    qzsafe::Outcome dangling = qzsafe::openDirectory("/a/dangling/x", walk);
    EXPECT_EQ(dangling.err, ENOENT);
    EXPECT_EQ(dangling.where, "/a/gone");
    EXPECT_EQ(qzsafe::openFile("/a/dangling.log", walk, 0644).err, ENOENT);
    EXPECT_FALSE(dir.exists("/a/gone"));

    dir.writeFile("/file", "");
    qzsafe::Outcome notDir = qzsafe::openDirectory("/file/d", walk);
    EXPECT_EQ(notDir.err, ENOTDIR);
    EXPECT_EQ(notDir.where, "/file");
}

// The race of a user who may write the log's directory: a hard link to
// another file put in the log's place for the open, and a fresh file renamed
// over it after the open, so that the file opened has one link again.
TEST_F(SafeFile, AFileSwappedAwayAfterTheOpenIsRefused) {
    dir.writeFile("/victim", "secret\n");
    dir.writeFile("/f", "");
    Race race([&](Moment m) {
        if (m == Moment::kBeforeOpen)
            replace("/f", [&](const std::string &tmp) { ASSERT_EQ(::link(at("/victim").c_str(), tmp.c_str()), 0); });
        if (m == Moment::kAfterOpen)
            replace("/f", [&](const std::string &tmp) { dir.writeFile(tmp.substr(dir.dir().size()), ""); });
    });
    qzsafe::Outcome o = qzsafe::openFile(at("/f"), {}, 0644, true);
    EXPECT_EQ(o.failure, Failure::kLinked);
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(readAll(at("/victim")), "secret\n");
}

// A link put in the file's place between the look and the open is not
// followed: neither is the file it names created, nor another file read.
TEST_F(SafeFile, ALinkPutInPlaceForTheOpenIsNotFollowed) {
    dir.writeFile("/secret", "root's own\n");
    dir.writeFile("/f", "");
    const char *target = "";
    Race race([&](Moment m) {
        if (m != Moment::kBeforeOpen) return;
        replace("/f", [&](const std::string &tmp) { ASSERT_EQ(::symlink(at(target).c_str(), tmp.c_str()), 0); });
    });
    target = "/made";
    qzsafe::Outcome o = qzsafe::openFile(at("/f"), {}, 0644);
    EXPECT_FALSE(o.ok());
    EXPECT_FALSE(dir.exists("/made"));

    dir.remove("/f");
    dir.writeFile("/f", "");
    target = "/secret";
    qzsafe::Outcome read = qzsafe::openForReading(at("/f"), {});
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.fd, -1);
}

// A FIFO put in the file's place between the look and the open is not
// waited on, for writing nor for reading.
TEST_F(SafeFile, AFifoPutInPlaceForTheOpenIsNotWaitedFor) {
    for (bool forReading : {false, true}) {
        SCOPED_TRACE(forReading ? "reading" : "appending");
        dir.remove("/f");
        dir.writeFile("/f", "");
        Race race([&](Moment m) {
            if (m != Moment::kBeforeOpen) return;
            replace("/f", [](const std::string &tmp) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0644), 0); });
        });
        FifoWatch watch(at("/f"));
        qzsafe::Outcome o = forReading ? qzsafe::openForReading(at("/f"), {}) : qzsafe::openFile(at("/f"), {}, 0644);
        EXPECT_FALSE(o.ok());
        EXPECT_FALSE(g_released) << "the open waited for the FIFO's other end";
        if (o.fd >= 0) ::close(o.fd);
    }
}

// The second descriptor, for reading, is of the file the first one appends
// to; a file renamed over the name in between is not read.
TEST_F(SafeFile, TheReadingDescriptorIsTheSameFile) {
    dir.writeFile("/f", "one\ntwo\n");
    qzsafe::Outcome o = qzsafe::openFile(at("/f"), {}, 0644, true);
    ASSERT_TRUE(o.ok());
    ASSERT_GE(o.readFd, 0);
    char buf[16] = {};
    EXPECT_EQ(::read(o.readFd, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf), "one\ntwo\n");
    writeAndClose(o);

    Race race([&](Moment m) {
        if (m == Moment::kBeforeSecondOpen)
            replace("/f", [&](const std::string &tmp) { dir.writeFile(tmp.substr(dir.dir().size()), "secret\n"); });
    });
    qzsafe::Outcome swapped = qzsafe::openFile(at("/f"), {}, 0644, true);
    ASSERT_TRUE(swapped.ok());
    EXPECT_EQ(swapped.readFd, -1);
    writeAndClose(swapped);
    EXPECT_EQ(readAll(at("/f")), "secret\n");
}

// For a run of root: a directory on the way, or the file, that another user
// owns or others may write is refused before anything of it is read; a
// sticky directory leaves the judgement to what stands in it.
TEST_F(SafeFile, AFileReadForRootIsOneNoOtherUserMayChange) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *name;
        mode_t dirMode;
        mode_t fileMode;
        uid_t fileOwner;    // -1: this user
        const char *where;  // where it is refused, or null
    };
    const uid_t self = static_cast<uid_t>(-1);
    const Case cases[] = {
        {"0755, 0644", 0755, 0644, self, nullptr},
        {"0700, 0600", 0700, 0600, self, nullptr},
        {"1777", 01777, 0644, self, nullptr},
        {"a group's directory", 0775, 0644, self, "/cfg"},
        {"a directory anyone may write", 0777, 0644, self, "/cfg"},
        {"0757", 0757, 0644, self, "/cfg"},
        {"a group's file", 0755, 0664, self, "/cfg/config.toml"},
        {"a file anyone may write", 0755, 0646, self, "/cfg/config.toml"},
        {"a file of another user", 0755, 0644, kOther, "/cfg/config.toml"},
        {"a file of another user in a sticky directory", 01777, 0644, kOther, "/cfg/config.toml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileOwner != self && !root) continue;
        dir.remove("/cfg");
        dir.writeFile("/cfg/config.toml", "x = 1\n", c.fileMode);
        ASSERT_EQ(::chmod(at("/cfg/config.toml").c_str(), c.fileMode), 0);
        if (c.fileOwner != self) ASSERT_EQ(::chown(at("/cfg/config.toml").c_str(), c.fileOwner, -1), 0);
        ASSERT_EQ(::chmod(at("/cfg").c_str(), c.dirMode), 0);
        qzsafe::Walk walk = checkingOwners();
        walk.root = dir.dir();
        qzsafe::Outcome o = qzsafe::openForReading("/cfg/config.toml", walk);
        if (c.where == nullptr) {
            ASSERT_TRUE(o.ok()) << static_cast<int>(o.failure) << " " << o.where;
            EXPECT_TRUE(o.regular);
            ::close(o.fd);
        } else {
            EXPECT_EQ(o.failure, Failure::kForeign);
            EXPECT_EQ(o.where, c.where);
            EXPECT_EQ(o.fd, -1);
        }
        // Without the owners' rule every one of them is read.
        qzsafe::Walk plain;
        plain.root = dir.dir();
        qzsafe::Outcome any = qzsafe::openForReading("/cfg/config.toml", plain);
        EXPECT_TRUE(any.ok());
        if (any.ok()) ::close(any.fd);
    }
    // A file that is not there is missing, wherever it would stand.
    ASSERT_EQ(::chmod(at("/cfg").c_str(), 0777), 0);
    qzsafe::Walk walk = checkingOwners();
    walk.root = dir.dir();
    qzsafe::Outcome missing = qzsafe::openForReading("/cfg/missing.toml", walk);
    EXPECT_EQ(missing.failure, Failure::kSystem);
    EXPECT_EQ(missing.err, ENOENT);
}

}  // namespace
