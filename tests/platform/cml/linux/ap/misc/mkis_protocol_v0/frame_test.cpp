// The protocol-0 request records and their transport, and the accessor's
// version maps.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/p0_fixture.h"

namespace {

using namespace qzmp::linux_;
using p0test::P0Fixture;

// Checks the request table, how access() carries a record to the driver and back, and which
// versions the accessor offers for each interface. Rows of this type are generated from the
// request list, so the table test covers whatever the list holds. The transport tests script an
// answer by request code, send a record through access() and look at the result, the record and
// the log. The map tests compare each interface's version map with a shape worked out from its id,
// without any driver traffic.
struct RequestRow {
    const char *name;
    unsigned long code;
    MkiDir dir;
    size_t size;
    uint32_t number;
};

// The list file calls this macro once per request, so a request added there becomes a row here and
// changes the counts checked below.
const RequestRow kRequests[] = {
#define MKIS_V0_REQUEST(NAME, CODE, DIR, SIZE, NR) {#NAME, NAME::kCode, NAME::kDir, sizeof(NAME), NAME::kNumber},
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_requests.def"
#undef MKIS_V0_REQUEST
};

TEST(RequestTable, CountsCodesAndNumbers) {
    std::set<unsigned long> codes;
    std::set<uint32_t> numbers;
    std::set<std::string> names;
    for (const auto &r : kRequests) {
        codes.insert(r.code);
        numbers.insert(r.number);
        names.insert(r.name);
        // Bits 8 to 15 of a Linux ioctl code are its type byte, which all requests here share.
        EXPECT_EQ((r.code >> 8) & 0xFF, 0x4Du) << r.name;
    }
    EXPECT_EQ(std::size(kRequests), 54u);
    EXPECT_EQ(names.size(), 54u);
    EXPECT_EQ(codes.size(), 53u);
    // A code combines direction, size and number, so requests may share a number and still have
    // different codes; that is why there are fewer numbers than codes.
    EXPECT_EQ(numbers.size(), 45u);
    // The one shared code: the two link error-counter versions.
    EXPECT_EQ(MkiGetQzlinkErrCntV1::kCode, MkiGetQzlinkErrCntV2::kCode);
    // Same number and size, different direction.
    EXPECT_NE(MkiPciePerStartV1::kCode, MkiGetQzlinkSpecV1::kCode);
    // The ioctl size field has 14 bits, so a record must stay below 16384 bytes; this one comes
    // close.
    EXPECT_EQ(sizeof(MkiGetProcessLevelMemV1), 15368u);
    EXPECT_EQ(MkiSetMgtMpcSwitchV0::kDir, MkiDir::W);
}

TEST(ToHexString, LowerCaseWithoutPrefixOrFill) {
    const std::pair<uint64_t, const char *> cases[] = {
        {0xC1484DB1u, "c1484db1"}, {0x40014DB9u, "40014db9"}, {0, "0"}, {0x0Fu, "f"}, {~0ull, "ffffffffffffffff"}};
    for (const auto &[v, text] : cases) EXPECT_EQ(toHexString(v), text);
}

class AccessTest : public P0Fixture {};

TEST_F(AccessTest, RecordGoesOutAndComesBackInPlace) {
    p0.answer(MkiGetInfoRomV0::kCode, {.fill = [](qzsim::Bytes &rec) {
                  rec[0] = 'S';
                  rec[127] = 0x5A;
              }});
    auto acc = open();
    MkiGetInfoRomV0 req;
    // Set before the call to show that the caller's bytes reach the driver; the answer then
    // changes bytes 0 and 127 of the same object, the first and last of the 128.
    req.setU32(64, 0xA1B2C3D4);
    ASSERT_EQ(acc->access(req), 0);
    EXPECT_EQ(req.u8(0), 'S');
    EXPECT_EQ(req.u8(127), 0x5A);
    const auto sent = p0.requests(MkiGetInfoRomV0::kCode);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].sent.size(), 128u);
    EXPECT_EQ(qzsim::le::get32(sent[0].sent, 64), 0xA1B2C3D4u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(AccessTest, InvalidDescriptorSendsNothing) {
    MiscKernelAccessorV0 acc(-1, kernel);
    MkiGetInfoRomV0 req;
    req.setU8(3, 9);
    EXPECT_EQ(acc.access(req), 1);
    // The record must be left as the caller filled it, since no request was made.
    EXPECT_EQ(req.u8(3), 9);
    EXPECT_TRUE(kernel->requests().empty());
    EXPECT_EQ(errors(), (std::vector<std::string>{"E access >> access< MkiGetInfoRomV0 fd is invalid ! "}));
}

struct FailCase {
    const char *what;
    int ret;
    int err;
    std::string line;
};

TEST_F(AccessTest, FailedIoctlLogsResultErrnoAndCode) {
    // A nonzero result of either sign counts as failure, and access() returns 1 for it, not the
    // driver's own result. The code is printed by toHexString after a separate 0x.
    const FailCase cases[] = {
        {"-1 with errno", -1, 5,
         "E access >> access< MkiGetQzlinkErrCntV2 > ioctl return error =  -1 , errno =  5 , ioctl:0x 80104dc3 "},
        {"a positive result fails too", 1, 0,
         "E access >> access< MkiGetQzlinkErrCntV2 > ioctl return error =  1 , errno =  0 , ioctl:0x 80104dc3 "},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        p0.next(MkiGetQzlinkErrCntV2::kCode, {.ret = c.ret, .err = c.err});
        // Clears the 5 left by the first case, which could otherwise appear in the second line,
        // where errno 0 is expected.
        errno = 0;
        MkiGetQzlinkErrCntV2 req;
        EXPECT_EQ(acc->access(req), 1);
        EXPECT_EQ(errors(), std::vector<std::string>{c.line});
    }
    // The first version carries the same code text.
    p0.next(MkiGetQzlinkErrCntV1::kCode, {.ret = -1, .err = 22});
    MkiGetQzlinkErrCntV1 v1;
    EXPECT_EQ(acc->access(v1), 1);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "E access >> access< MkiGetQzlinkErrCntV1 > ioctl return error =  -1 , errno =  22 , "
                            "ioctl:0x 80104dc3 "}));
}

TEST_F(AccessTest, UnknownCodeIsOneCallWithoutRetry) {
    // No answer is scripted for this request, so it fails; one recorded call shows that access()
    // does not try again.
    auto acc = open();
    MkiGetPciSlotInfoV0 req;
    EXPECT_EQ(acc->access(req), 1);
    EXPECT_EQ(p0.requests(MkiGetPciSlotInfoV0::kCode).size(), 1u);
}

// The shape of every version map: the versions this library implements.
struct MapShape {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> empty;  // versions without an implementation
};

// The expected versions by interface id. An id in empty has the version as a key but no function
// behind it: for id 20, versions 0, 1 and 2 are listed and 0 has none. Ids 67 to 72 have no
// versions at all.
MapShape expectedShape(uint32_t id) {
    if (id >= 67 && id <= 72) return {};
    if (id == 4) return {{0, 1, 2}, {}};
    if (id == 2 || id == 26 || id == 27) return {{0, 1}, {}};
    if (id == 20) return {{0, 1, 2}, {0}};
    if ((id >= 17 && id <= 19) || (id >= 21 && id <= 24)) return {{0, 1}, {0}};
    return {{0}, {}};
}

// Keys are collected in the map's own order and compared as lists, so they have to come out
// ascending. An empty callable marks a version without an implementation.
template <typename Map>
MapShape shapeOf(const Map &m) {
    MapShape s;
    for (const auto &[v, c] : m) {
        s.keys.push_back(v);
        if (c.empty()) s.empty.push_back(v);
    }
    return s;
}

TEST_F(AccessTest, VersionMapsOfEveryInterface) {
    auto acc = open();
    unsigned maps = 0;
// Expands to one block per interface in the list; OP is the accessor method that returns its
// version map. The counter makes sure that the list did not shrink unnoticed.
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    { \
        SCOPED_TRACE(#NAME); \
        const MapShape got = shapeOf(acc->OP()); \
        const MapShape want = expectedShape(ID); \
        EXPECT_EQ(got.keys, want.keys); \
        EXPECT_EQ(got.empty, want.empty); \
        ++maps; \
    }
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
    EXPECT_EQ(maps, 64u);
    // Asking for the maps must not touch the driver.
    EXPECT_TRUE(kernel->requests().empty());
}

TEST_F(AccessTest, NewAccessorKeepsNothingSet) {
    auto acc = open();
    EXPECT_FALSE(acc->boardConfig());
    EXPECT_EQ(acc->getDevArch(), 0u);
    acc->setDevArch(3);
    EXPECT_EQ(acc->getDevArch(), 3u);
}

}  // namespace
