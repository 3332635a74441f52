// What a start-up keeps: a file's text and a device's replies, on the thread
// that opened the scope, until the scope ends.
#include "platform/cml/linux/startup_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/cml/linux/fs_helper.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::FsHelper;
using qzmp::linux_::StartUpScope;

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
        std::thread([&other] { other = readNow("/sys/p"); }).join();
        EXPECT_EQ(other, "second");
        {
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
    node.file("/sys/e", "now").file("/sys/m", "there");
    EXPECT_EQ(readNow("/sys/e"), "now");
    EXPECT_EQ(readNow("/sys/m"), "there");
}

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
    const auto answer = [&scope](auto cmd, const qzmp::DevCuid &cuid, auto ask) {
        return scope.answer<decltype(cmd), R>(cuid, ask).value;
    };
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
    EXPECT_EQ(answer(CmdA{}, one, ask(qzmp::QZMP_OK)), 2);
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(StartUpScope::current(), &scope);
}

}  // namespace
