// What a start-up keeps: a file's text and a device's replies, on the thread
// that opened the scope, until the scope ends.
#include "platform/cml/linux/startup_scope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cml/linux/ap/mdev/mdev_base.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "sim/counting_host.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::FsHelper;
using qzmp::linux_::StartUpScope;

// Checks what a StartUpScope keeps by changing the host between two equal requests: an old answer
// means it was kept, a new one that the host was asked. File reads and stats take no scope
// argument and are served by the scope open on the calling thread, while device replies go through
// the scope's own answer call. Reads pass through this helper, which turns a negative result into
// "<failed>" so that a failure cannot be taken for an empty file.
std::string readNow(const std::string &path) {
    std::string text;
    return FsHelper::read(path, text) < 0 ? "<failed>" : text;
}

class StartUpFiles : public ::testing::Test {
protected:
    qzsim::Node node{qzsim::Node::Empty};
    qztest::LogCapture log;
};

TEST_F(StartUpFiles, OneReadPerScopeOnItsThreadOnly) {
    node.file("/sys/p", "first");
    {
        StartUpScope scope;
        EXPECT_EQ(readNow("/sys/p"), "first");
        node.file("/sys/p", "second");
        EXPECT_EQ(readNow("/sys/p"), "first");
        std::string other;
        // Joined at once, so the other thread reads while the scope is still open here and its
        // result is complete before the check.
        std::thread([&other] { other = readNow("/sys/p"); }).join();
        EXPECT_EQ(other, "second");
        {
            // Opened and closed at once: its end must neither drop the kept text nor close the
            // outer scope, which the next read shows.
            StartUpScope inner;  // adds nothing: the outer scope keeps
        }
        EXPECT_EQ(readNow("/sys/p"), "first");
    }
    EXPECT_EQ(readNow("/sys/p"), "second");
    EXPECT_EQ(StartUpScope::current(), nullptr);
}

TEST_F(StartUpFiles, EmptyAndMissingFilesAreReadAgain) {
    node.file("/sys/e", "");
    StartUpScope scope;
    EXPECT_EQ(readNow("/sys/e"), "");
    EXPECT_EQ(readNow("/sys/m"), "<failed>");
    // Both files get their text while the scope is open. Had the empty text or the failure been
    // kept, the next reads would repeat it.
    node.file("/sys/e", "now").file("/sys/m", "there");
    EXPECT_EQ(readNow("/sys/e"), "now");
    EXPECT_EQ(readNow("/sys/m"), "there");
}

// The host-wide facts every GPU asks for: inside a scope the host is asked
// once and the second request answers as the first did (return value, errno,
// record, and the same log line written again); outside, every request
// reaches the host.
struct HostWideCase {
    const char *name;
    bool scoped;
    bool read;  // a whole-file read, or a stat
    // Held by reference, so the string has to outlive the case, as a namespace-scope constant
    // does.
    const std::string &path;
    bool present;
    // Opens or stats of the path over two equal requests: 1 when the second is served from the
    // scope, 2 when both reach the host.
    uint64_t hostCalls;
};

class StartUpHostWide : public ::testing::TestWithParam<HostWideCase> {};

// All that a caller can observe of one request, compared as a whole. A read leaves the inode at 0
// and a stat leaves the text empty.
struct HostWideAnswer {
    long rc;
    int err;
    std::string text;
    ino_t inode;
    std::vector<std::string> lines;
    bool operator==(const HostWideAnswer &) const = default;
};

const std::string kParamPath = "/etc/qzparams";

TEST_P(StartUpHostWide, AskedOncePerScopeAnsweredAlike) {
    const auto &c = GetParam();
    qzsim::Node node{qzsim::Node::Empty};
    if (c.present && c.read) node.file(c.path, "x");
    if (c.present && !c.read) node.dir(c.path);
    qztest::LogCapture log;
    const qzsim::CountingHost counted;
    // Optional, so that the scope opens only for scoped cases and still lives until the end of the
    // test, across both requests.
    std::optional<StartUpScope> scope;
    if (c.scoped) scope.emplace();
    const auto ask = [&] {
        HostWideAnswer a{};
        // Cleared before each request, so a kept failure has to set ENOENT again itself and cannot
        // pass on a leftover value.
        errno = 0;
        if (c.read) {
            a.text = "before";
            a.rc = FsHelper::read(c.path, a.text);
        } else {
            struct stat st {};
            a.rc = StartUpScope::stat(c.path, &st);
            a.inode = st.st_ino;
        }
        // Taken before the log is handled, since those calls could change errno.
        a.err = errno;
        // "[time] E/tid file:line:function >> message" without its time
        for (const auto &l : log.all()) a.lines.push_back(l.substr(l.find("] ") + 2));
        log.clear();
        return a;
    };
    const HostWideAnswer first = ask();
    // A successful read returns the length, 1 for "x", and a successful stat returns 0.
    EXPECT_EQ(first.rc, c.present ? (c.read ? 1 : 0) : -1);
    EXPECT_EQ(first.err, c.present ? 0 : ENOENT);
    // Only a failed read logs a line; a failed stat is silent.
    EXPECT_EQ(first.lines.size(), c.read && !c.present ? 1u : 0u);
    EXPECT_EQ(ask(), first);
    const auto use = c.read ? qzmp::linux_::FsUse::Open : qzmp::linux_::FsUse::Stat;
    const auto paths = counted.paths();
    const auto it = paths.find({c.path, use});
    EXPECT_EQ(it == paths.end() ? 0 : it->second, c.hostCalls);
}

// The absent parameter file is asked for once in a scope, so its failure is kept, unlike that of
// /sys/m in the test above.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpHostWide,
    ::testing::Values(HostWideCase{"AbsentParamFileInScope", true, true, kParamPath, false, 1},
                      HostWideCase{"AbsentParamFileOutside", false, true, kParamPath, false, 2},
                      HostWideCase{"AbsentMdevBusInScope", true, false, qzmp::linux_::MDEV_BUS_CLASS_DIR, false, 1},
                      HostWideCase{"PresentVdeDriverInScope", true, false, qzmp::linux_::VDE_DRIVER_DIR, true, 1},
                      HostWideCase{"PresentVdeDriverOutside", false, false, qzmp::linux_::VDE_DRIVER_DIR, true, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Empty types that serve only as the request part of the key.
struct CmdA {};
struct CmdB {};

TEST(StartUpReplies, KeptPerDeviceAndRequestWhenAnswered) {
    using R = qzmp::Sv<int>;
    StartUpScope scope;
    qzmp::DevCuid one;
    one.intId = 1;
    qzmp::DevCuid two;
    two.intId = 2;
    int asked = 0;
    // The command's value is unused; only its type selects the kept reply, together with the
    // device.
    const auto answer = [&scope](auto cmd, const qzmp::DevCuid &cuid, auto ask) {
        return scope.answer<decltype(cmd), R>(cuid, ask).value;
    };
    // Each request that really runs returns the next count, so a repeated number shows a kept
    // reply.
    const auto ask = [&asked](qzmp::QzmpReturn state) {
        return [&asked, state] {
            // The request itself runs outside the scope.
            EXPECT_EQ(StartUpScope::current(), nullptr);
            return R(state, ++asked);
        };
    };
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_FAILURE)), 1);  // failed: not kept
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_OK)), 2);
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_OK)), 2);
    EXPECT_EQ(answer(CmdB{}, one, ask(qzmp::QZMP_OK)), 3);
    EXPECT_EQ(answer(CmdA{}, two, ask(qzmp::QZMP_OK)), 4);
    // Still 2 after CmdB and the second device were answered, so neither replaced this reply. Of
    // the six requests four ran: the failed one and the first success of each key.
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_OK)), 2);
    EXPECT_EQ(asked, 4);
    // The scope is current again once its requests have returned.
    EXPECT_EQ(StartUpScope::current(), &scope);
}

}  // namespace
