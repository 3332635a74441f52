// The two MPC record converters of the API layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cml/common/mkis/mkis_records.h"
#include "src/device.h"
#include "tests/support/log_capture.h"

namespace {

using namespace qzmp;

// Every member is set to a good value, so a test can spoil one and know that the failure comes
// from it.
MpcProfile profile() {
    MpcProfile p;
    p.id.set(5);
    p.coreCount.set(3);
    p.memorySizeMB.set(8192);
    p.name.set("quarter");
    return p;
}

MpcConfiguration configuration(std::vector<uint32_t> ids) {
    MpcConfiguration c;
    c.id.set(2);
    c.name.set("split");
    c.profileIds.set(std::move(ids));
    return c;
}

// Compares raw bytes, padding included, so the reference is cleared with memset, which covers the
// padding too. It suits plain records only.
template <typename R>
bool allZero(const R &r) {
    R zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&r, &zero, sizeof r) == 0;
}

TEST(MpcConvertTest, ProfileFieldsAndNameCut) {
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    auto p = profile();
    QzmlMpcProfile out = qzml::toQzmlMpcProf(p, &code);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(out.id, 5u);
    EXPECT_EQ(out.coreCount, 3u);
    EXPECT_EQ(out.memorySizeMB, 8192u);
    EXPECT_STREQ(out.name, "quarter");

    // Of the 40 characters 31 are kept, followed by the terminator. The cut is not an error: the
    // code stays success.
    p.name.set(std::string(40, 'x'));
    out = qzml::toQzmlMpcProf(p, &code);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(std::string(out.name), std::string(31, 'x'));
}

TEST(MpcConvertTest, FailedProfileMemberGivesAZeroRecordAndItsCode) {
    qztest::LogCapture log;
    struct Case {
        const char *what;
        void (*spoil)(MpcProfile &);
        QzmlReturn code;
    };
    const Case cases[] = {
        {"id", [](MpcProfile &p) { p.id.state = QZMP_NOT_SUPPORTED; }, QZML_ERROR_NOT_SUPPORTED},
        {"cores", [](MpcProfile &p) { p.coreCount.state = QZMP_INVALID_ARGUMENT; }, QZML_ERROR_INVALID_ARGUMENT},
        {"memory", [](MpcProfile &p) { p.memorySizeMB.state = QZMP_NOT_FOUND; }, QZML_ERROR_NOT_FOUND},
        {"name", [](MpcProfile &p) { p.name.state = QZMP_FAILURE; }, QZML_ERROR_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = profile();
        c.spoil(p);
        // Starts as success, so each expected error must really have been written by the
        // converter.
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_TRUE(allZero(qzml::toQzmlMpcProf(p, &code)));
        EXPECT_EQ(code, c.code);
    }
    // All four conversions fail, but the text holds the state's number, so just one of them
    // matches.
    EXPECT_EQ(log.count("toQzmlMpcProf >> Mv error, state =  1 "), 1u);
}

TEST(MpcConvertTest, ConfigurationProfileIdsArePaddedOrCut) {
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    QzmlMpcConfiguration out = qzml::toQzmlMpcConf(configuration({4, 5, 6}), &code);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(out.id, 2u);
    EXPECT_STREQ(out.name, "split");
    // Unused places hold -1 and not 0, so they can't be taken for a profile id.
    const int32_t three[16] = {4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_TRUE(std::equal(std::begin(three), std::end(three), out.profileId));

    std::vector<uint32_t> twenty;
    for (uint32_t i = 0; i < 20; ++i) twenty.push_back(100 + i);
    out = qzml::toQzmlMpcConf(configuration(twenty), &code);
    EXPECT_EQ(code, QZML_SUCCESS);
    // Twenty ids, 100 to 119, go in; the first 16, up to 115, are kept. The zero reserved words
    // show that the four dropped ids were not written there.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out.profileId[i], 100 + i);
    EXPECT_TRUE(std::all_of(std::begin(out.rsvd), std::end(out.rsvd), [](uint32_t v) { return v == 0; }));
}

TEST(MpcConvertTest, FailedConfigurationMemberGivesAZeroRecordAndItsCode) {
    for (int member = 0; member < 3; ++member) {
        SCOPED_TRACE(member);
        // A fresh record in each round: member 0 spoils the id, 1 the name and 2 the profile ids,
        // while the others stay good.
        auto c = configuration({1});
        (member == 0 ? c.id.state : member == 1 ? c.name.state : c.profileIds.state) = QZMP_NOT_SUPPORTED;
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_TRUE(allZero(qzml::toQzmlMpcConf(c, &code)));
        EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    }
}

}  // namespace
