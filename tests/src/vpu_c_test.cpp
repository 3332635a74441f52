// The Vpu functions of the C interface over a scripted video feature: the
// argument checks, a component that is gone, and how each result reaches the
// caller's variables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "include/qzml.h"
#include "src/handles.h"
#include "tests/src/vpu_fakes.h"
#include "tests/support/log_capture.h"

namespace vputest {
namespace {

// Marks an array entry that stands for no session: the tail past the last session the cores can
// hold, or the whole array after a failed query. It is distinct from 0, which means the session
// exists but is not active.
constexpr unsigned kNone = 0xFFFFFFFFu;
// Equals four bytes of 0xA5, so a 32-bit field of a record filled by memset with 0xA5 can be
// compared with it directly to show that a call left it alone.
constexpr unsigned kUntouched = 0xA5A5A5A5u;

// Registers the device's first Vpu component under the current era and returns its handle. The rig
// must already hold a device with such a component, as front() needs at least one. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value, so a failure here lets
// the caller run on.
QzmlVpu *handleOf(Rig &rig) {
    QzmlVpu *handle = nullptr;
    EXPECT_EQ(
        qzml::vpuHandleRegistry().getOrCreate(rig.device->components<qzml::Vpu>().front(), qzml::handleEra(), &handle),
        QZML_SUCCESS);
    return handle;
}

// Two decoder cores of 32 sessions with sessions 0, 5 and 33 active, and one
// encoder core of 2 sessions with session 1 active.
struct Engine {
    // Scripts the answers first, then builds the rig, and takes the handle last because handleOf
    // reads the rig's device. The session lists hold slots within each core: slot 1 of the second
    // decoder core is session 32 + 1 = 33.
    Engine() {
        rig.specs({core(0, 1, 32, 1100), core(0, 2, 32, 770), core(1, 1, 2, 1300)});
        rig.utilization({20.0f, 60.0f, 50.0f});
        rig.clocks({600, 500, 1250});
        rig.sessions({{0, 5}, {1}, {1}});
        // Echoes the requested core and slot back as the first two metrics, so a test can see from
        // the result how a session number was translated.
        FEAT_ON(*rig.port, QueryVpuSsMetricsCmd, [](const QueryVpuSsMetricsParam &p) {
            VpuSsMetrics m;
            m.ownerId = Sv<uint32_t>::ok(p.coreIndex);
            m.metric1 = Sv<uint32_t>::ok(p.instanceIndex);
            m.metric2 = Sv<uint32_t>::ok(4242);
            m.metric3 = m.metric4 = m.metric5 = Sv<uint32_t>::ok(0);
            m.codecFormat = Sv<VpuCodecFormat>::ok(static_cast<VpuCodecFormat>(3));
            return Sv<VpuSsMetrics>::ok(m);
        });
        rig.build();
        vpu = handleOf(rig);
    }
    Rig rig;
    QzmlVpu *vpu = nullptr;
};

TEST(VpuC, NullPointersGive3AndACountOf0Gives6) {
    Engine e;
    unsigned a = kUntouched, b = kUntouched, states[2] = {kUntouched, kUntouched};
    QzmlVpuUtilization util;
    QzmlVpuSessionMetrics metrics;
    // All the calls run while this table is being initialized, before the loop looks at any code.
    // The variables checked at the end have therefore been through every call in it. The row with
    // no array and count 0 fixes the precedence: the null pointer is reported, not the size.
    const struct {
        const char *what;
        QzmlReturn code;
    } cases[] = {
        {"utilization, no handle", qzmlVpuGetUtilization(nullptr, &util)},
        {"utilization, no record", qzmlVpuGetUtilization(e.vpu, nullptr)},
        {"clock, no handle", qzmlVpuGetClock(nullptr, &a)},
        {"clock, no output", qzmlVpuGetClock(e.vpu, nullptr)},
        {"max clock, no handle", qzmlVpuGetMaxClock(nullptr, &a)},
        {"max clock, no output", qzmlVpuGetMaxClock(e.vpu, nullptr)},
        {"capacity, no handle", qzmlVpuGetCodecCapacity(nullptr, &a, &b)},
        {"capacity, no encode output", qzmlVpuGetCodecCapacity(e.vpu, nullptr, &b)},
        {"capacity, no decode output", qzmlVpuGetCodecCapacity(e.vpu, &a, nullptr)},
        {"encoder states, no handle", qzmlVpuGetEncoderSessionStates(nullptr, states, 2)},
        {"encoder states, no array", qzmlVpuGetEncoderSessionStates(e.vpu, nullptr, 2)},
        {"encoder states, no array and count 0", qzmlVpuGetEncoderSessionStates(e.vpu, nullptr, 0)},
        {"decoder states, no handle", qzmlVpuGetDecoderSessionStates(nullptr, states, 2)},
        {"decoder states, no array", qzmlVpuGetDecoderSessionStates(e.vpu, nullptr, 2)},
        {"encoder metrics, no handle", qzmlVpuGetEncoderSessionMetrics(nullptr, 0, &metrics)},
        {"encoder metrics, no record", qzmlVpuGetEncoderSessionMetrics(e.vpu, 0, nullptr)},
        {"decoder metrics, no handle", qzmlVpuGetDecoderSessionMetrics(nullptr, 0, &metrics)},
        {"decoder metrics, no record", qzmlVpuGetDecoderSessionMetrics(e.vpu, 0, nullptr)},
    };
    for (const auto &c : cases) EXPECT_EQ(c.code, QZML_ERROR_INVALID_ARGUMENT) << c.what;
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(e.vpu, states, 0), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlVpuGetDecoderSessionStates(e.vpu, states, 0), QZML_ERROR_INSUFFICIENT_SIZE);
    // The two capacity rows pass one good pointer beside a null one, so this also shows that
    // neither output is written unless both pointers are given.
    EXPECT_EQ(a, kUntouched);
    EXPECT_EQ(b, kUntouched);
    EXPECT_EQ(states[0], kUntouched);
    EXPECT_EQ(states[1], kUntouched);
}

TEST(VpuC, AComponentThatIsGoneGives999AndWritesNothing) {
    Engine e;
    // Drops the rig's device while the handle pointer stays in use. The handle does not keep its
    // component alive, and the assertion that follows confirms that before the calls rely on it.
    e.rig.device.reset();
    ASSERT_EQ(qzml::resolve(e.vpu), nullptr);
    unsigned a = kUntouched, b = kUntouched, states[3] = {kUntouched, kUntouched, kUntouched};
    QzmlVpuUtilization util;
    std::memset(&util, 0xA5, sizeof util);
    QzmlVpuSessionMetrics metrics;
    std::memset(&metrics, 0xA5, sizeof metrics);
    EXPECT_EQ(qzmlVpuGetUtilization(e.vpu, &util), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlVpuGetClock(e.vpu, &a), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlVpuGetMaxClock(e.vpu, &a), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlVpuGetCodecCapacity(e.vpu, &a, &b), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(e.vpu, states, 3), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlVpuGetDecoderSessionStates(e.vpu, states, 3), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlVpuGetEncoderSessionMetrics(e.vpu, 0, &metrics), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlVpuGetDecoderSessionMetrics(e.vpu, 0, &metrics), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(a, kUntouched);
    EXPECT_EQ(b, kUntouched);
    // Outputs stay as they were here, whereas a query that fails on a live component overwrites
    // them with zeros or kNone, as the later tests show.
    for (unsigned s : states) EXPECT_EQ(s, kUntouched);
    EXPECT_EQ(util.utilization, kUntouched);
    EXPECT_EQ(metrics.sessionId, kUntouched);
}

TEST(VpuC, ValuesAndRecordsReachTheCaller) {
    Engine e;
    QzmlVpuUtilization util;
    std::memset(&util, 0xA5, sizeof util);
    EXPECT_EQ(qzmlVpuGetUtilization(e.vpu, &util), QZML_SUCCESS);
    // The thread counts are the second argument of core(): 1 + 2 + 1 = 4. The loads add up to 20 +
    // 60 + 50 = 130, and 130 / 4 = 32.5 is cut to 32.
    EXPECT_EQ(util.utilization, 32u);  // 130 over 4 threads
    // The record was filled with 0xA5, so zeros here mean that the call writes the reserved fields
    // too.
    EXPECT_EQ(util.rsvd0, 0u);
    EXPECT_EQ(util.encoderUtilization, 50u);
    // Only the decoder cores count: (20 + 60) / 3 threads = 26.67, cut to 26, not rounded to 27.
    EXPECT_EQ(util.decoderUtilization, 26u);
    EXPECT_EQ(util.rsvd1[0] | util.rsvd1[1], 0u);

    unsigned clock = 0, maxClock = 0, encode = 0, decode = 0;
    EXPECT_EQ(qzmlVpuGetClock(e.vpu, &clock), QZML_SUCCESS);
    // The largest of the scripted clocks 600, 500 and 1250; the maximum below is likewise the
    // largest of 1100, 770 and 1300. Neither is a sum or an average.
    EXPECT_EQ(clock, 1250u);
    EXPECT_EQ(qzmlVpuGetMaxClock(e.vpu, &maxClock), QZML_SUCCESS);
    EXPECT_EQ(maxClock, 1300u);
    EXPECT_EQ(qzmlVpuGetCodecCapacity(e.vpu, &encode, &decode), QZML_SUCCESS);
    EXPECT_EQ(encode, 2u);
    // Capacity adds up over the cores of one kind: 32 + 32 decoder sessions, against the single
    // encoder core's 2.
    EXPECT_EQ(decode, 64u);

    QzmlVpuSessionMetrics metrics;
    std::memset(&metrics, 0xA5, sizeof metrics);
    // Decoder sessions are numbered across cores. The first core holds 0 to 31, so session 40
    // falls on core 1 at slot 40 - 32 = 8, while the record keeps the caller's number 40.
    EXPECT_EQ(qzmlVpuGetDecoderSessionMetrics(e.vpu, 40, &metrics), QZML_SUCCESS);
    EXPECT_EQ(metrics.sessionId, 40u);
    EXPECT_EQ(metrics.metric[0], 1u);  // the core the session is on
    EXPECT_EQ(metrics.metric[1], 8u);  // its slot there
    EXPECT_EQ(metrics.metric[2], 4242u);
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(metrics.metric[i], 0u) << i;
    EXPECT_EQ(metrics.codecFormat, 3u);
    EXPECT_EQ(metrics.rsvd[0] | metrics.rsvd[1] | metrics.rsvd[2] | metrics.rsvd[3], 0u);

    // A session that no core holds: the record is written as zeros.
    std::memset(&metrics, 0xA5, sizeof metrics);
    // The encoder core holds 2 sessions, numbered 0 and 1, so 2 is the first number out of range.
    EXPECT_EQ(qzmlVpuGetEncoderSessionMetrics(e.vpu, 2, &metrics), QZML_ERROR_INVALID_ARGUMENT);
    const QzmlVpuSessionMetrics zero{};
    EXPECT_EQ(std::memcmp(&metrics, &zero, sizeof zero), 0);
}

TEST(VpuC, SessionStatesFillTheCallersArray) {
    Engine e;
    struct Case {
        unsigned count;
        std::vector<unsigned> expected;
    };
    std::vector<unsigned> all(64, 0);
    all[0] = all[5] = all[33] = 1;
    std::vector<unsigned> padded = all;
    // The cores hold 64 sessions, so an array of 70 ends in 6 entries of kNone.
    padded.insert(padded.end(), 6, kNone);
    // Covers an array longer than, shorter than and exactly as long as the 64 sessions. A short
    // array is not an error: it receives the first entries, here sessions 0 to 9 with 0 and 5
    // active.
    const Case cases[] = {
        {70, padded},
        {10, std::vector<unsigned>(all.begin(), all.begin() + 10)},
        {64, all},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        // One element more than the count passed to the call serves as a guard: it must still hold
        // kUntouched afterwards, or the call wrote past the end.
        std::vector<unsigned> states(c.count + 1, kUntouched);
        EXPECT_EQ(qzmlVpuGetDecoderSessionStates(e.vpu, states.data(), c.count), QZML_SUCCESS);
        EXPECT_EQ(std::vector<unsigned>(states.begin(), states.begin() + c.count), c.expected);
        EXPECT_EQ(states[c.count], kUntouched);
    }
    std::vector<unsigned> states(4, kUntouched);
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(e.vpu, states.data(), 4), QZML_SUCCESS);
    // Session 0 exists but is idle, session 1 is active, and the last two entries lie beyond the
    // encoder's 2 sessions.
    EXPECT_EQ(states, (std::vector<unsigned>{0, 1, kNone, kNone}));
}

TEST(VpuC, AFailedStateQueryFillsTheArrayWithNoSession) {
    Rig rig;
    rig.specs({core(1, 1, 32)});
    // The query itself fails with a timeout and carries no data. The code has to reach the caller
    // as QZML_ERROR_TIMEOUT, and the starting values 1, 2, 3 must all be replaced.
    FEAT_ALWAYS(*rig.port, QueryVpuSessionStatesCmd,
                Sv<std::vector<std::vector<Sv<VpuSsInstState>>>>(QZMP_TIMEOUT, {}));
    rig.build();
    QzmlVpu *vpu = handleOf(rig);
    unsigned states[3] = {1, 2, 3};
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(vpu, states, 3), QZML_ERROR_TIMEOUT);
    for (unsigned s : states) EXPECT_EQ(s, kNone);
}

TEST(VpuC, WithoutTheFeatureEveryFunctionAnswers4) {
    qztest::LogCapture log;
    Rig rig;
    rig.specs({core(1, 1, 32)});
    // Builds the device without the video feature. The component still exists and its handle
    // resolves, so the calls get as far as the query and clear their outputs, unlike those on a
    // component that is gone.
    rig.build(false);
    QzmlVpu *vpu = handleOf(rig);

    QzmlVpuUtilization util;
    std::memset(&util, 0xA5, sizeof util);
    EXPECT_EQ(qzmlVpuGetUtilization(vpu, &util), QZML_ERROR_NOT_SUPPORTED);
    const QzmlVpuUtilization zero{};
    EXPECT_EQ(std::memcmp(&util, &zero, sizeof zero), 0);

    unsigned clock = kUntouched;
    EXPECT_EQ(qzmlVpuGetClock(vpu, &clock), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clock, 0u);
    clock = kUntouched;
    EXPECT_EQ(qzmlVpuGetMaxClock(vpu, &clock), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clock, 0u);

    // The decode capacity is not asked after a failed encode answer.
    unsigned encode = kUntouched, decode = kUntouched;
    EXPECT_EQ(qzmlVpuGetCodecCapacity(vpu, &encode, &decode), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(encode, 0u);
    EXPECT_EQ(decode, kUntouched);

    unsigned states[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(vpu, states, 5), QZML_ERROR_NOT_SUPPORTED);
    // A caller that ignores the return code sees no sessions at all, not five idle ones.
    for (unsigned s : states) EXPECT_EQ(s, kNone);

    QzmlVpuSessionMetrics metrics;
    std::memset(&metrics, 0xA5, sizeof metrics);
    EXPECT_EQ(qzmlVpuGetDecoderSessionMetrics(vpu, 0, &metrics), QZML_ERROR_NOT_SUPPORTED);
    const QzmlVpuSessionMetrics zeroMetrics{};
    EXPECT_EQ(std::memcmp(&metrics, &zeroMetrics, sizeof zeroMetrics), 0);
    // One message for each of the six calls above: utilization, clock, max clock, capacity,
    // encoder states and decoder metrics. Capacity adds just one because it stops after the encode
    // answer.
    EXPECT_EQ(log.count("Feat not supported !"), 6u);
}

}  // namespace
}  // namespace vputest
