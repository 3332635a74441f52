// The controller mailbox: message layout, busy retries with their sleeps, and
// what the caller's payload holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/p0_fixture.h"

namespace {

using namespace qzmp::linux_;
using p0test::P0Fixture;
using qzsim::le::get32;
using qzsim::le::put32;

// Checks how mailbox commands are turned into driver messages, retried and copied back. The
// command table is generated from the definitions file, and its sizes and ids are tested without a
// kernel. The other tests script the driver's answers per id and word count, send a command that
// wraps a caller-owned payload, and then look at the recorded messages, the recorded sleeps and
// the payload. Sleeps go to a hook, so the tests do not really wait.
struct CommandRow {
    const char *name;
    uint8_t id, words;
    size_t bytes;
};

// The definitions file is included with a row-building macro, so a command added there joins this
// table by itself; the totals in the test below then have to be updated.
const CommandRow kCommands[] = {
#define MKIS_V0_SMC_CMD(NAME, ID, WORDS, BYTES) {NAME::kName, NAME::kId, NAME::kWords, NAME::Payload::kSize},
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_smc_commands.def"
#undef MKIS_V0_SMC_CMD
};

TEST(MailboxCommands, CountsAndMessageRoom) {
    std::set<std::pair<uint8_t, uint8_t>> messages;
    std::set<uint8_t> ids;
    size_t largest = 0;
    for (const auto &c : kCommands) {
        EXPECT_EQ(c.bytes, 4u * c.words) << c.name;
        messages.emplace(c.id, c.words);
        ids.insert(c.id);
        largest = std::max<size_t>(largest, c.words);
    }
    // The totals depend on each other: 17 commands, less 2 that repeat another's id and length,
    // give 15 messages; less 2 ids used with a second length, that gives 13 ids.
    EXPECT_EQ(std::size(kCommands), 17u);
    // Temperature and voltage send one message for both versions; efuse and
    // device information share an id with two lengths.
    EXPECT_EQ(messages.size(), 15u);
    EXPECT_EQ(ids.size(), 13u);
    EXPECT_EQ(largest, 50u);
    EXPECT_STREQ(IpcGetFwVerionCmdV0::kName, "IpcGetFwVerionCmdV0");
}

// Replaces the kernel's sleep with a hook that records the requested time and can simulate
// interrupted sleeps. Set interruptions before sending a command; the hook counts it down to zero.
class MailboxTest : public P0Fixture {
protected:
    MailboxTest() {
        kernel->onSleep = [this](const timespec *req, timespec *rem) {
            sleeps.push_back(*req);
            if (interruptions > 0) {
                --interruptions;
                rem->tv_sec = 0;
                // As with nanosleep, an interrupted call reports the time left. A quarter of the
                // request is easy to tell from a fresh full sleep.
                rem->tv_nsec = req->tv_nsec / 4;
                errno = EINTR;
                return -1;
            }
            return 0;
        };
    }
    // The hook captures this object, so it is removed before the members it writes to are
    // destroyed.
    ~MailboxTest() override { kernel->onSleep = nullptr; }

    std::vector<timespec> sleeps;
    int interruptions = 0;
};

TEST_F(MailboxTest, MessageCarriesIdWordsAndPayload) {
    struct Case {
        uint8_t id, words;
        // Commands are separate types, so captureless lambdas hide them behind one function
        // pointer type.
        int (*send)(MiscKernelAccessorV0 &, int);
    };
    const Case cases[] = {
        {67, 2,
         [](MiscKernelAccessorV0 &a, int fd) {
             IpcGetFanEntryInfoCmdV0::Payload p;
             // A non-zero fill makes the payload stand out from the zero padding behind it.
             p.bytes.fill(0xEE);
             IpcGetFanEntryInfoCmdV0 c{p};
             return a.cmd(c, fd);
         }},
        {23, 50,
         [](MiscKernelAccessorV0 &a, int fd) {
             IpcGetMemoryTemperatureCmdV0::Payload p;
             p.bytes.fill(0xEE);
             IpcGetMemoryTemperatureCmdV0 c{p};
             return a.cmd(c, fd);
         }},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.id));
        p0.clearLog();
        p0.smc(c.id, c.words, [](qzsim::Bytes &) {});
        ASSERT_EQ(c.send(*acc, acc->getFd()), 0);
        ASSERT_EQ(p0.smcLog().size(), 1u);
        const auto &s = p0.smcLog()[0];
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.words, c.words);
        EXPECT_TRUE(s.headerFixedBitsOk);
        const size_t bytes = 4u * c.words;
        // The message has room for 256 payload bytes. Two words fill 8 of them and fifty words
        // fill 200; the rest must be zero, so no stale bytes reach the driver.
        for (size_t i = 0; i < 256; ++i) ASSERT_EQ(s.payload[i], i < bytes ? 0xEE : 0) << i;
    }
    // The fan-count header as a whole.
    p0.clearLog();
    IpcGetFanEntryInfoCmdV0::Payload p;
    IpcGetFanEntryInfoCmdV0 fan{p};
    ASSERT_EQ(acc->cmd(fan, acc->getFd()), 0);
    EXPECT_EQ(p0.smcLog()[0].header, 0x400042000860ull);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(MailboxTest, BusyAnswersAreRetriedAfterASleep) {
    p0.smc(71, 4, [](qzsim::Bytes &payload) { put32(payload, 4, 1500); });
    // Answers 3 and 2 both mean busy. Two busy answers and a success make three calls with two
    // sleeps between them.
    p0.smcSteps(71, 4, {{.ret = 3}, {.ret = 2}, {.ret = 0}});
    auto acc = open();
    IpcGetFreqCmdV0::Payload p;
    IpcGetFreqCmdV0 c{p};
    ASSERT_EQ(acc->cmd(c, acc->getFd()), 0);
    EXPECT_EQ(p.u32(4), 1500u);
    EXPECT_EQ(p0.smcLog().size(), 3u);
    ASSERT_EQ(sleeps.size(), 2u);
    for (const auto &s : sleeps) {
        EXPECT_EQ(s.tv_sec, 0);
        EXPECT_EQ(s.tv_nsec, 100000000);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(MailboxTest, AlwaysBusyGivesUpAfterTenCallsAndTenSleeps) {
    p0.smc(83, 3, [](qzsim::Bytes &payload) { put32(payload, 0, 77); });
    // Twelve busy answers are queued, more than the ten calls allowed, so it is the limit that
    // ends the loop and not the script.
    p0.smcSteps(83, 3, std::deque<qzsim::SmcStep>(12, {.ret = 3, .err = 0}));
    auto acc = open();
    IpcGetPowerCmdV0::Payload p;
    IpcGetPowerCmdV0 c{p};
    // The error line prints errno, so a value left over from earlier calls must not show up in it.
    errno = 0;
    EXPECT_EQ(acc->cmd(c, acc->getFd()), 1);
    EXPECT_EQ(p0.smcLog().size(), 10u);
    // Ten sleeps for ten calls: the last busy answer is followed by a sleep too.
    EXPECT_EQ(sleeps.size(), 10u);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "E cmd >> cmd< IpcGetPowerCmdV0 > ioctl return error =  3 , errno =  0 , cmd:0x c1084d01 "}));
    // Busy answers did not write: the payload is as sent.
    EXPECT_EQ(p.u32(0), 0u);
}

TEST_F(MailboxTest, OtherFailuresAreNotRetried) {
    // A positive result other than 2 or 3 counts as a plain failure, just like -1 with an errno.
    const std::pair<int, int> cases[] = {{1, 0}, {-1, 5}};
    auto acc = open();
    for (const auto &[ret, err] : cases) {
        SCOPED_TRACE(ret);
        p0.clearLog();
        sleeps.clear();
        p0.smc(80, 3, [](qzsim::Bytes &) {});
        p0.smcSteps(80, 3, {{.ret = ret, .err = err}});
        IpcGetTempCmdV1::Payload p;
        IpcGetTempCmdV1 c{p};
        errno = 0;
        EXPECT_EQ(acc->cmd(c, acc->getFd()), 1);
        EXPECT_EQ(p0.smcLog().size(), 1u);
        EXPECT_TRUE(sleeps.empty());
        EXPECT_EQ(
            errors(),
            (std::vector<std::string>{"E cmd >> cmd< IpcGetTempCmdV1 > ioctl return error =  " + std::to_string(ret) +
                                      " , errno =  " + std::to_string(err) + " , cmd:0x c1084d01 "}));
    }
}

TEST_F(MailboxTest, InterruptedSleepSleepsTheRest) {
    interruptions = 1;
    p0.smc(88, 12, [](qzsim::Bytes &) {});
    p0.smcSteps(88, 12, {{.ret = 2}, {.ret = 0}});
    auto acc = open();
    IpcGetTemperatureLimitInfoV0::Payload p;
    IpcGetTemperatureLimitInfoV0 c{p};
    ASSERT_EQ(acc->cmd(c, acc->getFd()), 0);
    // One busy answer gives one wait, made of two sleeps: the full 100 ms, then the 25 ms that the
    // interrupted call reported as left.
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0].tv_nsec, 100000000);
    EXPECT_EQ(sleeps[1].tv_nsec, 25000000);
}

TEST_F(MailboxTest, InvalidDescriptorLeavesThePayload) {
    auto acc = open();
    IpcGetFreqCmdV0::Payload p;
    p.setU32(0, 0x1234);
    IpcGetFreqCmdV0 c{p};
    // The descriptor is checked before anything is sent, so the kernel sees no request and the
    // payload keeps its value.
    EXPECT_EQ(acc->cmd(c, -1), 1);
    EXPECT_EQ(p.u32(0), 0x1234u);
    EXPECT_TRUE(kernel->requests().empty());
    EXPECT_EQ(errors(), (std::vector<std::string>{"E cmd >> cmd< IpcGetFreqCmdV0 > fd is invalid ! "}));
}

TEST_F(MailboxTest, PayloadAfterAFailureAndBytesBeyondIt) {
    // The driver writes into the message, beyond the payload too, and fails.
    p0.smc(87, 4, [](qzsim::Bytes &payload) {
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x80 + i);
    });
    // The writes flag lets this step change the message although it reports failure.
    p0.smcSteps(87, 4, {{.ret = -1, .err = 5, .writes = true}});
    auto acc = open();
    // The guard bytes follow the payload, so a copy back of more than its 16 bytes would change
    // them.
    struct Guarded {
        IpcGetFanDutyCmdV0::Payload p;
        uint8_t after[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    } g;
    g.p.setU32(0, 7);
    IpcGetFanDutyCmdV0 c{g.p};
    EXPECT_EQ(acc->cmd(c, acc->getFd()), 1);
    // The message is copied back even when the call fails, so the caller's 7 is gone. Callers must
    // not expect their input to survive a failure.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(g.p.u8(i), 0x80 + i);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(g.after[i], i + 1);
}

}  // namespace
