// Layout of the C interface records as the C and the C++ compiler see them.
#include "qzml.h"

#include "tests/include/header_cxx98.h"
#include "tests/include/layout_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// A record's own row has an empty field name and 0 for both offsets, so the shared offset check
// passes by construction and the size is what such a row tests.
#define QZ_RECORD(T, n) {#T, "", 0, (n), 0, sizeof(T)},
// sizeof(T::f) measures a member without an object, which C++ allows; the wanted numbers come from
// layout.def and the measured ones from the compiler.
#define QZ_FIELD(T, f, off, n) {#T, #f, (off), (n), offsetof(T, f), sizeof(T::f)},
const QzLayoutEntry kLayoutCxx[] = {
#include "tests/include/layout.def"
};
#undef QZ_RECORD
#undef QZ_FIELD
constexpr size_t kLayoutCxxCount = sizeof kLayoutCxx / sizeof kLayoutCxx[0];

// The parameter is a row index that serves both tables. That works because the C and the C++ table
// expand the same layout.def, so equal indexes mean equal rows.
class HeaderLayout : public ::testing::TestWithParam<size_t> {};

TEST_P(HeaderLayout, MatchesTheInterfaceInCAndCxx) {
    const QzLayoutEntry &cxx = kLayoutCxx[GetParam()];
    EXPECT_EQ(cxx.offset, cxx.wantedOffset) << "offset in C++";
    EXPECT_EQ(cxx.size, cxx.wantedSize) << "size in C++";

    // The counts must agree before the C table is indexed: the assertion leaves the test, so a
    // shorter C table is not read past its end.
    ASSERT_EQ(qzHeaderLayoutCCount, kLayoutCxxCount);
    const QzLayoutEntry &c = qzHeaderLayoutC[GetParam()];
    // The names are compared as strings, since each translation unit has its own literals. A
    // mismatch stops the test, because the measures of two different rows say nothing about each
    // other.
    ASSERT_STREQ(c.record, cxx.record);
    ASSERT_STREQ(c.field, cxx.field);
    // The C measures are held against the wanted numbers and not against the C++ ones, so a
    // failure tells which of the two compilers departs from the table.
    EXPECT_EQ(c.offset, cxx.wantedOffset) << "offset in C";
    EXPECT_EQ(c.size, cxx.wantedSize) << "size in C";
}

// Builds the suffix of the test name from the row. Record R with field f gives "R_f", and the
// record's own row, whose field text is empty, gives plain "R"; the names must differ, as gtest
// refuses duplicates.
std::string layoutName(const ::testing::TestParamInfo<size_t> &info) {
    const QzLayoutEntry &e = kLayoutCxx[info.param];
    std::string name = e.record;
    if (*e.field != '\0') {
        name += "_";
        name += e.field;
    }
    return name;
}

// Range leaves out its end, so the indexes run from 0 to kLayoutCxxCount - 1.
INSTANTIATE_TEST_SUITE_P(Records, HeaderLayout, ::testing::Range<size_t>(0, kLayoutCxxCount), layoutName);

// The property word: each field sits at its bits of the little-endian word,
// whichever compiler lays out the bit fields.
TEST(HeaderPropertyWord, FieldsSitAtTheirBits) {
    std::vector<QzBitEntry> cxx;
// Clearing the whole record first leaves the field's bits as the one source of ones in the word. A
// field of width 3 that starts at bit 4 should read ((1 << 3) - 1) << 4 = 0x70. The wanted mask is
// computed in 64 bits so that fields above bit 31 keep their place, while the value assigned is an
// unsigned int, so a width must stay below 32.
#define QZ_BIT(f, first, width) \
    { \
        QzmlDeviceProperty p; \
        std::memset(&p, 0, sizeof p); \
        p.bits.f = (1u << (width)) - 1u; \
        uint64_t word; \
        std::memcpy(&word, &p, sizeof word); \
        cxx.push_back({#f, ((uint64_t{1} << (width)) - 1u) << (first), word}); \
    }
#include "tests/include/property_bits.def"
#undef QZ_BIT

    // The C side writes no more than the given capacity but returns its full field count, so a
    // difference in the number of fields shows in the next assertion without a write past the
    // vector.
    std::vector<QzBitEntry> c(cxx.size());
    ASSERT_EQ(qzHeaderPropertyBitsC(c.data(), c.size()), cxx.size());
    for (size_t i = 0; i < cxx.size(); ++i) {
        SCOPED_TRACE(cxx[i].field);
        // Both values are compared with the mask computed here; the C side's own wanted member
        // takes no part.
        EXPECT_EQ(cxx[i].value, cxx[i].wanted) << "C++";
        EXPECT_STREQ(c[i].field, cxx[i].field);
        EXPECT_EQ(c[i].value, cxx[i].wanted) << "C";
    }
}

TEST(HeaderPropertyWord, LowByteOfAnMpcParent) {
    // MPC capable and MPC parent: the low byte reads 0x30.
    QzmlDeviceProperty p;
    std::memset(&p, 0, sizeof p);
    // 0x30 is 0x10 + 0x20, so the two fields set to 1 supply bits 4 and 5 between them. The
    // comparison takes the whole word, so a stray bit anywhere else fails too.
    p.bits.mpcCapable = 1;
    p.bits.mpcRole = 1;
    uint64_t word;
    std::memcpy(&word, &p, sizeof word);
    EXPECT_EQ(word, 0x30u);
}

// Numbers that cross the interface as plain values.
TEST(HeaderConstants, HaveTheirInterfaceValues) {
    // Both numbers are widened to unsigned long long so that constants of different types fit one
    // table. The width matters for 0xFFFFFFFF: a constant defined as a signed -1 would not match
    // it.
    struct Case {
        const char *name;
        unsigned long long value;
        unsigned long long wanted;
    };
    const Case cases[] = {
        {"QZML_TOPOLOGY_BOARD", QZML_TOPOLOGY_BOARD, 0},
        {"QZML_TOPOLOGY_SINGLE", QZML_TOPOLOGY_SINGLE, 1},
        {"QZML_TOPOLOGY_MULTIPLE", QZML_TOPOLOGY_MULTIPLE, 2},
        {"QZML_TOPOLOGY_HOSTBRIDGE", QZML_TOPOLOGY_HOSTBRIDGE, 3},
        {"QZML_TOPOLOGY_NONE", QZML_TOPOLOGY_NONE, 4},
        {"QZML_TOPOLOGY_NUMA", QZML_TOPOLOGY_NUMA, 5},
        {"QZML_MPC_MODE_OFF", QZML_MPC_MODE_OFF, 0},
        {"QZML_MPC_MODE_ON", QZML_MPC_MODE_ON, 1},
        {"QZML_ECC_MODE_OFF", QZML_ECC_MODE_OFF, 0},
        {"QZML_ECC_MODE_ON", QZML_ECC_MODE_ON, 1},
        {"QZML_QZLINK_STATE_DOWN", QZML_QZLINK_STATE_DOWN, 0},
        {"QZML_BRAND_QZ", QZML_BRAND_QZ, 0},
        {"QZML_EVENT_TYPE_XID", QZML_EVENT_TYPE_XID, 1},
        {"QZML_VPU_SESSION_NONE", QZML_VPU_SESSION_NONE, 0xFFFFFFFFu},
        {"QZML_PFM_METRICS_MAX", QZML_PFM_METRICS_MAX, 98},
        {"QZML_PFM_METRIC_WAVE_OCCUPANCY", QZML_PFM_METRIC_WAVE_OCCUPANCY, 3},
        {"QZML_PFM_METRIC_ALU_ACTIVE", QZML_PFM_METRIC_ALU_ACTIVE, 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value, c.wanted) << c.name;
    }
}

// Prototypes whose argument order or types differ from their neighbours'; in
// C++ every function of the interface is noexcept, but the cancellation point.
template <typename G>
struct Noexcept;
// Takes a plain function type apart and puts it together again with noexcept. Since C++17 noexcept
// is part of the function type, so is_same tells the two apart. The primary template has no
// definition, so anything but a function type fails to compile.
template <typename R, typename... A>
struct Noexcept<R(A...)> {
    using type = R(A...) noexcept;
};
// F is the declared type as decltype gives it, and G is the expected signature written without
// noexcept, which is added here.
template <typename F, typename G>
constexpr bool kSame = std::is_same_v<F, typename Noexcept<G>::type>;

// The index comes before the buffer here, and no buffer length is passed; the UUID and name
// getters below take the buffer first and then its length.
static_assert(kSame<decltype(qzmlDeviceGetSerialNumber), QzmlReturn(QzmlDevice *, unsigned int, char *)>);
static_assert(kSame<decltype(qzmlMemoryGetVendor), QzmlReturn(QzmlMemory *, unsigned int, char *)>);
static_assert(kSame<decltype(qzmlDeviceGetUUID), QzmlReturn(QzmlDevice *, char *, int)>);
static_assert(kSame<decltype(qzmlDeviceGetName), QzmlReturn(QzmlDevice *, char *, int)>);
static_assert(kSame<decltype(qzmlDeviceGetAdapterName), QzmlReturn(QzmlDevice *, wchar_t *, int)>);
// The length is unsigned here but a plain int in qzmlDeviceGetUUID, a difference that calls would
// hide through implicit conversion.
static_assert(kSame<decltype(qzmlDeviceGetPhyDeviceUuid), QzmlReturn(QzmlDevice *, char *, unsigned int)>);
static_assert(
    kSame<decltype(qzmlDeviceGetMemoryAffinityStringWithinNode), QzmlReturn(QzmlDevice *, unsigned int, char *)>);
static_assert(
    kSame<decltype(qzmlDeviceGetCpuAffinityWithinNode), QzmlReturn(QzmlDevice *, unsigned int, unsigned long long *)>);
static_assert(kSame<decltype(qzmlDeviceGetSupportedVirtTypes), QzmlReturn(QzmlDevice *, QzmlVirtType *, unsigned int)>);
static_assert(
    kSame<decltype(qzmlDeviceGetSupportedMpcProfiles), QzmlReturn(QzmlDevice *, unsigned int, QzmlMpcProfile *)>);
static_assert(
    kSame<decltype(qzmlDeviceGetActiveVirtDeviceUuids), QzmlReturn(QzmlDevice *, char *, unsigned int, unsigned int)>);
static_assert(
    kSame<decltype(qzmlDeviceGetPciNicDeviceSbdf), QzmlReturn(QzmlDevice *, unsigned int, unsigned int, char *)>);
static_assert(kSame<decltype(qzmlVpuGetEncoderSessionStates), QzmlReturn(QzmlVpu *, unsigned int *, unsigned int)>);
static_assert(kSame<decltype(qzmlDeviceGetProcessGpuUtilizations),
                    QzmlReturn(QzmlDevice *, unsigned int, unsigned long long, QzmlProcessGpuUtilization *)>);
// The counting call takes the unsigned long long right after the device, without the unsigned int
// that precedes it in qzmlDeviceGetProcessGpuUtilizations.
static_assert(kSame<decltype(qzmlDeviceCountProcessGpuUtilizations),
                    QzmlReturn(QzmlDevice *, unsigned long long, unsigned int *)>);
static_assert(kSame<decltype(qzmlMemoryGetEccErrorCounter),
                    QzmlReturn(QzmlMemory *, unsigned int, unsigned int, int, unsigned long long *)>);
static_assert(kSame<decltype(qzmlDeviceGetEventDataByEventType),
                    QzmlReturn(QzmlDevice *, unsigned long long, unsigned int *, QzmlEventData *)>);
// Compared directly and not through kSame, which would add noexcept: this is the cancellation
// point, and its type must be without it.
static_assert(std::is_same_v<decltype(qzmlEventSetWait), QzmlReturn(QzmlEventSet *, QzmlEventData *, unsigned int)>);
static_assert(kSame<decltype(qzmlDeviceGetQzLinkState), QzmlReturn(QzmlDevice *, unsigned int, QzmlQzLinkState *)>);
static_assert(kSame<decltype(qzmlDeviceGetQzLinkShortestPaths),
                    QzmlReturn(QzmlDevice *, QzmlDevice *, unsigned int, unsigned int, QzmlDevice **)>);
static_assert(kSame<decltype(qzmlSystemGetProcessName), QzmlReturn(QzmlSystem *, unsigned int, char *, unsigned int)>);
static_assert(kSame<decltype(qzmlErrorString), const char *(QzmlReturn)>);

// The library generates its exported definitions from the rows of
// src/qzml_functions.def without the prototypes in sight: every row has the
// signature of its prototype here, noexcept but the one cancellation point.
#define QZML_FUNCTION(RET, NAME, PARAMS, ARGS) \
    static_assert( \
        std::is_same_v<decltype(&::NAME), RET(*) PARAMS noexcept(std::string_view(#NAME) != "qzmlEventSetWait")>, \
        #NAME ": the row's signature is the prototype's");
#include "src/qzml_functions.def"
#undef QZML_FUNCTION

}  // namespace

// The header compiles as strict C++98 too (header_cxx98.cpp, -std=c++98).
TEST(HeaderLanguages, CompilesAsCxx98) { EXPECT_EQ(qzHeaderCxx98Standard(), 199711L); }
