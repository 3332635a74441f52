// The event feature: what it keeps of the event reports it read.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/core_model.h"
#include "platform/fol/objects/event_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace {

using qzmp::EventReportInfo;

// Gives each test a scripted port and a core model over it. A test calls makeModel first, because
// answer writes to the port that makeModel creates, and then builds the feature itself.
class EventFeature : public ::testing::Test {
protected:
    // Shared with the model, so a test can change the script between two reads and still look at
    // the calls afterwards.
    std::shared_ptr<feattest::ScriptedPort> port;
    std::shared_ptr<qzmp::CoreModel> model;

    void makeModel(qzmp::DevType type) {
        qzmp::DevCuid cuid;
        cuid.type = type;
        port = std::make_shared<feattest::ScriptedPort>(cuid);
        // A lambda cannot capture a member by name, so a local copy is taken. Through it the
        // model's port factory shares ownership of the port and does not depend on the fixture.
        auto p = port;
        model = std::make_shared<qzmp::CoreModel>(cuid, [p](const qzmp::DevCuid &) { return p; });
        // A fatal assertion returns only from this helper, which must therefore return void; the
        // calling test would still go on.
        ASSERT_EQ(model->init().state, qzmp::QZMP_OK);
    }
    // Builds one report per given number and scripts the list as the answer to the reads that
    // follow. For {1, 0, 2} value1 is 1, 0, 2 and value4 is 1, 2, 3, so even the report with a
    // zero first field has a nonzero value4.
    void answer(qzmp::QzmpReturn state, std::vector<uint32_t> firstFields) {
        std::vector<EventReportInfo> list;
        uint64_t key = 0;
        for (uint32_t v : firstFields) {
            EventReportInfo info;
            info.value1.set(v);
            info.value4.set(++key);
            list.push_back(info);
        }
        port->always<qzmp::QueryEventReportsCmd>("QueryEventReportsCmd",
                                                 qzmp::Sv<std::vector<EventReportInfo>>(state, list));
    }
    static std::vector<uint32_t> firsts(const qzmp::Sv<std::vector<EventReportInfo>> &sv) {
        std::vector<uint32_t> out;
        for (const auto &r : sv.value) out.push_back(r.value1.value);
        return out;
    }
};

TEST_F(EventFeature, KeepsTheLastReadsNonZeroReportsUnderItsKey) {
    makeModel(qzmp::DEV_TYPE_PHY);
    qzmp::EventFeatObj feat(model);
    // Before the first successful read the two keys are refused in different ways: ~0 as not
    // supported, another key as an invalid argument.
    EXPECT_EQ(feat.getEventReports(~0ull).state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(feat.getEventReports(7).state, qzmp::QZMP_INVALID_ARGUMENT);

    answer(qzmp::QZMP_OK, {1, 0, 2});
    // Of the three reports the one with value1 0 is dropped, and the read returns the number kept,
    // not the number received.
    EXPECT_EQ(feat.readEventReports(7).value, 2u);
    // A second read of the same file replaces what the first kept.
    const auto twice = feat.readEventReports(7);
    EXPECT_EQ(twice.state, qzmp::QZMP_OK);
    // Still 2 and not 4: reading again does not append.
    EXPECT_EQ(twice.value, 2u);
    const auto kept = feat.getEventReports(7);
    EXPECT_EQ(kept.state, qzmp::QZMP_OK);
    EXPECT_EQ(firsts(kept), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(feat.getEventReports(8).state, qzmp::QZMP_INVALID_ARGUMENT);

    // A failed read changes neither the reports nor the key.
    answer(qzmp::QZMP_FILE_READ_FAILED, {});
    const auto failed = feat.readEventReports(9);
    EXPECT_EQ(failed.state, qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_EQ(failed.value, 0u);
    EXPECT_EQ(firsts(feat.getEventReports(7)), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(feat.getEventReports(9).state, qzmp::QZMP_INVALID_ARGUMENT);

    // A new file under a new key: only its reports, only under that key.
    answer(qzmp::QZMP_OK, {3, 4, 0, 5});
    // Four reports come in and the zero in the middle goes, which leaves 3 in their original
    // order.
    EXPECT_EQ(feat.readEventReports(8).value, 3u);
    EXPECT_EQ(feat.getEventReports(7).state, qzmp::QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(firsts(feat.getEventReports(8)), (std::vector<uint32_t>{3, 4, 5}));

    // Key 0 keeps nothing: the earlier reports go, and from then on only
    // key 0 is answered, with an empty list.
    answer(qzmp::QZMP_OK, {5});
    const auto zero = feat.readEventReports(0);
    EXPECT_EQ(zero.state, qzmp::QZMP_OK);
    // The scripted report has the nonzero value 5, so it is the key and not the filter that makes
    // the count 0.
    EXPECT_EQ(zero.value, 0u);
    EXPECT_EQ(feat.getEventReports(8).state, qzmp::QZMP_INVALID_ARGUMENT);
    const auto keyZero = feat.getEventReports(0);
    EXPECT_EQ(keyZero.state, qzmp::QZMP_OK);
    EXPECT_TRUE(keyZero.value.empty());
}

TEST_F(EventFeature, ADeviceThatIsNotAPhysicalGpuReadsNothing) {
    makeModel(qzmp::DEV_TYPE_MPCI);
    // A successful answer is in place, so the refusal can only follow from the device type.
    answer(qzmp::QZMP_OK, {1});
    qzmp::EventFeatObj feat(model);
    const auto read = feat.readEventReports(7);
    EXPECT_EQ(read.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(read.value, 0u);
    // The refused read leaves the feature answering as it does before a first read.
    EXPECT_EQ(feat.getEventReports(~0ull).state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(port->calls.empty());
}

}  // namespace
