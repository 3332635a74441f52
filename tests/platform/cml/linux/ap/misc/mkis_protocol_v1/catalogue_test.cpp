// The interface, request, version-map and command tables agree with each other and with
// a reference copy written out apart from them.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "platform/cml/common/mkis/mkis_commands.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_pdu.h"

namespace {

// One row of the request table, with the type and function names kept as text so that they can be
// compared with the other tables. The declared and sent byte counts are separate because two
// interfaces send more than they declare.
struct Request {
    std::string name;
    uint32_t id;
    std::string intf;
    uint32_t version;
    uint32_t declared;
    uint32_t sent;
    std::string doFn;
};

// The .def file is a list of MKIS_V1_REQUEST calls, and the macro defined just before the include
// turns each into one initializer. The # operator makes strings of the names, and the rows keep
// the order of the file, which the reference comparison further down relies on.
const std::vector<Request> kRequests = {
#define MKIS_V1_REQUEST(REQ, ID, INTF, VER, DECLARED, SENT, DOFN) {#REQ, ID, #INTF, VER, DECLARED, SENT, #DOFN},
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_requests.def"
#undef MKIS_V1_REQUEST
};

// One version of an operation: the do-function that carries it out and the request type it sends.
// The owning operation and its interface id are held one level up, in MapDef.
struct MapVersion {
    uint32_t version;
    std::string doFn;
    std::string request;
};
// An operation with its versions nested, in the shape the .def file gives them. An operation
// served in two versions is one MapDef with two entries in versions.
struct MapDef {
    std::string op;
    uint32_t id;
    std::vector<MapVersion> versions;
};
// The flattened form of MapDef, with the operation and id repeated for each version. The reference
// table uses the same type, so the two can be compared row by row.
struct MapRow {
    std::string op;
    uint32_t id;
    uint32_t version;
    std::string doFn;
    std::string request;
};

// VERSIONS expands to a run of MKIS_V1_VERSION calls, each of which ends in a comma, so the braces
// around it form a valid list for one version or several. Both macros must be defined before the
// include, because the inner calls are expanded there too.
const std::vector<MapDef> kMapDefs = {
#define MKIS_V1_VERSION(VER, DOFN, REQ) {VER, #DOFN, #REQ},
#define MKIS_V1_MAP(OP, ID, VERSIONS) {#OP, ID, {VERSIONS}},
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_version_maps.def"
#undef MKIS_V1_MAP
#undef MKIS_V1_VERSION
};

// Flattens the nested definitions once at start-up: an operation with versions 2 and 3 becomes two
// neighbouring rows with the same name and id. This must stay below kMapDefs, since dynamically
// initialized variables of one source file are set up in the order of their definitions and the
// lambda reads that vector.
const std::vector<MapRow> kMapRows = [] {
    std::vector<MapRow> rows;
    for (const auto &d : kMapDefs)
        for (const auto &v : d.versions) rows.push_back({d.op, d.id, v.version, v.doFn, v.request});
    return rows;
}();

using qzmp::linux_::kMiscIntfCatalogue;

// Compares the ids as a set, so a missing id and an unexpected one both fail. Row order is checked
// separately, by a few fixed positions here and in full by the reference comparison.
TEST(MiscCatalogue, SixtyFourServedIdsEachWithOneOperation) {
    std::set<uint32_t> ids;
    std::set<std::string> ops;
    for (const auto &row : kMiscIntfCatalogue) {
        ids.insert(row.id);
        ops.insert(row.operation);
    }
    std::set<uint32_t> expected;
    // The range 2 to 72 has 71 numbers. Leaving out 5, 25, 40, 41, 42, 58 and 59 takes away seven
    // and gives the 64 ids. An interface added at one of these numbers needs its hole removed
    // here.
    for (uint32_t i = 2; i <= 72; ++i) {
        const bool hole = i == 5 || i == 25 || (i >= 40 && i <= 42) || i == 58 || i == 59;
        if (!hole) expected.insert(i);
    }
    EXPECT_EQ(ids, expected);
    // A set drops duplicates, so this count is only reached when no two rows share an operation
    // name.
    EXPECT_EQ(ops.size(), qzmp::linux_::kMiscIntfCount);
    // The accessor's operation order starts and ends as the contract fixes it.
    EXPECT_STREQ(kMiscIntfCatalogue[0].operation, "queryGpuStatusImpls");
    // Positions do not follow the ids: 13 stands at index 9, while 12 comes later, at index 12.
    // Sorting the catalogue by id would break code that relies on the operation order.
    EXPECT_EQ(kMiscIntfCatalogue[9].id, 13u);
    EXPECT_EQ(kMiscIntfCatalogue[12].id, 12u);
    EXPECT_STREQ(kMiscIntfCatalogue[63].operation, "queryPowerLimitImpls");
    EXPECT_EQ(qzmp::linux_::QueryPciConfigData, 6u);
    // This id is one of the holes above, so the constant exists although the catalogue has no row
    // for it.
    EXPECT_EQ(qzmp::linux_::BoardCfgCap, 25u);
}

// Links each request row to the catalogue through its interface id, then checks that the names
// follow the versions. The totals at the end show that no name is used twice and that no interface
// is left without a request.
TEST(MiscCatalogue, RequestTypesMatchTheirInterfaces) {
    ASSERT_EQ(kRequests.size(), 70u);
    std::map<uint32_t, std::string> names;
    for (const auto &row : kMiscIntfCatalogue) names[row.id] = row.name;
    std::set<std::string> reqNames, doFns;
    for (const auto &r : kRequests) {
        SCOPED_TRACE(r.name);
        // Stops the test on an unknown id; the lookup on the next line uses operator[], which
        // would otherwise insert an empty name for it.
        ASSERT_TRUE(names.count(r.id));
        EXPECT_EQ(names[r.id], r.intf);
        EXPECT_EQ(r.name.substr(0, 3), "Mci");
        // The last character of both names is the version digit, so a name ending in V3 gives '3'
        // - '0' = 3. This reads one digit only; a version of 10 or more would need another way of
        // parsing.
        EXPECT_EQ(r.name.back() - '0', static_cast<int>(r.version));
        EXPECT_EQ(r.doFn.back() - '0', static_cast<int>(r.version));
        reqNames.insert(r.name);
        doFns.insert(r.doFn);
        // These two interfaces declare 56 bytes but send a larger block, 16408 and 18452 in the
        // reference list. The lengths sent are left to the reference comparison; for the other
        // rows the two numbers must be equal.
        if (r.id == 46 || r.id == 47) {
            EXPECT_EQ(r.declared, 56u);
        } else {
            EXPECT_EQ(r.sent, r.declared);
        }
    }
    // Both sets still hold 70 entries only if no request type and no do-function appears twice.
    // With 64 interfaces, 70 requests mean that some interfaces are served in more than one
    // version.
    EXPECT_EQ(reqNames.size(), 70u);
    EXPECT_EQ(doFns.size(), 70u);
    // Every interface has at least one request type.
    std::set<uint32_t> covered;
    for (const auto &r : kRequests) covered.insert(r.id);
    EXPECT_EQ(covered.size(), 64u);
}

// Walks the flattened maps twice: first to check the order of the operations and their version
// numbers, then to match each row with the request it names. Binding 70 distinct functions from 70
// rows rules out one function serving two versions.
TEST(MiscCatalogue, VersionMapsBindEveryDoFunctionOnce) {
    ASSERT_EQ(kMapRows.size(), 70u);
    std::map<std::string, std::vector<uint32_t>> versions;
    std::vector<std::string> opOrder;
    for (const auto &m : kMapRows) {
        // The first sighting must be tested before the next line, because operator[] there creates
        // the entry and the operation would then never be added to opOrder.
        if (versions.find(m.op) == versions.end()) opOrder.push_back(m.op);
        versions[m.op].push_back(m.version);
    }
    // An assertion that ends the test, since the loop after it reads opOrder up to index 63.
    ASSERT_EQ(opOrder.size(), 64u);
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(opOrder[i], kMiscIntfCatalogue[i].operation) << i;
    unsigned one = 0, two = 0;
    for (const auto &[op, vs] : versions) {
        // Versions of one operation must rise by one without gaps, so {2, 3} passes while {1, 3}
        // and {3, 2} fail. An operation with a single version skips this loop and may start at any
        // number.
        for (size_t i = 1; i < vs.size(); ++i) EXPECT_EQ(vs[i], vs[i - 1] + 1) << op;
        one += vs.size() == 1;
        two += vs.size() == 2;
    }
    // The two counts account for the whole table: 58 operations with one row and 6 with two give
    // 58 + 12 = 70 rows. An operation with three versions would be in neither count.
    EXPECT_EQ(one, 58u);
    EXPECT_EQ(two, 6u);
    std::map<std::string, const Request *> byName;
    // The pointers refer to elements of kRequests, which is constant and outlives the test, so
    // they stay valid.
    for (const auto &r : kRequests) byName[r.name] = &r;
    std::set<std::string> bound;
    for (const auto &m : kMapRows) {
        SCOPED_TRACE(m.request);
        // Must end the test on an unknown request: operator[] below would insert a null pointer
        // for it, which is then dereferenced.
        ASSERT_TRUE(byName.count(m.request));
        const Request &r = *byName[m.request];
        EXPECT_EQ(r.id, m.id);
        EXPECT_EQ(r.version, m.version);
        EXPECT_EQ(r.doFn, m.doFn);
        bound.insert(m.doFn);
    }
    EXPECT_EQ(bound.size(), 70u);
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as separating two macro arguments.
    EXPECT_EQ(versions["queryGpuStatusImpls"], (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(versions["queryQzlinkErrCounterImpls"], (std::vector<uint32_t>{3}));
    EXPECT_EQ(versions["queryPstateImpls"], (std::vector<uint32_t>{0}));
}

// Checks that each command names an interface that fits its kind of server, and that the commands
// together reach the whole misc catalogue. A new misc interface without a command fails here, even
// when its own tables agree.
TEST(CommandCatalogue, NinetySixCommandsServedByKnownInterfaces) {
    std::set<uint32_t> miscIds;
    for (const auto &row : kMiscIntfCatalogue) miscIds.insert(row.id);
    std::set<std::string> ops, cmds;
    std::set<uint32_t> usedMisc;
    unsigned render = 0, unserved = 0;
    for (const auto &c : qzmp::kCommandCatalogue) {
        ops.insert(c.operation);
        cmds.insert(c.command);
        // Compares the last three characters; a name shorter than that makes substr throw, which
        // also fails the test.
        EXPECT_EQ(std::string(c.command).substr(std::string(c.command).size() - 3), "Cmd");
        switch (c.server) {
        // All three kinds depend on a misc interface, so the id must be in the catalogue, and it
        // is noted for the coverage check after the loop.
        case qzmp::CommandServer::MISC:
        case qzmp::CommandServer::MISC_DECODED:
        case qzmp::CommandServer::CACHED:
            EXPECT_TRUE(miscIds.count(c.intfId)) << c.operation;
            usedMisc.insert(c.intfId);
            break;
        // Render ids have a range of their own, 100000 to 100004, well above the misc ids, which
        // end at 72. They are therefore not looked up in miscIds.
        case qzmp::CommandServer::RENDER:
            EXPECT_GE(c.intfId, 100000u);
            EXPECT_LE(c.intfId, 100004u);
            ++render;
            break;
        case qzmp::CommandServer::UNSERVED: ++unserved; break;
        // Any other kind of server has no interface behind it, which the table records as id 0.
        default: EXPECT_EQ(c.intfId, 0u); break;
        }
    }
    EXPECT_EQ(ops.size(), 96u);
    EXPECT_EQ(cmds.size(), 96u);
    EXPECT_EQ(render, 5u);
    // Every misc interface is reached by some command.
    EXPECT_EQ(usedMisc, miscIds);
    EXPECT_STREQ(qzmp::kCommandCatalogue[0].command, "QueryDevDescCmd");
}

// The checks run at compile time, so a changed signature stops the build before any test starts.
// The types must match exactly: a parameter taken by value and one taken by const reference give
// different function types, so switching between them is caught even though most call sites would
// still compile.
TEST(MiscCatalogue, SignaturesFollowTheParameterPassing) {
    using namespace qzmp::linux_;
    static_assert(std::is_same_v<QueryVgpuUtilSig, qzmp::Sv<uint32_t>(uint32_t)>);
    static_assert(std::is_same_v<ResetQzlinkErrCounterSig, qzmp::Sv<int32_t>(const uint32_t &)>);
    static_assert(std::is_same_v<QueryGpuStatusSig, qzmp::Sv<qzmp::GpuStatus>()>);
    static_assert(std::is_same_v<QuerySmcFwVersionSig, qzmp::Sv<qzmp::FwVersionMap>()>);
    SUCCEED();
}

// A reference copy of the tables, written out apart from the .def files above, so that a
// wrong row in a .def fails here.

struct ReferenceIntf {
    uint32_t id;
    const char *name;
    const char *operation;
};

// In the order of the accessor's version-map operations.
const ReferenceIntf kReferenceCatalogue[] = {
    {2, "QueryGpuStatus", "queryGpuStatusImpls"},
    {3, "QueryMemUsage", "queryMemUsageImpls"},
    {4, "QueryProcMemState", "queryProcMemStateImpls"},
    {6, "QueryPciConfigData", "queryPciConfigDataImpls"},
    {7, "QueryP2pStatus", "queryP2pStatusImpls"},
    {8, "QueryDevDesc", "queryDevDescImpls"},
    {9, "QueryMpcProfList", "queryMpcProfListImpls"},
    {10, "QueryMpcConfList", "queryMpcConfListImpls"},
    {11, "QueryMpcInstList", "queryMpcInstListImpls"},
    {13, "QueryMpcParent", "queryMpcParentImpls"},
    {14, "QueryMpcProf", "queryMpcProfImpls"},
    {16, "QueryMpcConf", "queryMpcConfImpls"},
    {12, "SetMpcConf", "setMpcConfImpls"},
    {15, "SetMpcSwitch", "setMpcSwitchImpls"},
    {26, "StartPciePerf", "startPciePerfImpls"},
    {27, "QueryPciePerfData", "queryPciePerfDataImpls"},
    {28, "StopPciePerf", "stopPciePerfImpls"},
    {35, "QueryPcieReplayCounter", "queryPcieReplayCounterImpls"},
    {30, "QueryProcGpuUtil", "queryProcGpuUtilImpls"},
    {29, "ResetGpu", "resetGpuImpls"},
    {44, "ResetGpuHwErrorCounts", "resetGpuHwErrorCountsImpls"},
    {43, "ResetDeviceEventMsgs", "resetDeviceEventMsgsImpls"},
    {50, "ResetDevice", "resetDeviceImpls"},
    {17, "QueryQzlinkSpec", "queryQzlinkSpecImpls"},
    {18, "QueryQzlinkCapStatus", "queryQzlinkCapStatusImpls"},
    {19, "QueryQzlinkState", "queryQzlinkStateImpls"},
    {20, "QueryQzlinkErrCounter", "queryQzlinkErrCounterImpls"},
    {21, "ResetQzlinkErrCounter", "resetQzlinkErrCounterImpls"},
    {22, "QueryQzlinkLayouts", "queryQzlinkLayoutsImpls"},
    {23, "QueryQzlinkRemoteDev", "queryQzlinkRemoteDevImpls"},
    {24, "QueryQzlinkShortestPaths", "queryQzlinkShortestPathsImpls"},
    {36, "StartQzlinkPerf", "startQzlinkPerfImpls"},
    {37, "QueryQzlinkPerfData", "queryQzlinkPerfDataImpls"},
    {38, "StopQzlinkPerf", "stopQzlinkPerfImpls"},
    {39, "QueryQzlinkSerdesStatus", "queryQzlinkSerdesStatusImpls"},
    {51, "QueryClock", "queryClockImpls"},
    {52, "QuerySmcFwVersion", "querySmcFwVersionImpls"},
    {64, "QueryMemEdc", "queryMemEdcImpls"},
    {53, "QueryFanChnlCount", "queryFanChnlCountImpls"},
    {54, "QueryFanSpeed", "queryFanSpeedImpls"},
    {55, "QueryPower", "queryPowerImpls"},
    {65, "QueryVoltage", "queryVoltageImpls"},
    {56, "QueryTemper", "queryTemperImpls"},
    {63, "QueryMemoryTemperature", "queryMemoryTemperatureImpls"},
    {57, "QueryDdrCap", "queryDdrCapImpls"},
    {60, "QueryGpuCap", "queryGpuCapImpls"},
    {62, "QueryEfuseData", "queryEfuseDataImpls"},
    {31, "QueryPcieSlotInfo", "queryPcieSlotInfoImpls"},
    {32, "QueryInfoRom", "queryInfoRomImpls"},
    {61, "QueryDisplayInterfaceSpec", "queryDisplayInterfaceSpecImpls"},
    {33, "QueryVgpuUtil", "queryVgpuUtilImpls"},
    {34, "QueryVgpuMemInfo", "queryVgpuMemInfoImpls"},
    {66, "QueryTemperatureLimitInfo", "queryTemperatureLimitInfoImpls"},
    {45, "QueryEccRetiredPagesCnt", "queryEccRetiredPagesCntImpls"},
    {46, "QueryEccRetiredPagesInfo", "queryEccRetiredPagesInfoImpls"},
    {47, "QueryEccRetiredPagesPendingInfo", "queryEccRetiredPagesPendingInfoImpls"},
    {48, "QueryEccMode", "queryEccModeImpls"},
    {49, "SetEccMode", "setEccModeImpls"},
    {67, "QueryPstate", "queryPstateImpls"},
    {68, "SetPstate", "setPstateImpls"},
    {69, "QueryEccErr", "queryEccErrImpls"},
    {70, "ClearEccErr", "clearEccErrImpls"},
    {71, "QueryDevName", "queryDevNameImpls"},
    {72, "QueryPowerLimit", "queryPowerLimitImpls"},
};

// Compares by position, because the order of the rows is part of what is fixed here. The size
// check comes first and ends the test on a mismatch, so the loop cannot read past the reference
// table.
TEST(MiscCatalogue, RowsMatchTheReference) {
    ASSERT_EQ(std::size(kReferenceCatalogue), size_t{qzmp::linux_::kMiscIntfCount});
    for (unsigned i = 0; i < qzmp::linux_::kMiscIntfCount; ++i) {
        SCOPED_TRACE(testing::Message() << "position " << i);
        EXPECT_EQ(kMiscIntfCatalogue[i].id, kReferenceCatalogue[i].id);
        EXPECT_STREQ(kMiscIntfCatalogue[i].name, kReferenceCatalogue[i].name);
        EXPECT_STREQ(kMiscIntfCatalogue[i].operation, kReferenceCatalogue[i].operation);
    }
}

// X(request type, interface id, interface, version, declared data bytes, data bytes sent,
// do-function).
#define REFERENCE_REQUESTS(X) \
    X(MciGetDeviceStatusV2, 2, QueryGpuStatus, 2, 92, 92, doQueryGpuStatusV2) \
    X(MciGetDeviceStatusV3, 2, QueryGpuStatus, 3, 92, 92, doQueryGpuStatusV3) \
    X(MciGetDeviceMemUsageV1, 3, QueryMemUsage, 1, 72, 72, doQueryMemUsageV1) \
    X(MciGetProcessLevelMemV3, 4, QueryProcMemState, 3, 7384, 7384, doQueryProcMemStateV3) \
    X(MciGetPciConfigSpaceV1, 6, QueryPciConfigData, 1, 272, 272, doQueryPciConfigDataV1) \
    X(MciGetP2pStatusV1, 7, QueryP2pStatus, 1, 28, 28, doQueryP2pStatusV1) \
    X(MciGetMgtDevDescV1, 8, QueryDevDesc, 1, 60, 60, doQueryDevDescV1) \
    X(MciGetMgtDevDescV2, 8, QueryDevDesc, 2, 60, 60, doQueryDevDescV2) \
    X(MciGetMgtMpcProfileListV1, 9, QueryMpcProfList, 1, 1940, 1940, doQueryMpcProfListV1) \
    X(MciGetMgtMpcConfListV1, 10, QueryMpcConfList, 1, 3796, 3796, doQueryMpcConfListV1) \
    X(MciGetMgtMpcInstanceListV1, 11, QueryMpcInstList, 1, 86, 86, doQueryMpcInstListV1) \
    X(MciSetMgtMpcConfV1, 12, SetMpcConf, 1, 18, 18, doSetMpcConfV1) \
    X(MciGetMgtMpcParentV1, 13, QueryMpcParent, 1, 18, 18, doQueryMpcParentV1) \
    X(MciGetMgtMpcProfileV1, 14, QueryMpcProf, 1, 60, 60, doQueryMpcProfV1) \
    X(MciSetMgtMpcSwitchV1, 15, SetMpcSwitch, 1, 17, 17, doSetMpcSwitchV1) \
    X(MciGetMgtMpcConfV1, 16, QueryMpcConf, 1, 118, 118, doQueryMpcConfV1) \
    X(MciGetQzlinkSpecV2, 17, QueryQzlinkSpec, 2, 28, 28, doQueryQzlinkSpecV2) \
    X(MciGetQzlinkCapStatusV2, 18, QueryQzlinkCapStatus, 2, 28, 28, doQueryQzlinkCapStatusV2) \
    X(MciGetQzlinkStateV2, 19, QueryQzlinkState, 2, 24, 24, doQueryQzlinkStateV2) \
    X(MciGetQzlinkErrCntV3, 20, QueryQzlinkErrCounter, 3, 32, 32, doQueryQzlinkErrCounterV3) \
    X(MciResetQzlinkErrConfV2, 21, ResetQzlinkErrCounter, 2, 20, 20, doResetQzlinkErrCounterV2) \
    X(MciGetQzlinkLayoutV2, 22, QueryQzlinkLayouts, 2, 406, 406, doQueryQzlinkLayoutsV2) \
    X(MciGetQzlinkRemoteDevV2, 23, QueryQzlinkRemoteDev, 2, 34, 34, doQueryQzlinkRemoteDevV2) \
    X(MciGetQzlinkShortestPathsV2, 24, QueryQzlinkShortestPaths, 2, 854, 854, doQueryQzlinkShortestPathsV2) \
    X(MciPciePerStartV2, 26, StartPciePerf, 2, 28, 28, doStartPciePerfV2) \
    X(MciPciePerReadV2, 27, QueryPciePerfData, 2, 112, 112, doQueryPciePerfDataV2) \
    X(MciPciePerStopV1, 28, StopPciePerf, 1, 24, 24, doStopPciePerfV1) \
    X(MciResetGpuV1, 29, ResetGpu, 1, 20, 20, doResetGpuV1) \
    X(MciGetProcessGpuUtilV1, 30, QueryProcGpuUtil, 1, 4856, 4856, doQueryProcGpuUtilV1) \
    X(MciGetProcessGpuUtilV2, 30, QueryProcGpuUtil, 2, 4856, 4856, doQueryProcGpuUtilV2) \
    X(MciGetPciSlotInfoV1, 31, QueryPcieSlotInfo, 1, 60, 60, doQueryPcieSlotInfoV1) \
    X(MciGetInfoRomV1, 32, QueryInfoRom, 1, 256, 256, doQueryInfoRomV1) \
    X(MciGetVgpuUtilV1, 33, QueryVgpuUtil, 1, 24, 24, doQueryVgpuUtilV1) \
    X(MciGetVgpuMemInfoV1, 34, QueryVgpuMemInfo, 1, 36, 36, doQueryVgpuMemInfoV1) \
    X(MciPcieReplayCounterV1, 35, QueryPcieReplayCounter, 1, 32, 32, doQueryPcieReplayCounterV1) \
    X(MciQzlinkPerfStartV1, 36, StartQzlinkPerf, 1, 28, 28, doStartQzlinkPerfV1) \
    X(MciQzlinkPerfReadV1, 37, QueryQzlinkPerfData, 1, 60, 60, doQueryQzlinkPerfDataV1) \
    X(MciQzlinkPerfStopV1, 38, StopQzlinkPerf, 1, 28, 28, doStopQzlinkPerfV1) \
    X(MciGetQzlinkSerdesStatusV1, 39, QueryQzlinkSerdesStatus, 1, 84, 84, doQueryQzlinkSerdesStatusV1) \
    X(MciResetDeviceEventMsgsV1, 43, ResetDeviceEventMsgs, 1, 16, 16, doResetDeviceEventMsgsV1) \
    X(MciResetGpuHwErrorCountsV1, 44, ResetGpuHwErrorCounts, 1, 24, 24, doResetGpuHwErrorCountsV1) \
    X(MciGetEccRetiredPagesCntV1, 45, QueryEccRetiredPagesCnt, 1, 24, 24, doQueryEccRetiredPagesCntV1) \
    X(MciGetEccRetiredPagesInfoV1, 46, QueryEccRetiredPagesInfo, 1, 56, 16408, doQueryEccRetiredPagesInfoV1) \
    X(MciGetEccRetiredPagesPendingInfoV1, 47, QueryEccRetiredPagesPendingInfo, 1, 56, 18452, \
      doQueryEccRetiredPagesPendingInfoV1) \
    X(MciGetEccModeV1, 48, QueryEccMode, 1, 21, 21, doQueryEccModeV1) \
    X(MciSetEccModeV1, 49, SetEccMode, 1, 20, 20, doSetEccModeV1) \
    X(MciResetDeviceV1, 50, ResetDevice, 1, 16, 16, doResetDeviceV1) \
    X(MciGetClockV1, 51, QueryClock, 1, 28, 28, doQueryClockV1) \
    X(MciGetSmcFwVerV1, 52, QuerySmcFwVersion, 1, 40, 40, doQuerySmcFwVersionV1) \
    X(MciGetFanCountV1, 53, QueryFanChnlCount, 1, 20, 20, doQueryFanChnlCountV1) \
    X(MciGetFanSpeedV1, 54, QueryFanSpeed, 1, 28, 28, doQueryFanSpeedV1) \
    X(MciGetPowerV1, 55, QueryPower, 1, 24, 24, doQueryPowerV1) \
    X(MciGetTemperV1, 56, QueryTemper, 1, 24, 24, doQueryTemperV1) \
    X(MciGetDdrConfInfoV1, 57, QueryDdrCap, 1, 24, 24, doQueryDdrCapV1) \
    X(MciGetGpuConfInfoV1, 60, QueryGpuCap, 1, 12, 12, doQueryGpuCapV1) \
    X(MciGetGpuConfInfoV2, 60, QueryGpuCap, 2, 44, 44, doQueryGpuCapV2) \
    X(MciGetDispConfInfoV1, 61, QueryDisplayInterfaceSpec, 1, 154, 154, doQueryDisplayInterfaceSpecV1) \
    X(MciGetEfuseDataV1, 62, QueryEfuseData, 1, 152, 152, doQueryEfuseDataV1) \
    X(MciGetMemTemperV1, 63, QueryMemoryTemperature, 1, 212, 212, doQueryMemoryTemperatureV1) \
    X(MciGetMemTemperV2, 63, QueryMemoryTemperature, 2, 20, 20, doQueryMemoryTemperatureV2) \
    X(MciGetMemEdcV1, 64, QueryMemEdc, 1, 404, 404, doQueryMemEdcV1) \
    X(MciGetMemEdcV2, 64, QueryMemEdc, 2, 32, 32, doQueryMemEdcV2) \
    X(MciGetGpuVoltageV1, 65, QueryVoltage, 1, 24, 24, doQueryVoltageV1) \
    X(MciGetTemperLimitInfoV1, 66, QueryTemperatureLimitInfo, 1, 32, 32, doQueryTemperatureLimitInfoV1) \
    X(MciGetPstateV0, 67, QueryPstate, 0, 20, 20, doQueryPstateV0) \
    X(MciSetPstateV0, 68, SetPstate, 0, 20, 20, doSetPstateV0) \
    X(MciGetEccErrorsV0, 69, QueryEccErr, 0, 36, 36, doQueryEccErrV0) \
    X(MciClearEccErrorsV0, 70, ClearEccErr, 0, 20, 20, doClearEccErrV0) \
    X(MciGetDevNameV0, 71, QueryDevName, 0, 64, 64, doQueryDevNameV0) \
    X(MciQueryPowerLimitV0, 72, QueryPowerLimit, 0, 24, 24, doQueryPowerLimitV0)

// Plain pointers are enough here, as each one refers to a string literal made by the ROW macro.
struct ReferenceRequest {
    const char *name;
    uint32_t id;
    const char *intf;
    uint32_t version;
    uint32_t declared;
    uint32_t sent;
    const char *doFn;
};

// Expands the reference list into rows of data. The same list is expanded again further down to
// name the C++ types, so one row written by hand checks both the .def file and the compiled
// request type.
const ReferenceRequest kReferenceRequests[] = {
#define ROW(REQ, ID, INTF, VER, DECLARED, SENT, DOFN) {#REQ, ID, #INTF, VER, DECLARED, SENT, #DOFN},
    REFERENCE_REQUESTS(ROW)
#undef ROW
};

// Row i of the reference must describe row i of the .def file, so a request inserted in the middle
// of one list needs the same place in the other. Missing that place makes every later row that
// moved differ, and the first reported name shows where to look.
TEST(MiscCatalogue, RequestRowsMatchTheReference) {
    ASSERT_EQ(std::size(kReferenceRequests), kRequests.size());
    for (size_t i = 0; i < kRequests.size(); ++i) {
        const ReferenceRequest &p = kReferenceRequests[i];
        const Request &r = kRequests[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(r.name, p.name);
        EXPECT_EQ(r.id, p.id);
        EXPECT_EQ(r.intf, p.intf);
        EXPECT_EQ(r.version, p.version);
        EXPECT_EQ(r.declared, p.declared);
        EXPECT_EQ(r.sent, p.sent);
        EXPECT_EQ(r.doFn, p.doFn);
    }
}

// The request types themselves: their constants and the header and element that a frame of
// each type carries on the wire.
template <typename R>
void checkRequestType(const char *name, uint32_t id, uint32_t version, uint32_t declared, uint32_t sent) {
    using namespace qzmp::linux_;
    // Called once for each request type. It first compares the constants of the type and then
    // reads the same facts back from an initialized frame, so a type with correct constants but a
    // frame built from other values still fails.
    SCOPED_TRACE(name);
    EXPECT_STREQ(R::kName, name);
    EXPECT_EQ(uint32_t{R::kIntfId}, id);
    EXPECT_EQ(uint32_t{R::kVersion}, version);
    EXPECT_EQ(R::kDeclaredBytes, declared);
    EXPECT_EQ(R::kDataBytes, sent);
    // A frame is 40 bytes plus the data. For MciGetPowerV1, which sends 24, that is 64 bytes: the
    // word at 12 must be 16 + 24 = 40 and the word at 28 must be 24, which leaves 24 bytes of
    // header in front.
    EXPECT_EQ(R::kFrameBytes, size_t{40} + sent);
    // The frame is allocated on the heap because the largest type needs 40 + 18452 = 18492 bytes,
    // too much to place on the stack without thought. make_unique also value-initializes the
    // object.
    auto req = std::make_unique<R>();
    initCommandFrame(*req);
    const uint8_t *f = req->frame();
    EXPECT_EQ(getU32(f, 4), 13u);          // status until the driver writes it
    EXPECT_EQ(getU32(f, 8), 2u);           // command
    EXPECT_EQ(getU32(f, 12), 16u + sent);  // bytes behind the header
    // The id takes two bytes at 24 and the version one byte at 26. The braces around the values
    // read widen them to 32 bits and refuse a narrowing conversion.
    EXPECT_EQ(uint32_t{getU16(f, 24)}, id);
    EXPECT_EQ(uint32_t{getU8(f, 26)}, version);
    EXPECT_EQ(getU32(f, 28), sent);
}

// Makes one call of the template for each row of the reference list. A row whose type does not
// exist fails to compile, so removing or renaming a request type has to be matched in the list.
TEST(MiscCatalogue, RequestTypesCarryTheReferenceIdVersionAndLength) {
// REQ is used both as a type and as a string, which ties kName to the real name of the class. INTF
// and DOFN are accepted only because the list passes seven arguments to whichever macro it is
// given.
#define CHECK_TYPE(REQ, ID, INTF, VER, DECLARED, SENT, DOFN) \
    checkRequestType<qzmp::linux_::REQ>(#REQ, ID, VER, DECLARED, SENT);
    REFERENCE_REQUESTS(CHECK_TYPE)
#undef CHECK_TYPE
}

#undef REFERENCE_REQUESTS

// Version maps in the order of the accessor's operations, one row per version.
const MapRow kReferenceMaps[] = {
    {"queryGpuStatusImpls", 2, 2, "doQueryGpuStatusV2", "MciGetDeviceStatusV2"},
    {"queryGpuStatusImpls", 2, 3, "doQueryGpuStatusV3", "MciGetDeviceStatusV3"},
    {"queryMemUsageImpls", 3, 1, "doQueryMemUsageV1", "MciGetDeviceMemUsageV1"},
    {"queryProcMemStateImpls", 4, 3, "doQueryProcMemStateV3", "MciGetProcessLevelMemV3"},
    {"queryPciConfigDataImpls", 6, 1, "doQueryPciConfigDataV1", "MciGetPciConfigSpaceV1"},
    {"queryP2pStatusImpls", 7, 1, "doQueryP2pStatusV1", "MciGetP2pStatusV1"},
    {"queryDevDescImpls", 8, 1, "doQueryDevDescV1", "MciGetMgtDevDescV1"},
    {"queryDevDescImpls", 8, 2, "doQueryDevDescV2", "MciGetMgtDevDescV2"},
    {"queryMpcProfListImpls", 9, 1, "doQueryMpcProfListV1", "MciGetMgtMpcProfileListV1"},
    {"queryMpcConfListImpls", 10, 1, "doQueryMpcConfListV1", "MciGetMgtMpcConfListV1"},
    {"queryMpcInstListImpls", 11, 1, "doQueryMpcInstListV1", "MciGetMgtMpcInstanceListV1"},
    {"queryMpcParentImpls", 13, 1, "doQueryMpcParentV1", "MciGetMgtMpcParentV1"},
    {"queryMpcProfImpls", 14, 1, "doQueryMpcProfV1", "MciGetMgtMpcProfileV1"},
    {"queryMpcConfImpls", 16, 1, "doQueryMpcConfV1", "MciGetMgtMpcConfV1"},
    {"setMpcConfImpls", 12, 1, "doSetMpcConfV1", "MciSetMgtMpcConfV1"},
    {"setMpcSwitchImpls", 15, 1, "doSetMpcSwitchV1", "MciSetMgtMpcSwitchV1"},
    {"startPciePerfImpls", 26, 2, "doStartPciePerfV2", "MciPciePerStartV2"},
    {"queryPciePerfDataImpls", 27, 2, "doQueryPciePerfDataV2", "MciPciePerReadV2"},
    {"stopPciePerfImpls", 28, 1, "doStopPciePerfV1", "MciPciePerStopV1"},
    {"queryPcieReplayCounterImpls", 35, 1, "doQueryPcieReplayCounterV1", "MciPcieReplayCounterV1"},
    {"queryProcGpuUtilImpls", 30, 1, "doQueryProcGpuUtilV1", "MciGetProcessGpuUtilV1"},
    {"queryProcGpuUtilImpls", 30, 2, "doQueryProcGpuUtilV2", "MciGetProcessGpuUtilV2"},
    {"resetGpuImpls", 29, 1, "doResetGpuV1", "MciResetGpuV1"},
    {"resetGpuHwErrorCountsImpls", 44, 1, "doResetGpuHwErrorCountsV1", "MciResetGpuHwErrorCountsV1"},
    {"resetDeviceEventMsgsImpls", 43, 1, "doResetDeviceEventMsgsV1", "MciResetDeviceEventMsgsV1"},
    {"resetDeviceImpls", 50, 1, "doResetDeviceV1", "MciResetDeviceV1"},
    {"queryQzlinkSpecImpls", 17, 2, "doQueryQzlinkSpecV2", "MciGetQzlinkSpecV2"},
    {"queryQzlinkCapStatusImpls", 18, 2, "doQueryQzlinkCapStatusV2", "MciGetQzlinkCapStatusV2"},
    {"queryQzlinkStateImpls", 19, 2, "doQueryQzlinkStateV2", "MciGetQzlinkStateV2"},
    {"queryQzlinkErrCounterImpls", 20, 3, "doQueryQzlinkErrCounterV3", "MciGetQzlinkErrCntV3"},
    {"resetQzlinkErrCounterImpls", 21, 2, "doResetQzlinkErrCounterV2", "MciResetQzlinkErrConfV2"},
    {"queryQzlinkLayoutsImpls", 22, 2, "doQueryQzlinkLayoutsV2", "MciGetQzlinkLayoutV2"},
    {"queryQzlinkRemoteDevImpls", 23, 2, "doQueryQzlinkRemoteDevV2", "MciGetQzlinkRemoteDevV2"},
    {"queryQzlinkShortestPathsImpls", 24, 2, "doQueryQzlinkShortestPathsV2", "MciGetQzlinkShortestPathsV2"},
    {"startQzlinkPerfImpls", 36, 1, "doStartQzlinkPerfV1", "MciQzlinkPerfStartV1"},
    {"queryQzlinkPerfDataImpls", 37, 1, "doQueryQzlinkPerfDataV1", "MciQzlinkPerfReadV1"},
    {"stopQzlinkPerfImpls", 38, 1, "doStopQzlinkPerfV1", "MciQzlinkPerfStopV1"},
    {"queryQzlinkSerdesStatusImpls", 39, 1, "doQueryQzlinkSerdesStatusV1", "MciGetQzlinkSerdesStatusV1"},
    {"queryClockImpls", 51, 1, "doQueryClockV1", "MciGetClockV1"},
    {"querySmcFwVersionImpls", 52, 1, "doQuerySmcFwVersionV1", "MciGetSmcFwVerV1"},
    {"queryMemEdcImpls", 64, 1, "doQueryMemEdcV1", "MciGetMemEdcV1"},
    {"queryMemEdcImpls", 64, 2, "doQueryMemEdcV2", "MciGetMemEdcV2"},
    {"queryFanChnlCountImpls", 53, 1, "doQueryFanChnlCountV1", "MciGetFanCountV1"},
    {"queryFanSpeedImpls", 54, 1, "doQueryFanSpeedV1", "MciGetFanSpeedV1"},
    {"queryPowerImpls", 55, 1, "doQueryPowerV1", "MciGetPowerV1"},
    {"queryVoltageImpls", 65, 1, "doQueryVoltageV1", "MciGetGpuVoltageV1"},
    {"queryTemperImpls", 56, 1, "doQueryTemperV1", "MciGetTemperV1"},
    {"queryMemoryTemperatureImpls", 63, 1, "doQueryMemoryTemperatureV1", "MciGetMemTemperV1"},
    {"queryMemoryTemperatureImpls", 63, 2, "doQueryMemoryTemperatureV2", "MciGetMemTemperV2"},
    {"queryDdrCapImpls", 57, 1, "doQueryDdrCapV1", "MciGetDdrConfInfoV1"},
    {"queryGpuCapImpls", 60, 1, "doQueryGpuCapV1", "MciGetGpuConfInfoV1"},
    {"queryGpuCapImpls", 60, 2, "doQueryGpuCapV2", "MciGetGpuConfInfoV2"},
    {"queryEfuseDataImpls", 62, 1, "doQueryEfuseDataV1", "MciGetEfuseDataV1"},
    {"queryPcieSlotInfoImpls", 31, 1, "doQueryPcieSlotInfoV1", "MciGetPciSlotInfoV1"},
    {"queryInfoRomImpls", 32, 1, "doQueryInfoRomV1", "MciGetInfoRomV1"},
    {"queryDisplayInterfaceSpecImpls", 61, 1, "doQueryDisplayInterfaceSpecV1", "MciGetDispConfInfoV1"},
    {"queryVgpuUtilImpls", 33, 1, "doQueryVgpuUtilV1", "MciGetVgpuUtilV1"},
    {"queryVgpuMemInfoImpls", 34, 1, "doQueryVgpuMemInfoV1", "MciGetVgpuMemInfoV1"},
    {"queryTemperatureLimitInfoImpls", 66, 1, "doQueryTemperatureLimitInfoV1", "MciGetTemperLimitInfoV1"},
    {"queryEccRetiredPagesCntImpls", 45, 1, "doQueryEccRetiredPagesCntV1", "MciGetEccRetiredPagesCntV1"},
    {"queryEccRetiredPagesInfoImpls", 46, 1, "doQueryEccRetiredPagesInfoV1", "MciGetEccRetiredPagesInfoV1"},
    {"queryEccRetiredPagesPendingInfoImpls", 47, 1, "doQueryEccRetiredPagesPendingInfoV1",
     "MciGetEccRetiredPagesPendingInfoV1"},
    {"queryEccModeImpls", 48, 1, "doQueryEccModeV1", "MciGetEccModeV1"},
    {"setEccModeImpls", 49, 1, "doSetEccModeV1", "MciSetEccModeV1"},
    {"queryPstateImpls", 67, 0, "doQueryPstateV0", "MciGetPstateV0"},
    {"setPstateImpls", 68, 0, "doSetPstateV0", "MciSetPstateV0"},
    {"queryEccErrImpls", 69, 0, "doQueryEccErrV0", "MciGetEccErrorsV0"},
    {"clearEccErrImpls", 70, 0, "doClearEccErrV0", "MciClearEccErrorsV0"},
    {"queryDevNameImpls", 71, 0, "doQueryDevNameV0", "MciGetDevNameV0"},
    {"queryPowerLimitImpls", 72, 0, "doQueryPowerLimitV0", "MciQueryPowerLimitV0"},
};

// Compares the flattened rows in order, which covers both the sequence of the operations and the
// sequence of the versions within each one. Swapping versions 1 and 2 of queryMemEdcImpls, for
// example, would fail on two rows although the set of rows is the same.
TEST(MiscCatalogue, VersionMapRowsMatchTheReference) {
    ASSERT_EQ(std::size(kReferenceMaps), kMapRows.size());
    for (size_t i = 0; i < kMapRows.size(); ++i) {
        const MapRow &p = kReferenceMaps[i];
        const MapRow &m = kMapRows[i];
        // Adds the row number and the expected operation and version to any failure message,
        // because the same operation name can appear in two rows.
        SCOPED_TRACE(testing::Message() << "row " << i << " " << p.op << " version " << p.version);
        EXPECT_EQ(m.op, p.op);
        EXPECT_EQ(m.id, p.id);
        EXPECT_EQ(m.version, p.version);
        EXPECT_EQ(m.doFn, p.doFn);
        EXPECT_EQ(m.request, p.request);
    }
}

}  // namespace
