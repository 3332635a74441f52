// The ECC feature over a scripted core model: each operation reaches its own
// command with its argument as given and hands the answer back as it came,
// state and value, on any device it is built for.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fol/objects/ecc_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace feattest {
namespace {

// One row drives one operation from both ends: the script plays the device side and notes what
// arrived, the call plays the caller's side and prints what came back. Printing everything as text
// lets operations with unrelated parameter and result types share one loop.
struct EccCase {
    const char *command;                                        // the one command expected on the port
    // The handlers keep a reference to the string, so it has to stay alive for as long as the
    // operation may reach the port.
    std::function<void(ScriptedPort &, std::string &)> script;  // answers it, noting the parameter seen
    std::function<std::string(const EccFeatObj &)> call;        // runs the operation, prints its result
    // Stays empty for a command without a parameter, whose script never writes to the string.
    std::string param;                                          // the parameter the command must see
    std::string result;                                         // "state:value"
};

// The state is printed as its number, so the expected texts depend on the enum's values: a result
// that starts with "12:" stands for QZMP_INSUFFICIENT_SIZE.
std::string text(QzmpReturn state, const std::string &value) { return std::to_string(state) + ":" + value; }

// Builds a new table on each call. The rows hold no state of their own, because port and string
// are passed in when a row runs, so the same row works for several devices.
std::vector<EccCase> cases() {
    std::vector<EccCase> c;
    c.push_back(
        {"QueryEccPageRetirementCountCmd",
         [](ScriptedPort &port, std::string &) {
             // The two counts differ, so swapping them on the way would turn the expected "3,9"
             // into "9,3".
             port.always<QueryEccPageRetirementCountCmd>("QueryEccPageRetirementCountCmd",
                                                         Sv<EccPageRetirementCount>::ok(EccPageRetirementCount{3, 9}));
         },
         [](const EccFeatObj &f) {
             const auto r = f.getRetiredPageCount();
             return text(r.state, std::to_string(r.value.pageCount0) + "," + std::to_string(r.value.pageCount1));
         },
         "", "0:3,9"});
    c.push_back({"QueryEccPageRetirementInfoCmd",
                 [](ScriptedPort &port, std::string &seen) {
                     port.on<QueryEccPageRetirementInfoCmd>(
                         "QueryEccPageRetirementInfoCmd", [&seen](const QueryEccPageRetirementInfoParam &p) {
                             // Noting the parameter inside the handler shows what arrived at the
                             // port rather than what the caller passed in.
                             seen = std::to_string(p.cause) + "," + std::to_string(p.count);
                             EccPageRetirementInfo info;
                             info.pages = {{0x1000, 1}, {0x2000, 2}};
                             return Sv<EccPageRetirementInfo>::ok(info);
                         });
                 },
                 [](const EccFeatObj &f) {
                     const auto r = f.getRetiredPageInfo(QueryEccPageRetirementInfoParam{1, 7});
                     std::ostringstream s;
                     // std::hex stays in force on the stream, so both words are printed in
                     // hexadecimal: 0x1000 with 1 becomes "1000/1 ". The space after each page is
                     // part of the expected text.
                     for (const auto &p : r.value.pages) s << std::hex << p.word0 << "/" << p.word1 << " ";
                     return text(r.state, s.str());
                 },
                 "1,7", "0:1000/1 2000/2 "});
    c.push_back({"QueryEccPendingErrorInfoCmd",
                 [](ScriptedPort &port, std::string &seen) {
                     port.on<QueryEccPendingErrorInfoCmd>(
                         "QueryEccPendingErrorInfoCmd", [&seen](const QueryEccPendingErrorInfoParam &p) {
                             seen = std::to_string(p.count);
                             EccPendingErrorInfo info;
                             // The words are given in hexadecimal but printed in decimal below, so
                             // 0x30 and 0x40 appear as 48 and 64 in the expected result.
                             info.entries = {{4, 0x30, 0x40}};
                             // A failure state with a value: both pass unchanged.
                             return Sv<EccPendingErrorInfo>(QZMP_INSUFFICIENT_SIZE, info);
                         });
                 },
                 [](const EccFeatObj &f) {
                     const auto r = f.getPendingErrorInfo(QueryEccPendingErrorInfoParam{512});
                     std::ostringstream s;
                     // There is no separator between entries, which is enough for the single entry
                     // scripted above; a second one would run into the first.
                     for (const auto &e : r.value.entries) s << e.word0 << "/" << e.word1 << "/" << e.word2;
                     return text(r.state, s.str());
                 },
                 "512", "12:4/48/64"});
    c.push_back(
        {"QueryEccModeInfoCmd",
         [](ScriptedPort &port, std::string &) {
             port.always<QueryEccModeInfoCmd>("QueryEccModeInfoCmd", Sv<EccModeInfo>::ok(EccModeInfo{ECC_MODE_1, 1}));
         },
         [](const EccFeatObj &f) {
             const auto r = f.getEccMode();
             return text(r.state, std::to_string(r.value.currentMode) + "," + std::to_string(r.value.pendingFlag));
         },
         "", "0:1,1"});
    c.push_back({"SetEccModeCmd",
                 [](ScriptedPort &port, std::string &seen) {
                     port.on<SetEccModeCmd>("SetEccModeCmd", [&seen](const EccMode &m) {
                         seen = std::to_string(m);
                         // A refusal with value -1 must come back as "15:-1": the feature may
                         // neither replace the value by 0 nor turn the state into another one.
                         return Sv<int>(QZMP_NO_PERMISSION, -1);
                     });
                 },
                 [](const EccFeatObj &f) {
                     const auto r = f.setEccMode(ECC_MODE_1);
                     return text(r.state, std::to_string(r.value));
                 },
                 "1", "15:-1"});
    c.push_back({"QueryEccErrorsCmd",
                 [](ScriptedPort &port, std::string &seen) {
                     port.on<QueryEccErrorsCmd>("QueryEccErrorsCmd", [&seen](const QueryEccErrorsParam &p) {
                         // The three selectors are noted in a fixed order and the call uses 2, 3
                         // and 0, all different, so exchanged fields change the text.
                         seen = std::to_string(p.select0) + "," + std::to_string(p.select1) + "," +
                                std::to_string(p.select2);
                         // 2 to the power 40 is 1099511627776. It does not fit in 32 bits, and a
                         // narrowing anywhere on the way would leave 0.
                         return Sv<uint64_t>::ok(uint64_t{1} << 40);
                     });
                 },
                 [](const EccFeatObj &f) {
                     const auto r = f.getEccErrorCount(QueryEccErrorsParam{2, 3, 0});
                     return text(r.state, std::to_string(r.value));
                 },
                 "2,3,0", "0:1099511627776"});
    c.push_back({"ClearEccErrorCountsCmd",
                 [](ScriptedPort &port, std::string &seen) {
                     port.on<ClearEccErrorCountsCmd>("ClearEccErrorCountsCmd", [&seen](const EccCounterType &t) {
                         seen = std::to_string(t);
                         // Here the value 0 looks like success, so only the state, printed as 8,
                         // tells the caller that clearing failed.
                         return Sv<int>(QZMP_FILE_READ_FAILED, 0);
                     });
                 },
                 [](const EccFeatObj &f) {
                     const auto r = f.clearEccErrorCount(ECC_COUNTER_TYPE_1);
                     return text(r.state, std::to_string(r.value));
                 },
                 "1", "8:0"});
    return c;
}

// Runs the whole table on each device. A row passes only if the result, the parameter seen and the
// log of commands all match, so a wrong command, a changed argument and an extra query each show
// up separately.
TEST(EccFeature, EachOperationForwardsToItsCommandAndPassesTheAnswerOn) {
    // The feature tests no device type or chip family: an unlikely device
    // reaches the kernel the same way.
    const std::vector<std::pair<DevType, DevArch>> devices = {{DEV_TYPE_PHY, DEV_ARCH_JD1},
                                                              {DEV_TYPE_MDEV, DEV_ARCH_WB1}};
    for (const auto &[type, arch] : devices) {
        for (const auto &c : cases()) {
            // A new device for each row keeps scripts and logged calls of one operation out of the
            // next.
            Device d(type, arch);
            // Must start empty for each row; otherwise a command without a parameter would be
            // compared with the text left by the row before.
            std::string seen;
            c.script(*d.port, seen);
            const auto ecc = std::make_shared<EccFeatObj>(d.model);
            // This has to be checked before the operation runs, since afterwards the log holds the
            // operation's own command.
            EXPECT_TRUE(d.port->calls.empty()) << "the feature reads nothing when it is built";
            EXPECT_EQ(c.call(*ecc), c.result) << c.command;
            EXPECT_EQ(seen, c.param) << c.command;
            // Comparing the whole log with one entry also rules out a repeated or additional
            // command.
            EXPECT_EQ(d.port->calls, std::vector<std::string>{c.command}) << c.command << " type " << type;
        }
    }
}

}  // namespace
}  // namespace feattest
