#include "safefile/safe_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <string>

#include "internal/testing/temp_root.h"

namespace {

using qzsafe::Failure;
using qzsafe::MakeDirs;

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
    // Appends a line through the outcome's descriptor and closes it.
    static void writeAndClose(qzsafe::Outcome &o) {
        ASSERT_GE(o.fd, 0);
        ASSERT_EQ(::write(o.fd, "x\n", 2), 2);
        ::close(o.fd);
        if (o.readFd >= 0) ::close(o.readFd);
    }
    qztk::testing::TempRoot dir;
};

// What stands where the log file belongs: only a regular file of one link
// is opened, and nothing blocks (a FIFO without a reader is not waited for).
TEST_F(SafeFile, OnlyARegularFileOfOneLinkIsOpened) {
    struct Case {
        const char *name;
        std::function<void(SafeFile &)> lay;  // lays out "f" in the directory
        std::string path;                     // empty: the directory's "f"
        Failure failure;
        int err;
    };
    const Case cases[] = {
        {"new file", [](SafeFile &) {}, "", Failure::kNone, 0},
        {"existing file", [](SafeFile &t) { t.dir.writeFile("/f", "old\n"); }, "", Failure::kNone, 0},
        {"fifo", [](SafeFile &t) { ASSERT_EQ(::mkfifo(t.at("/f").c_str(), 0644), 0); }, "", Failure::kNotRegular, 0},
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
         "", Failure::kNotRegular, 0},
        {"device", [](SafeFile &) {}, "/dev/null", Failure::kNotRegular, 0},
        {"directory", [](SafeFile &t) { t.dir.mkdirs("/f"); }, "", Failure::kSystem, EISDIR},
        {"hard link",
         [](SafeFile &t) {
             t.dir.writeFile("/victim", "secret\n");
             ASSERT_EQ(::link(t.at("/victim").c_str(), t.at("/f").c_str()), 0);
         },
         "", Failure::kLinked, 0},
        {"symbolic link",
         [](SafeFile &t) {
             t.dir.writeFile("/victim", "secret\n");
             t.link("/f", "victim");
         },
         "", Failure::kSystem, ELOOP},
        {"trailing slash", [](SafeFile &) {}, "/", Failure::kSystem, EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir.remove("/f");
        dir.remove("/victim");
        c.lay(*this);
        const std::string path = c.path.empty() ? at("/f") : c.path == "/" ? at("/") : c.path;
        qzsafe::Outcome o = qzsafe::openFile(path, {}, 0644);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.err, c.err);
        if (c.failure == Failure::kNone) {
            EXPECT_EQ(::fcntl(o.fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE | O_APPEND), O_WRONLY | O_APPEND);
            EXPECT_NE(::fcntl(o.fd, F_GETFD) & FD_CLOEXEC, 0);
            writeAndClose(o);
        } else {
            EXPECT_EQ(o.fd, -1);
            EXPECT_FALSE(o.inDirectories);
            EXPECT_EQ(o.where, path);
        }
        if (std::string(c.name) == "hard link" || std::string(c.name) == "symbolic link")
            EXPECT_EQ(readAll(at("/victim")), "secret\n");
    }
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

// A symbolic link on the way is followed only where no one but root and this
// user can have put it: the directory holding it is theirs and others may not
// write it, or it is sticky and the link is theirs.
TEST_F(SafeFile, LinksOnTheWayAreFollowedOnlyFromDirectoriesOthersCannotWrite) {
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
        if (c.linkOwner != self) ASSERT_EQ(::lchown(at("/holder/logs").c_str(), c.linkOwner, -1), 0);
        if (c.holderOwner != self) ASSERT_EQ(::chown(at("/holder").c_str(), c.holderOwner, -1), 0);
        ASSERT_EQ(::chmod(at("/holder").c_str(), c.holderMode), 0);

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
            qzsafe::Outcome o = qzsafe::openFile(path, walk, 0644);
            if (c.followed) {
                EXPECT_TRUE(o.ok()) << static_cast<int>(o.failure) << " " << o.err;
                writeAndClose(o);
            } else {
                EXPECT_EQ(o.failure, Failure::kUnsafeLink);
                EXPECT_TRUE(o.inDirectories);
                EXPECT_EQ(o.where, at("/holder/logs"));
                EXPECT_EQ(o.fd, -1);
            }
        }
        EXPECT_EQ(readAll(at("/target/app.log")), c.followed ? "x\n" : "<missing>");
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

    // A safe link that leads into a directory others may write, where the
    // next link stands.
    link("/etc/via", "/shared");
    link("/shared/next", "/var/log/real");
    qzsafe::Outcome bad = qzsafe::openFile("/etc/via/next/b.log", walk, 0644);
    EXPECT_EQ(bad.failure, Failure::kUnsafeLink);
    EXPECT_EQ(bad.where, "/shared/next");
    EXPECT_FALSE(dir.exists("/var/log/real/b.log"));

    link("/etc/loop", "loop");
    qzsafe::Outcome loop = qzsafe::openFile("/etc/loop/c.log", walk, 0644);
    EXPECT_EQ(loop.failure, Failure::kSystem);
    EXPECT_EQ(loop.err, ELOOP);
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

    // Made where the path names them, after a link too; never where only
    // a link's text does.
    link("/a/logs", "b");
    link("/a/dangling", "gone/deeper");
    walk.makeDirs = MakeDirs::kAll;
    qzsafe::Outcome after = qzsafe::openDirectory("/a/logs/new", walk);
    ASSERT_TRUE(after.ok());
    ::close(after.fd);
    EXPECT_TRUE(dir.exists("/a/b/new"));
    qzsafe::Outcome dangling = qzsafe::openDirectory("/a/dangling/x", walk);
    EXPECT_EQ(dangling.err, ENOENT);
    EXPECT_EQ(dangling.where, "/a/gone");
    EXPECT_FALSE(dir.exists("/a/gone"));

    dir.writeFile("/file", "");
    qzsafe::Outcome file = qzsafe::openDirectory("/file/d", walk);
    EXPECT_EQ(file.err, ENOTDIR);
    EXPECT_EQ(file.where, "/file");
}

TEST_F(SafeFile, TheReadingDescriptorIsTheSameFile) {
    dir.writeFile("/f", "one\ntwo\n");
    qzsafe::Outcome o = qzsafe::openFile(at("/f"), {}, 0644, true);
    ASSERT_TRUE(o.ok());
    ASSERT_GE(o.readFd, 0);
    char buf[16] = {};
    EXPECT_EQ(::read(o.readFd, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf), "one\ntwo\n");
    writeAndClose(o);
}

}  // namespace
