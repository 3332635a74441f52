// Sensor readings from the board's controller: fans, clocks, voltage, power,
// GPU and memory temperatures and the temperature limits.
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/query_fixture.h"

namespace {

using namespace qzmp;
using namespace p0qtest;

// Exercises the sensor queries, which reach the board's controller through a mailbox command with
// an id, a word count and a payload. A test scripts the command with p0.smc, whose callback turns
// the request payload into the reply, then calls the query and checks state, value and log.
// p0.smcLog keeps the payloads as they were sent, so requests can be checked after the reply was
// written. The chip family given to open decides how a reply is decoded, or whether a command is
// sent at all.
class SensorTest : public QueryFixture {
protected:
    // A controller whose every command fails at the ioctl.
    void mailboxFails(uint8_t id, uint8_t words) {
        // The step returns -1 with EIO and writes no reply, so the query ends on the transport
        // error and never gets to a status word.
        std::deque<qzsim::SmcStep> steps{qzsim::SmcStep{-1, EIO, false}};
        p0.smc(id, words, [](Bytes &) {}).smcSteps(id, words, steps);
    }
};

// Keeps the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, not 1. The
// controller's float readings travel in 32-bit words this way.
uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

TEST_F(SensorTest, FanCountSendsItsPresetsAndReadsTheCount) {
    p0.smc(67, 2, [](Bytes &p) {
        put32(p, 0, 0);
        put32(p, 4, 3);
    });
    auto acc = open(3);
    const auto n = acc->doQueryFanChnlCountV0();
    EXPECT_EQ(n.state, QZMP_OK);
    EXPECT_EQ(n.value, 3u);
    const auto &s = p0.smcLog().back();
    EXPECT_EQ(s.id, 67);
    EXPECT_EQ(s.words, 2);
    EXPECT_TRUE(s.headerFixedBitsOk);
    // Status and count go out as all ones. A reply that leaves the status untouched therefore
    // reads as a failure, not as status 0. The word after them stays 0, since the command has only
    // two.
    EXPECT_EQ(get32(s.payload, 0), 0xFFFFFFFFu);
    EXPECT_EQ(get32(s.payload, 4), 0xFFFFFFFFu);
    EXPECT_EQ(get32(s.payload, 8), 0u);
}

// The parameter is the fan index and the kind. The two commands lay out their words differently:
// duty has the status at 0 and the index at 4, while rpm has the index at 0, the speed at 4 and
// the status at 8.
TEST_F(SensorTest, FanSpeedKindChoosesTheCommand) {
    p0.smc(87, 4, [](Bytes &p) {
        put32(p, 0, 0);
        put32(p, 8, 37);
        put32(p, 12, 255);
    });
    p0.smc(81, 3, [](Bytes &p) {
        put32(p, 4, 2400);
        put32(p, 8, 0);
    });
    auto acc = open(3);
    // Kind 0: percent of the maximum duty, 3700 / 255 truncated.
    const auto percent = acc->doQueryFanSpeedV0({2, 0});
    EXPECT_EQ(percent.state, QZMP_OK);
    EXPECT_EQ(percent.value, 14u);
    ASSERT_EQ(p0.smcLog().size(), 1u);
    // A copy of the entry, so it doesn't depend on the log, which grows with the next query.
    const auto duty = p0.smcLog()[0];
    EXPECT_EQ(duty.id, 87);
    EXPECT_EQ(get32(duty.payload, 0), 0xFFFFFFFFu);
    EXPECT_EQ(get32(duty.payload, 4), 2u);
    EXPECT_EQ(get32(duty.payload, 8), 0xFFFFFFFFu);
    EXPECT_EQ(get32(duty.payload, 12), 0xFFFFFFFFu);
    // Kind 1: revolutions per minute.
    const auto rpm = acc->doQueryFanSpeedV0({1, 1});
    EXPECT_EQ(rpm.state, QZMP_OK);
    EXPECT_EQ(rpm.value, 2400u);
    ASSERT_EQ(p0.smcLog().size(), 2u);
    const auto speed = p0.smcLog()[1];
    EXPECT_EQ(speed.id, 81);
    EXPECT_EQ(get32(speed.payload, 0), 1u);
    EXPECT_EQ(get32(speed.payload, 4), 0xFFFFFFFFu);
    EXPECT_EQ(get32(speed.payload, 8), 0xFFFFFFFFu);
    // Any other kind: nothing is asked.
    const auto other = acc->doQueryFanSpeedV0({1, 2});
    EXPECT_EQ(other.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(p0.smcLog().size(), 2u);
    EXPECT_TRUE(errors().empty());
}

// The status is 0, yet a maximum of 0 must be caught before the division. It shares its check and
// its log line with a bad status, which is why the line prints both numbers.
TEST_F(SensorTest, FanDutyWithoutAMaximumIsNotDivided) {
    p0.smc(87, 4, [](Bytes &p) {
        put32(p, 0, 0);
        put32(p, 8, 37);
        put32(p, 12, 0);
    });
    auto acc = open(3);
    const auto r = acc->doQueryFanSpeedV0({0, 0});
    EXPECT_EQ(r.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "E queryFanSpeedPercentV0 >> getFanSpeedV0() status check fail, status =  0  maxDuty =  0 "});
}

// One sensor query on the controller: its command, and how it is called.
struct SensorCase {
    const char *what;
    // The controller command and its length in 32-bit words; both are needed to script it.
    uint8_t id, words;
    // Byte offset of the status in the reply. It differs by command: 0, 4 or 8.
    size_t statusAt;
    QzmpReturn onStatus;  // state when the controller's status is not 0
    const char *line;     // logged then; null: nothing
    std::function<QzmpReturn(qzmp::linux_::MiscKernelAccessorV0 &)> call;
};

// Runs each query twice on WB2 to keep two kinds of failure apart. A bad status gives the state in
// the table: clock, voltage and temperature report QZMP_FAILURE, the others QZMP_NOT_SUPPORTED. A
// failed mailbox gives QZMP_FAILURE throughout.
TEST_F(SensorTest, ControllerStatusAndMailboxFailuresByQuery) {
    using Acc = qzmp::linux_::MiscKernelAccessorV0;
    const SensorCase cases[] = {
        {"fan count", 67, 2, 0, QZMP_NOT_SUPPORTED, "E doQueryFanChnlCountV0 >> getFanCountV0() status check failed! ",
         [](Acc &a) { return a.doQueryFanChnlCountV0().state; }},
        {"fan rpm", 81, 3, 8, QZMP_NOT_SUPPORTED, "E queryFanRpmV0 >> getFanRpmV0() status check failed! ",
         [](Acc &a) {
             return a.doQueryFanSpeedV0({0, 1}).state;
         }},
        {"fan duty", 87, 4, 0, QZMP_NOT_SUPPORTED,
         "E queryFanSpeedPercentV0 >> getFanSpeedV0() status check fail, status =  9  maxDuty =  255 ",
         [](Acc &a) {
             return a.doQueryFanSpeedV0({0, 0}).state;
         }},
        {"power", 83, 3, 8, QZMP_NOT_SUPPORTED, "E doQueryPowerV0 >> getPowerUsageV0(): dm =  3  status check failed! ",
         [](Acc &a) { return a.doQueryPowerV0({3}).state; }},
        {"memory temperature", 23, 50, 0, QZMP_NOT_SUPPORTED, nullptr,
         [](Acc &a) { return a.doQueryMemoryTemperatureV0().state; }},
        {"clock", 71, 4, 4, QZMP_FAILURE, "E doQueryClockV0 >> clock type =  5  status check failure! ",
         [](Acc &a) { return a.doQueryClockV0({5}).state; }},
        {"voltage", 86, 3, 8, QZMP_FAILURE, "E queryVoltageV1 >> queryVoltageV1(): type =  2  status check failure! ",
         [](Acc &a) { return a.doQueryVoltageV0({2}).state; }},
        {"temperature", 80, 3, 8, QZMP_FAILURE,
         "E queryTemperV1 >> getGpuTemperatureV1(): type =  1 , status =  9  check failure! ",
         [](Acc &a) { return a.doQueryTemperV0({1}).state; }},
    };
    auto acc = open(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t at = c.statusAt;
        p0.smc(c.id, c.words, [at](Bytes &p) {
            // Only the fan duty query looks at this word as a maximum. With 255 here its check
            // fails on the status alone, and the number shows up in its log line.
            put32(p, 12, 255);  // the fan's maximum duty
            put32(p, at, 9);
        });
        EXPECT_EQ(c.call(*acc), c.onStatus);
        const auto e = errors();
        if (c.line)
            EXPECT_EQ(e, std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(e.empty());

        mailboxFails(c.id, c.words);
        EXPECT_EQ(c.call(*acc), QZMP_FAILURE);
        const auto m = errors();
        // On a transport error the query adds no line of its own, so the failure is not logged
        // twice.
        ASSERT_EQ(m.size(), 1u);  // the mailbox's own line only
        EXPECT_NE(m[0].find("E cmd >> cmd< "), std::string::npos);
    }
}

// The same word means different things by chip. Families 2 and 3 send float bits: 0x3F800000 is
// 1.0 as a voltage, and a temperature is in thousandths, 45500.0 becoming 45.5. Family 1 sends a
// plain integer, so 0x3F800000 reads as 1065353216 and 45 as 45.0. Families 0 and 4 are refused.
TEST_F(SensorTest, VoltageAndTemperatureReadingsByChip) {
    struct Case {
        uint32_t arch;
        uint32_t word;
        bool voltage;
        QzmpReturn state;
        float value;
    };
    const Case cases[] = {
        {3, 0x3F800000u, true, QZMP_OK, 1.0f},          {2, 0x3F800000u, true, QZMP_OK, 1.0f},
        {1, 0x3F800000u, true, QZMP_OK, 1065353216.0f}, {2, bitsOf(45500.0f), false, QZMP_OK, 45.5f},
        {3, bitsOf(45500.0f), false, QZMP_OK, 45.5f},   {1, 45, false, QZMP_OK, 45.0f},
        {4, 45, false, QZMP_NOT_SUPPORTED, 0.0f},       {0, 45, false, QZMP_NOT_SUPPORTED, 0.0f},
        {4, 45, true, QZMP_NOT_SUPPORTED, 0.0f},        {0, 45, true, QZMP_NOT_SUPPORTED, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "arch " << c.arch << (c.voltage ? " voltage" : " temperature"));
        // Emptied for each case, as the checks below count the commands of this case only.
        p0.clearLog();
        const uint32_t w = c.word;
        p0.smc(c.voltage ? 86 : 80, 3, [w](Bytes &p) {
            put32(p, 4, w);
            put32(p, 8, 0);
        });
        auto acc = open(c.arch);
        const auto r = c.voltage ? acc->doQueryVoltageV0({6}) : acc->doQueryTemperV0({6});
        EXPECT_EQ(r.state, c.state);
        EXPECT_FLOAT_EQ(r.value, c.value);
        if (c.state == QZMP_OK) {
            ASSERT_EQ(p0.smcLog().size(), 1u);
            EXPECT_EQ(get32(p0.smcLog()[0].payload, 0), 6u);
            EXPECT_EQ(get32(p0.smcLog()[0].payload, 4), 0u);
            EXPECT_EQ(get32(p0.smcLog()[0].payload, 8), 0u);
        } else {
            // An unsupported family is turned away before the mailbox is used.
            EXPECT_TRUE(p0.smcLog().empty());
        }
    }
}

// The reply is 50 words: the status, one word that is no reading, then groups of four readings, 16
// bytes each, from offset 8. Family 2 uses 8 groups and family 3 all 12. The last reading of
// family 3 is at 8 + 16 * 11 + 12 = 196, the final word of the 200 bytes.
TEST_F(SensorTest, MemoryTemperatureIsTheHottestOfTheChipsGroups) {
    struct Case {
        uint32_t arch;
        size_t hotAt;  // offset of the one hot reading
        QzmpReturn state;
        uint32_t value;
    };
    const Case cases[] = {
        {2, 8 + 16 * 7 + 12, QZMP_OK, 90},  // last reading of the eighth group
        {2, 8 + 16 * 8, QZMP_OK, 40},       // the ninth group does not count on WB1
        {3, 8 + 16 * 11 + 12, QZMP_OK, 90},
        {3, 0, QZMP_OK, 40},  // no hot reading
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "arch " << c.arch << " at " << c.hotAt);
        const size_t hot = c.hotAt;
        p0.smc(23, 50, [hot](Bytes &p) {
            put32(p, 0, 0);
            // As the largest 32-bit number it would win the maximum if the scan began one word
            // early.
            put32(p, 4, 0xFFFFFFFFu);  // not a reading
            for (size_t at = 8; at < 200; at += 4) put32(p, at, 40);
            // Offset 0 is the status, so 0 can stand for no hot reading.
            if (hot) put32(p, hot, 90);
        });
        auto acc = open(c.arch);
        const auto r = acc->doQueryMemoryTemperatureV0();
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value, c.value);
    }
    // With nothing but a status of 0 written, the maximum is 0 and still a valid result.
    p0.smc(23, 50, [](Bytes &p) { put32(p, 0, 0); });
    EXPECT_EQ(open(3)->doQueryMemoryTemperatureV0().value, 0u);

    p0.clearLog();
    for (uint32_t arch : {1u, 4u}) {
        const auto r = open(arch)->doQueryMemoryTemperatureV0();
        EXPECT_EQ(r.state, QZMP_NOT_SUPPORTED);
    }
    EXPECT_TRUE(p0.smcLog().empty());
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "E doQueryMemoryTemperatureV0 >> device arch  1  not support query memory temperature ",
                            "E doQueryMemoryTemperatureV0 >> device arch  4  not support query memory temperature "}));
}

TEST_F(SensorTest, ClockPowerAndTemperatureLimits) {
    p0.smc(71, 4, [](Bytes &p) {
        put32(p, 4, 0);
        // The callback sees the request, so adding its first word to the clock proves that type 5
        // was sent: 1500000000 + 5. The sum is read as 64 bits at offset 8.
        put64(p, 8, 1500000000ull + get32(p, 0));
    });
    p0.smc(83, 3, [](Bytes &p) {
        put32(p, 4, 215);
        put32(p, 8, 0);
    });
    p0.smc(88, 12, [](Bytes &p) {
        // This command carries no status, so a 7 in the first word must not turn the result into a
        // failure.
        put32(p, 0, 7);  // no status word: not looked at
        put32(p, 24, 95);
        put32(p, 28, 105);
    });
    auto acc = open(1);
    const auto clock = acc->doQueryClockV0({5});
    EXPECT_EQ(clock.state, QZMP_OK);
    EXPECT_EQ(clock.value, 1500000005ull);
    const auto power = acc->doQueryPowerV0({2});
    EXPECT_EQ(power.state, QZMP_OK);
    EXPECT_EQ(power.value, 215u);
    const auto limits = acc->doQueryTemperatureLimitInfoV0();
    ASSERT_EQ(limits.state, QZMP_OK);
    // The lower offset feeds thresholdType1 and the higher one thresholdType0, the reverse of
    // their numbering.
    EXPECT_EQ(limits.value.thresholdType1.value, 95u);
    EXPECT_EQ(limits.value.thresholdType0.value, 105u);
    EXPECT_EQ(limits.value.thresholdType0.state, QZMP_OK);
    const auto &l = p0.smcLog().back();
    ASSERT_EQ(l.words, 12);
    // Compares the whole 256-byte payload, so a stray value anywhere is caught; the only word set
    // is the 2 at offset 8.
    Bytes want(256, 0);
    put32(want, 8, 2);
    EXPECT_EQ(l.payload, want);

    mailboxFails(88, 12);
    const auto bad = acc->doQueryTemperatureLimitInfoV0();
    EXPECT_EQ(bad.state, QZMP_FAILURE);
    EXPECT_EQ(bad.value.thresholdType1.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(bad.value.thresholdType0.state, QZMP_NOT_SUPPORTED);
}

}  // namespace
