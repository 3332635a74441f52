// The interface, request, version-map and command tables agree with each other.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/src/cml/common/mkis/misc_mkis_intf.h"
#include "platform/src/cml/common/mkis/mkis_commands.h"

namespace {

// One row of the request table. The identifiers are kept as strings so that they can be compared
// with the names in the other tables.
struct Request {
    std::string name;
    uint32_t id;
    std::string intf;
    uint32_t version;
    uint32_t declared;
    uint32_t sent;
    std::string doFn;
};

// The included table is a list of MKIS_V1_REQUEST lines, and the macro turns each into one
// initialiser; # makes strings of the identifiers. A column added to the table must be added to
// the macro and to Request in the same position.
const std::vector<Request> kRequests = {
#define MKIS_V1_REQUEST(REQ, ID, INTF, VER, DECLARED, SENT, DOFN) {#REQ, ID, #INTF, VER, DECLARED, SENT, #DOFN},
#include "platform/src/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_requests.def"
#undef MKIS_V1_REQUEST
};

struct MapVersion {
    uint32_t version;
    std::string doFn;
    std::string request;
};
// One operation with its versions, nested as in the table. MapRow below holds the same data flat,
// one row for each version.
struct MapDef {
    std::string op;
    uint32_t id;
    std::vector<MapVersion> versions;
};
struct MapRow {
    std::string op;
    uint32_t id;
    uint32_t version;
    std::string doFn;
    std::string request;
};

// VERSIONS is a run of MKIS_V1_VERSION entries. Each expands with a trailing comma, so the braces
// around them form the versions vector.
const std::vector<MapDef> kMapDefs = {
#define MKIS_V1_VERSION(VER, DOFN, REQ) {VER, #DOFN, #REQ},
#define MKIS_V1_MAP(OP, ID, VERSIONS) {#OP, ID, {VERSIONS}},
#include "platform/src/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_version_maps.def"
#undef MKIS_V1_MAP
#undef MKIS_V1_VERSION
};

// Must stay below kMapDefs: objects in one source file are initialised in the order of their
// definition, and this one reads the other.
const std::vector<MapRow> kMapRows = [] {
    std::vector<MapRow> rows;
    for (const auto &d : kMapDefs)
        for (const auto &v : d.versions) rows.push_back({d.op, d.id, v.version, v.doFn, v.request});
    return rows;
}();

using qzmp::linux_::kMiscIntfCatalogue;

TEST(MiscCatalogue, SixtyFourServedIdsEachWithOneOperation) {
    std::set<uint32_t> ids;
    std::set<std::string> ops;
    for (const auto &row : kMiscIntfCatalogue) {
        ids.insert(row.id);
        ops.insert(row.operation);
    }
    std::set<uint32_t> expected;
    for (uint32_t i = 2; i <= 72; ++i) {
        // 2 to 72 are 71 numbers; without the seven holes 5, 25, 40, 41, 42, 58 and 59, 64 remain.
        const bool hole = i == 5 || i == 25 || (i >= 40 && i <= 42) || i == 58 || i == 59;
        if (!hole) expected.insert(i);
    }
    EXPECT_EQ(ids, expected);
    // A set drops duplicates, so a repeated operation name would make it smaller than the table.
    EXPECT_EQ(ops.size(), qzmp::linux_::kMiscIntfCount);
    // The accessor's operation order starts and ends as the contract fixes it.
    EXPECT_STREQ(kMiscIntfCatalogue[0].operation, "queryGpuStatusImpls");
    // The rows are in operation order, not in order of id: index 9 holds id 13 and index 12 holds
    // id 12.
    EXPECT_EQ(kMiscIntfCatalogue[9].id, 13u);
    EXPECT_EQ(kMiscIntfCatalogue[12].id, 12u);
    EXPECT_STREQ(kMiscIntfCatalogue[63].operation, "queryPowerLimitImpls");
    EXPECT_EQ(qzmp::linux_::QueryPciConfigData, 6u);
    // 25 is one of the holes above: the enumerator exists although the catalogue has no row for
    // it.
    EXPECT_EQ(qzmp::linux_::BoardCfgCap, 25u);
}

TEST(MiscCatalogue, RequestTypesMatchTheirInterfaces) {
    ASSERT_EQ(kRequests.size(), 70u);
    std::map<uint32_t, std::string> names;
    for (const auto &row : kMiscIntfCatalogue) names[row.id] = row.name;
    std::set<std::string> reqNames, doFns;
    for (const auto &r : kRequests) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(names.count(r.id));
        EXPECT_EQ(names[r.id], r.intf);
        EXPECT_EQ(r.name.substr(0, 3), "Mci");
        // The last character of a request or do-function name is its version, so this check works
        // for versions of one digit only.
        EXPECT_EQ(r.name.back() - '0', static_cast<int>(r.version));
        EXPECT_EQ(r.doFn.back() - '0', static_cast<int>(r.version));
        reqNames.insert(r.name);
        doFns.insert(r.doFn);
        // These two ids are the only ones whose sent value may differ from the declared one; for
        // the rest both must be equal.
        if (r.id == 46 || r.id == 47) {
            EXPECT_EQ(r.declared, 56u);
        } else {
            EXPECT_EQ(r.sent, r.declared);
        }
    }
    // As many different names as rows, so no request type and no do function occurs twice.
    EXPECT_EQ(reqNames.size(), 70u);
    EXPECT_EQ(doFns.size(), 70u);
    // Every interface has at least one request type.
    std::set<uint32_t> covered;
    for (const auto &r : kRequests) covered.insert(r.id);
    EXPECT_EQ(covered.size(), 64u);
}

TEST(MiscCatalogue, VersionMapsBindEveryDoFunctionOnce) {
    ASSERT_EQ(kMapRows.size(), 70u);
    std::map<std::string, std::vector<uint32_t>> versions;
    std::vector<std::string> opOrder;
    for (const auto &m : kMapRows) {
        // Notes each operation at its first appearance, because the map sorts by name and would
        // lose the table order compared below.
        if (versions.find(m.op) == versions.end()) opOrder.push_back(m.op);
        versions[m.op].push_back(m.version);
    }
    ASSERT_EQ(opOrder.size(), 64u);
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(opOrder[i], kMiscIntfCatalogue[i].operation) << i;
    unsigned one = 0, two = 0;
    for (const auto &[op, vs] : versions) {
        // The versions of an operation must rise by one in table order without a gap, but may
        // start anywhere: 2, 3 is valid, and so is 3 alone.
        for (size_t i = 1; i < vs.size(); ++i) EXPECT_EQ(vs[i], vs[i - 1] + 1) << op;
        // Each comparison adds 0 or 1. The totals fit the table: 58 single operations and 6 with
        // two versions give 64 operations and 58 + 12 = 70 rows.
        one += vs.size() == 1;
        two += vs.size() == 2;
    }
    EXPECT_EQ(one, 58u);
    EXPECT_EQ(two, 6u);
    // The pointers lead into kRequests, which is constant and so never moves its elements.
    std::map<std::string, const Request *> byName;
    for (const auto &r : kRequests) byName[r.name] = &r;
    std::set<std::string> bound;
    for (const auto &m : kMapRows) {
        SCOPED_TRACE(m.request);
        ASSERT_TRUE(byName.count(m.request));
        const Request &r = *byName[m.request];
        EXPECT_EQ(r.id, m.id);
        EXPECT_EQ(r.version, m.version);
        EXPECT_EQ(r.doFn, m.doFn);
        bound.insert(m.doFn);
    }
    // 70 rows with 70 different do functions, so none is bound twice.
    EXPECT_EQ(bound.size(), 70u);
    EXPECT_EQ(versions["queryGpuStatusImpls"], (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(versions["queryQzlinkErrCounterImpls"], (std::vector<uint32_t>{3}));
    EXPECT_EQ(versions["queryPstateImpls"], (std::vector<uint32_t>{0}));
}

TEST(CommandCatalogue, NinetySixCommandsServedByKnownInterfaces) {
    std::set<uint32_t> miscIds;
    for (const auto &row : kMiscIntfCatalogue) miscIds.insert(row.id);
    std::set<std::string> ops, cmds;
    std::set<uint32_t> usedMisc;
    unsigned render = 0, unserved = 0;
    for (const auto &c : qzmp::kCommandCatalogue) {
        ops.insert(c.operation);
        cmds.insert(c.command);
        EXPECT_EQ(std::string(c.command).substr(std::string(c.command).size() - 3), "Cmd");
        // The kind of server decides which ids are valid: the three misc kinds need an id of the
        // misc catalogue, render commands one from 100000 to 100004, and kinds without a case of
        // their own must have 0.
        switch (c.server) {
        case qzmp::CommandServer::MISC:
        case qzmp::CommandServer::MISC_DECODED:
        case qzmp::CommandServer::CACHED:
            EXPECT_TRUE(miscIds.count(c.intfId)) << c.operation;
            usedMisc.insert(c.intfId);
            break;
        case qzmp::CommandServer::RENDER:
            EXPECT_GE(c.intfId, 100000u);
            EXPECT_LE(c.intfId, 100004u);
            ++render;
            break;
        case qzmp::CommandServer::UNSERVED: ++unserved; break;
        default: EXPECT_EQ(c.intfId, 0u); break;
        }
    }
    // 96 different operations and 96 different commands.
    EXPECT_EQ(ops.size(), 96u);
    EXPECT_EQ(cmds.size(), 96u);
    EXPECT_EQ(render, 5u);
    // Every misc interface is reached by some command.
    EXPECT_EQ(usedMisc, miscIds);
    EXPECT_STREQ(qzmp::kCommandCatalogue[0].command, "QueryDevDescCmd");
}

TEST(MiscCatalogue, SignaturesFollowTheParameterPassing) {
    using namespace qzmp::linux_;
    // Checked at compile time, so a changed signature stops the build. This query takes its number
    // by value, the reset below takes it by const reference, and the last two take no argument.
    static_assert(std::is_same_v<QueryVgpuUtilSig, qzmp::Sv<uint32_t>(uint32_t)>);
    static_assert(std::is_same_v<ResetQzlinkErrCounterSig, qzmp::Sv<int32_t>(const uint32_t &)>);
    static_assert(std::is_same_v<QueryGpuStatusSig, qzmp::Sv<qzmp::GpuStatus>()>);
    static_assert(std::is_same_v<QuerySmcFwVersionSig, qzmp::Sv<qzmp::FwVersionMap>()>);
    SUCCEED();
}

}  // namespace
