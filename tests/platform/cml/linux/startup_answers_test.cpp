// What a start-up keeps: a file's text and a device's replies, for the
// readers handed its answers, while the answers live.
#include "platform/cml/linux/startup_answers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/cml/linux/ap/mdev/mdev_base.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "sim/counting_host.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::FsHelper;
using qzmp::linux_::StartUpAnswers;

std::string readNow(const std::string &path, StartUpAnswers *answers = nullptr) {
    std::string text;
    return FsHelper::read(path, text, answers) < 0 ? "<failed>" : text;
}

class StartUpFiles : public ::testing::Test {
protected:
    qzsim::Node node{qzsim::Node::Empty};
    qztest::LogCapture log;
};

TEST_F(StartUpFiles, OneReadForTheReadersHandedTheAnswers) {
    node.file("/sys/p", "first");
    {
        StartUpAnswers answers;
        EXPECT_EQ(readNow("/sys/p", &answers), "first");
        node.file("/sys/p", "second");
        EXPECT_EQ(readNow("/sys/p", &answers), "first");
        EXPECT_EQ(readNow("/sys/p"), "second");  // a reader handed none reads the file
        EXPECT_EQ(readNow("/sys/p", &answers), "first");
    }
    StartUpAnswers next;
    EXPECT_EQ(readNow("/sys/p", &next), "second");
}

TEST_F(StartUpFiles, EmptyAndMissingFilesAreReadAgain) {
    node.file("/sys/e", "");
    StartUpAnswers answers;
    EXPECT_EQ(readNow("/sys/e", &answers), "");
    EXPECT_EQ(readNow("/sys/m", &answers), "<failed>");
    node.file("/sys/e", "now").file("/sys/m", "there");
    EXPECT_EQ(readNow("/sys/e", &answers), "now");
    EXPECT_EQ(readNow("/sys/m", &answers), "there");
}

// The host-wide facts every GPU asks for: through a start-up's answers the
// host is asked once and the second request answers as the first did (return
// value, errno, record, and the same log line written again); without them,
// every request reaches the host.
struct HostWideCase {
    const char *name;
    bool scoped;
    bool read;  // a whole-file read, or a stat
    const std::string &path;
    bool present;
    uint64_t hostCalls;
};

class StartUpHostWide : public ::testing::TestWithParam<HostWideCase> {};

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
    std::optional<StartUpAnswers> kept;
    if (c.scoped) kept.emplace();
    StartUpAnswers *const answers = c.scoped ? &*kept : nullptr;
    const auto ask = [&] {
        HostWideAnswer a{};
        errno = 0;
        if (c.read) {
            a.text = "before";
            a.rc = FsHelper::read(c.path, a.text, answers);
        } else {
            struct stat st {};
            a.rc = qzmp::linux_::statThrough(answers, c.path, &st);
            a.inode = st.st_ino;
        }
        a.err = errno;
        // "[time] E/tid file:line:function >> message" without its time
        for (const auto &l : log.all()) a.lines.push_back(l.substr(l.find("] ") + 2));
        log.clear();
        return a;
    };
    const HostWideAnswer first = ask();
    EXPECT_EQ(first.rc, c.present ? (c.read ? 1 : 0) : -1);
    EXPECT_EQ(first.err, c.present ? 0 : ENOENT);
    EXPECT_EQ(first.lines.size(), c.read && !c.present ? 1u : 0u);
    EXPECT_EQ(ask(), first);
    const auto use = c.read ? qzmp::linux_::FsUse::Open : qzmp::linux_::FsUse::Stat;
    const auto paths = counted.paths();
    const auto it = paths.find({c.path, use});
    EXPECT_EQ(it == paths.end() ? 0 : it->second, c.hostCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpHostWide,
    ::testing::Values(HostWideCase{"AbsentParamFileInScope", true, true, kParamPath, false, 1},
                      HostWideCase{"AbsentParamFileOutside", false, true, kParamPath, false, 2},
                      HostWideCase{"AbsentMdevBusInScope", true, false, qzmp::linux_::MDEV_BUS_CLASS_DIR, false, 1},
                      HostWideCase{"PresentVdeDriverInScope", true, false, qzmp::linux_::VDE_DRIVER_DIR, true, 1},
                      HostWideCase{"PresentVdeDriverOutside", false, false, qzmp::linux_::VDE_DRIVER_DIR, true, 2}),
    [](const auto &info) { return std::string(info.param.name); });

struct CmdA {};
struct CmdB {};

TEST(StartUpReplies, KeptPerDeviceAndRequestWhenAnswered) {
    using R = qzmp::Sv<int>;
    qzsim::Node node{qzsim::Node::Empty};
    node.file("/sys/p", "first");
    StartUpAnswers answers;
    ASSERT_EQ(readNow("/sys/p", &answers), "first");
    node.file("/sys/p", "second");
    qzmp::DevCuid one;
    one.intId = 1;
    qzmp::DevCuid two;
    two.intId = 2;
    int asked = 0;
    const auto answer = [&answers](auto cmd, const qzmp::DevCuid &cuid, auto ask) {
        return answers.answer<decltype(cmd), R>(cuid, ask).value;
    };
    const auto ask = [&](qzmp::QzmpReturn state) {
        return [&, state] {
            // The request itself is answered by the driver and the files, and
            // a request it makes in turn is asked too.
            EXPECT_EQ(readNow("/sys/p", &answers), "second");
            EXPECT_EQ(answer(CmdB{}, two, [] { return R(qzmp::QZMP_OK, -1); }), -1);
            return R(state, ++asked);
        };
    };
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_FAILURE)), 1);  // failed: not kept
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_OK)), 2);
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_OK)), 2);
    EXPECT_EQ(answer(CmdB{}, one, ask(qzmp::QZMP_OK)), 3);
    EXPECT_EQ(answer(CmdA{}, two, ask(qzmp::QZMP_OK)), 4);
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_OK)), 2);
    EXPECT_EQ(answer(CmdB{}, two, ask(qzmp::QZMP_OK)), 5);  // nothing was kept while asking
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(readNow("/sys/p", &answers), "first");
}

// Requests of devices in turn, each differing from the first in one member of
// its key: each answers its own device's kept reply.
TEST(StartUpReplies, EachDeviceOfAnyOtherKeyKeepsItsOwn) {
    using Name = qzmp::Sv<std::string>;
    StartUpAnswers answers;
    const qzmp::DevCuid first{qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_WB2, 0x3b00, 0};
    std::vector<qzmp::DevCuid> others(4, first);
    others[0].type = qzmp::DEV_TYPE_MPCP;
    others[1].arch = qzmp::DEV_ARCH_JD1;
    others[2].sbdf = 0x5e00;
    others[3].intId = 1;
    const auto name = [&answers](const qzmp::DevCuid &cuid, const std::string &asked) {
        return answers.answer<qzmp::QueryDeviceNameCmd, Name>(cuid, [&] { return Name(qzmp::QZMP_OK, asked); }).value;
    };
    EXPECT_EQ(name(first, "first"), "first");
    for (size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(name(others[i], "other " + std::to_string(i)), "other " + std::to_string(i));
        EXPECT_EQ(name(first, "asked again"), "first");
        EXPECT_EQ(name(others[i], "asked again"), "other " + std::to_string(i));
    }
}

}  // namespace
