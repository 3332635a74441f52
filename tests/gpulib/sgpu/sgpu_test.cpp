// The procfs client over the fake module: instance state, device nodes, the
// instance manager and the scheduler settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "gpulib/device/device.h"
#include "gpulib/sgpu/sgpu.h"
#include "internal/base/text.h"
#include "internal/testing/temp_root.h"
#include "tests/support/planted_file.h"
#include "tests/support/sgpu_module.h"

namespace {

using qztk::Error;
using qztk::sysErrorText;
using qztk::logger::Level;
using sgpu_test::FakeModule;

// The test UUID is twelve characters from the accepted set.
// InvalidUuidsAreRefusedBeforeAnyFileIsTouched shows that eleven or thirteen are refused, so a
// replacement must keep the length.
constexpr const char* kUuid = "abcdefghijkl";

// Gives a test its own file tree with a fake kernel module over it and GPUs 0 and 1 present. The
// code under test works through t.fs, and a test judges it from three sides: the returned value or
// error text, the requests recorded in module.writes(), and the entries collected in logText.
class Sgpu : public ::testing::Test {
 protected:
  Sgpu() {
    // Several tests look for debug entries, such as the instance JSON and the device majors, so
    // the logger has to let that level through.
    log->setLevel(Level::kDebug);
    module.addGpu(0);
    module.addGpu(1);
  }
  // Whether an entry of this level with exactly this message was logged.
  bool logged(std::string_view level, std::string_view msg) const {
    // The closing newline in the pattern makes the message the last field of its entry, so a
    // message that merely begins with msg does not match. The search covers the whole log since
    // the last clear and says nothing about order.
    return logText->str().find("level=" + std::string(level) + " msg=" + qztk::quote(msg) + "\n") != std::string::npos;
  }
  // The option is taken by non-const reference, so a test needs a named Option and keeps it in
  // scope for as long as it uses the manager.
  sgpu::manager managerFor(sgpu::Option& opt) { return sgpu::manager(log, t.fs, opt); }
  qztk::Result<sgpu::InstancePtr> load(uint32_t gpu, std::string_view uuid) {
    return sgpu::NewInstanceWithLogger(log, t.fs, gpu, uuid);
  }
  // Builds the text of a failed system call on a missing path, for example "stat", the path, a
  // colon and the system's wording for ENOENT. Taking that wording from sysErrorText keeps the
  // expectations free of a literal copy.
  std::string notFound(std::string_view op, std::string_view path) const {
    return std::string(op) + " " + std::string(path) + ": " + sysErrorText(ENOENT);
  }

  // Declaration order matters from here on, because members are constructed in that order: module
  // is built from t.root and t.fs, and log from logText and t.env.clock.
  qztk::testing::TestRun t;
  FakeModule module{t.root, *t.fs};
  std::shared_ptr<qztk::StringWriter> logText = std::make_shared<qztk::StringWriter>();
  std::shared_ptr<qztk::logger::LeveledLogger> log =
      std::make_shared<qztk::logger::LeveledLogger>(logText, logText, t.env.clock);
};

// ---- Instance state ---------------------------------------------------------

TEST_F(Sgpu, InstanceLoadsItsDirectory) {
  // The info text holds quotes, a backslash and angle brackets so that the logged JSON has to
  // escape them. The expected line has its keys in name order, with id, memsize and weight as bare
  // numbers and the text values quoted. The trailing newline of extra is gone, and the directory
  // zz is left out without failing the load.
  const std::string d = FakeModule::instanceDir(1, kUuid);
  module.addInstance(1, kUuid, 3, 1024, "used \"a\\b\" <x>", 2);
  t.root.writeFile(d + "/extra", "whatever\n");  // a key the record does not know
  t.root.mkdirs(d + "/zz");                      // last by name and unreadable as a file
  auto inst = load(1, kUuid);
  ASSERT_TRUE(inst.ok()) << inst.error().text();
  const sgpu::ProcfsInstance& p = (*inst)->GetProcfsInstance();
  EXPECT_EQ(p.ID, 3u);
  EXPECT_EQ(p.MemorySize, 1024u);
  EXPECT_EQ(p.MemoryInfo, "used \"a\\b\" <x>");
  EXPECT_EQ(p.Weight, 2u);
  EXPECT_EQ((*inst)->GetGPUIndex(), 1u);
  EXPECT_EQ((*inst)->GetUUID(), kUuid);
  EXPECT_TRUE(logged("debug",
                     "sGPU procfs instance json: {\"extra\":\"whatever\",\"id\":3,\"meminfo\":\"used \\\"a\\\\b\\\" "
                     "\\u003cx\\u003e\",\"memsize\":1024,\"weight\":2}"))
      << logText->str();
}

// A value is decoded by the field it belongs to and not by how it looks: "8192" stays a string in
// meminfo, while an empty, textual or negative id fails the load.
TEST_F(Sgpu, EachKeyIsDecodedByItsFieldsType) {
  struct Case {
    const char* name;
    const char* id;
    const char* meminfo;
    bool loads;
    const char* wantInfo;
  };
  const Case cases[] = {
      {"digits in meminfo stay text", "4", "8192", true, "8192"},
      {"empty meminfo", "4", "", true, ""},
      {"empty id", "", "x", false, ""},
      {"id that is text", "four", "x", false, ""},
      {"negative id", "-4", "x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = FakeModule::instanceDir(0, kUuid);
    // Clears what the previous case left, so that a directory holds the files of one case.
    // addInstance then lays down a full valid set, and the id is overwritten with the text under
    // test.
    t.root.remove(d);
    module.addInstance(0, kUuid, 0, 5, c.meminfo, 1);
    t.root.writeFile(d + "/id", c.id);
    auto inst = load(0, kUuid);
    // The message is built with a condition because error() is wanted just when the load failed.
    ASSERT_EQ(inst.ok(), c.loads) << (inst.ok() ? "" : inst.error().text());
    if (c.loads) {
      EXPECT_EQ((*inst)->GetProcfsInstance().ID, 4u);
      EXPECT_EQ((*inst)->GetProcfsInstance().MemoryInfo, c.wantInfo);
    } else {
      // rfind with position 0 is a starts-with test. The end of the message is left open because
      // it differs with the bad value, which is empty, a word or a negative number.
      EXPECT_EQ(inst.error().text().rfind("cannot decode sGPU instance value \"id\": parsing ", 0), 0u)
          << inst.error().text();
    }
  }
}

// The files are written by hand instead of through addInstance, since the test needs odd spellings
// of the names and no meminfo at all. The missing key leaves its field empty and does not fail the
// load.
TEST_F(Sgpu, KeysMatchWithoutRegardToCaseWhenNoneMatchesExactly) {
  const std::string d = FakeModule::instanceDir(0, kUuid);
  t.root.writeFile(d + "/ID", "7");
  t.root.writeFile(d + "/MemSize", "9");
  t.root.writeFile(d + "/weight", "2");
  t.root.writeFile(d + "/Weight", "5");  // the exact key wins
  auto inst = load(0, kUuid);
  ASSERT_TRUE(inst.ok()) << inst.error().text();
  EXPECT_EQ((*inst)->GetProcfsInstance().ID, 7u);
  EXPECT_EQ((*inst)->GetProcfsInstance().MemorySize, 9u);
  EXPECT_EQ((*inst)->GetProcfsInstance().Weight, 2u);
  EXPECT_EQ((*inst)->GetProcfsInstance().MemoryInfo, "");
}

// The two failures are reported differently. For a missing root the caller gets the bare stat
// error and the log has the friendlier sentence; for a root that is a plain file both carry the
// same text.
TEST_F(Sgpu, MissingOrPlainInstanceRootFails) {
  auto missing = load(0, kUuid);
  ASSERT_FALSE(missing.ok());
  const std::string d = FakeModule::instanceDir(0, kUuid);
  EXPECT_EQ(missing.error().text(), notFound("stat", d));
  EXPECT_TRUE(logged("error", "sGPU instance root " + d + " does not exist"));

  t.root.writeFile(d, "not a directory");
  auto plain = load(0, kUuid);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().text(), "sGPU instance root " + d + " is not a directory");
  EXPECT_TRUE(logged("error", "sGPU instance root " + d + " is not a directory"));
}

TEST_F(Sgpu, InvalidUuidsAreRefusedBeforeAnyFileIsTouched) {
  // Besides wrong lengths, the list has twelve-character names with a slash, a space or a dot. The
  // last entry has eleven letters, but its accented one takes two bytes in UTF-8, which makes
  // twelve bytes, so a length check on bytes would pass it and the character check has to refuse
  // it.
  const char* bad[] = {
      "", "abc/efghijkl", ".", "..", "abcdefghijk", "abcdefghijklm", "abcdef ghijk", "abcdef.ghijk", "abcdéfghijk"};
  module.addInstance(0, "abcdef.ghijk", 1, 1, "x", 1);  // even an existing directory does not pass
  for (const char* uuid : bad) {
    SCOPED_TRACE(uuid);
    auto inst = load(0, uuid);
    ASSERT_FALSE(inst.ok());
    EXPECT_EQ(inst.error().text(), std::string("invalid sGPU instance UUID: ") + uuid);
    sgpu::Option opt{0, uuid, 1, 1};
    // The manager's create, get and remove hand back the loader's text unchanged, without the
    // "failed to ..." prefix that other failures get.
    auto mgr = managerFor(opt);
    EXPECT_EQ(mgr.CreateScalableGPUInstance().error().text(), inst.error().text());
    EXPECT_EQ(mgr.GetScalableGPUInstance().error().text(), inst.error().text());
    EXPECT_EQ(mgr.RemoveScalableGPUInstance().text(), inst.error().text());
  }
  EXPECT_TRUE(module.writes().empty());
  // The log is empty even at debug level, so the refusal comes before any logging. This check has
  // to stand ahead of the next load, which logs an error of its own about a missing directory.
  EXPECT_EQ(logText->str(), "");
  // Upper and lower case letters, digits, underscore and hyphen are accepted. The load still fails
  // because the directory does not exist, so the test can only ask that the failure is not about
  // the UUID.
  EXPECT_TRUE(load(0, "aZ09_-aZ09_-").error().text().find("invalid") == std::string::npos);
}

TEST_F(Sgpu, SettersWriteTheNumberAndReload) {
  module.addInstance(0, kUuid, 1, 100, "free:100", 1);
  auto inst = load(0, kUuid);
  ASSERT_TRUE(inst.ok());
  // This reference is taken once and read after each setter, so a reload has to update the record
  // in place and not replace it.
  const sgpu::ProcfsInstance& p = (*inst)->GetProcfsInstance();
  ASSERT_TRUE((*inst)->SetMemorySize(0).ok());
  EXPECT_EQ(p.MemorySize, 0u);
  EXPECT_EQ(p.MemoryInfo, "free:0");  // the reference shows the reloaded state
  // The value is 2^64 - 1, the largest an unsigned 64-bit integer holds, and it must survive being
  // written as decimal text and read back.
  ASSERT_TRUE((*inst)->SetComputingPowerWeight(18446744073709551615u).ok());
  EXPECT_EQ(p.Weight, 18446744073709551615u);
  const std::string d = FakeModule::instanceDir(0, kUuid);
  EXPECT_EQ(module.writes(), (std::vector<std::string>{d + "/memsize 0", d + "/weight 18446744073709551615"}));
  EXPECT_TRUE(logged("info", "Setting sGPU instance memory size: 0"));
  EXPECT_TRUE(logged("info", "Setting sGPU instance computing power weight: 18446744073709551615"));

  // The write is refused and the id file is spoiled at once, which tells the two possible failures
  // apart. Getting the write error and still seeing ID 1 shows that a refused write returns before
  // the reload.
  module.refuseMemSize = true;
  t.root.writeFile(d + "/id", "junk");  // a reload would fail differently
  EXPECT_EQ((*inst)->SetMemorySize(5).text(), "write " + d + "/memsize: " + sysErrorText(EINVAL));
  EXPECT_EQ(p.ID, 1u);
}

// ---- Device nodes -------------------------------------------------------------

std::vector<std::string> sorted(std::vector<std::string> v) {
  // Works on its own copy, so the caller's list keeps its order. The node tests compare through it
  // because they do not fix the order in which the three nodes are handled.
  std::sort(v.begin(), v.end());
  return v;
}

// Instance ID 3 gives card3, ctl3 and renderD131, the last number being 128 + 3. A request reads
// path:major:minor:flag, where flag 1 makes the node and 0 removes it. The ctl node uses the misc
// major 10, and the card and render nodes use 226.
TEST_F(Sgpu, NodesOfAnInstanceAreMadeListedAndRemoved) {
  module.addInstance(0, kUuid, 3, 1, "x", 1);
  auto inst = load(0, kUuid);
  ASSERT_TRUE(inst.ok());
  ASSERT_TRUE((*inst)->CreateDevices().ok()) << logText->str();
  EXPECT_EQ(sorted(module.writes()), (std::vector<std::string>{"/proc/sgpu_km/mknod /dev/sgpu_card3:226:3:1",
                                                               "/proc/sgpu_km/mknod /dev/sgpu_ctl3:10:3:1",
                                                               "/proc/sgpu_km/mknod /dev/sgpu_renderD131:226:131:1"}));
  EXPECT_EQ(t.root.readFile("/dev/sgpu_renderD131"), "226:131");
  auto list = (*inst)->ListDevices();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(sorted(*list), (std::vector<std::string>{"/dev/sgpu_card3", "/dev/sgpu_ctl3", "/dev/sgpu_renderD131"}));
  EXPECT_TRUE(logged("debug", "sGPU misc major: 10"));
  EXPECT_TRUE(logged("debug", "sGPU major: 226"));

  // Drops the three creation requests, so that the next comparison sees the removals alone.
  module.clearWrites();
  ASSERT_TRUE((*inst)->RemoveDevices().ok());
  EXPECT_EQ(sorted(module.writes()), (std::vector<std::string>{"/proc/sgpu_km/mknod /dev/sgpu_card3:226:3:0",
                                                               "/proc/sgpu_km/mknod /dev/sgpu_ctl3:10:3:0",
                                                               "/proc/sgpu_km/mknod /dev/sgpu_renderD131:226:131:0"}));
  EXPECT_FALSE(t.root.exists("/dev/sgpu_card3"));
  EXPECT_TRUE(logged("debug", "Removing device: /dev/sgpu_ctl3"));

  // Nothing left: removing again asks for nothing.
  module.clearWrites();
  ASSERT_TRUE((*inst)->RemoveDevices().ok());
  EXPECT_TRUE(module.writes().empty());
  EXPECT_TRUE(logged("info", "Device node /dev/sgpu_card3 does not exist"));
}

// A directory stands where the ctl node should go. The check before creation asks whether the path
// exists and not what it is, so two of the three requests remain.
TEST_F(Sgpu, ExistingPathOfAnyKindCountsAsMade) {
  module.addInstance(0, kUuid, 3, 1, "x", 1);
  t.root.mkdirs("/dev/sgpu_ctl3");
  auto inst = load(0, kUuid);
  ASSERT_TRUE((*inst)->CreateDevices().ok());
  EXPECT_EQ(module.writes().size(), 2u);
  EXPECT_TRUE(logged("info", "Device node /dev/sgpu_ctl3 already exists"));
}

TEST_F(Sgpu, RefusedNodeUndoesAllThree) {
  module.addInstance(0, kUuid, 3, 1, "x", 1);
  module.refuseNodes = {"/dev/sgpu_card3"};
  auto inst = load(0, kUuid);
  Error err = (*inst)->CreateDevices();
  // Making a node means writing a line to the mknod file, so a refusal shows up as a failed write
  // to that file. The log entries add which node it was; the returned error does not name it.
  const std::string writeErr = "write /proc/sgpu_km/mknod: " + sysErrorText(EPERM);
  EXPECT_EQ(err.text(), writeErr);
  EXPECT_TRUE(logged("error", "Failed to write /dev/sgpu_card3:226:3:1 to /proc/sgpu_km/mknod: " + writeErr));
  EXPECT_TRUE(logged("error", "Failed to ensure device /dev/sgpu_card3: " + writeErr));
  // The two that were made are asked away again; the refused one does not exist.
  std::vector<std::string> removals;
  for (const auto& w : module.writes()) {
    // The last character of a recorded node request is its flag, so this picks the removals out of
    // a list that also holds the creation requests.
    if (w.back() == '0') removals.push_back(w);
  }
  EXPECT_EQ(sorted(removals), (std::vector<std::string>{"/proc/sgpu_km/mknod /dev/sgpu_ctl3:10:3:0",
                                                        "/proc/sgpu_km/mknod /dev/sgpu_renderD131:226:131:0"}));
  EXPECT_FALSE(t.root.exists("/dev/sgpu_ctl3"));
  EXPECT_FALSE(t.root.exists("/dev/sgpu_renderD131"));
}

// Two things go wrong at once: ctl3 cannot be made, and card3 cannot be taken away again. The
// caller gets both errors joined by a newline, with the cause first and the failed cleanup after
// it.
TEST_F(Sgpu, FailedUndoIsJoinedAfterTheEnsureErrors) {
  module.addInstance(0, kUuid, 3, 1, "x", 1);
  module.refuseNodes = {"/dev/sgpu_ctl3"};
  // The kept node produces no write error. The failure is found by looking whether the path still
  // exists after the removal was requested.
  module.keepNodes = {"/dev/sgpu_card3"};
  auto inst = load(0, kUuid);
  Error err = (*inst)->CreateDevices();
  EXPECT_EQ(err.text(), "write /proc/sgpu_km/mknod: " + sysErrorText(EPERM) +
                            "\ndevice node /dev/sgpu_card3 still exists after cleanup");
  EXPECT_TRUE(logged("error",
                     "Failed to remove devices after ensure failure: device node /dev/sgpu_card3 still "
                     "exists after cleanup"));
  // The same leftover is logged at two levels, once for the single node and once above for the
  // cleanup as a whole.
  EXPECT_TRUE(logged("error",
                     "Destroy device node /dev/sgpu_card3 failed: device node /dev/sgpu_card3 still "
                     "exists after cleanup"));
  EXPECT_FALSE(t.root.exists("/dev/sgpu_renderD131"));  // removal went on past the kept node
}

TEST_F(Sgpu, MissingMajorFailsEveryNodeOperation) {
  module.addInstance(0, kUuid, 3, 1, "x", 1);
  auto inst = load(0, kUuid);
  // The instance is already loaded at this point, so the failures below show that the majors are
  // read when a node operation runs and not when the instance is loaded. Listing needs them too,
  // and no node is requested without them.
  t.root.remove("/proc/sgpu_km/misc_major");
  const std::string want = notFound("open", "/proc/sgpu_km/misc_major");
  EXPECT_EQ((*inst)->CreateDevices().text(), want);
  EXPECT_EQ((*inst)->RemoveDevices().text(), want);
  EXPECT_EQ((*inst)->ListDevices().error().text(), want);
  EXPECT_TRUE(module.writes().empty());
}

// ---- Instance manager ---------------------------------------------------------

TEST_F(Sgpu, CreateBuildsTheInstanceInOrder) {
  // The expected order is to create the instance, set its memory size, set its weight and then
  // make its nodes. That gives 1 + 2 + 3 = 6 writes; the order of the three node requests is left
  // open.
  sgpu::Option opt{1, kUuid, 4096, 3};
  auto mgr = managerFor(opt);
  auto inst = mgr.CreateScalableGPUInstance();
  ASSERT_TRUE(inst.ok()) << inst.error().text();
  const std::string d = FakeModule::instanceDir(1, kUuid);
  const auto& w = module.writes();
  ASSERT_EQ(w.size(), 6u);
  // A create request is the GPU index directly followed by the UUID, here 1 and abcdefghijkl. A
  // remove request, seen in the tests below, has a minus sign in place of the index and names no
  // GPU.
  EXPECT_EQ(w[0], "/proc/sgpu_km/inst_ctl 1abcdefghijkl");
  EXPECT_EQ(w[1], d + "/memsize 4096");
  EXPECT_EQ(w[2], d + "/weight 3");
  EXPECT_TRUE(logged("info", "Creating sGPU instance (path=/proc/sgpu_km/inst_ctl, uuid=1abcdefghijkl)"));
  const sgpu::ProcfsInstance& p = (*inst)->GetProcfsInstance();
  EXPECT_EQ(p.ID, 1u);
  EXPECT_EQ(p.MemorySize, 4096u);
  EXPECT_EQ(p.MemoryInfo, "free:4096");
  EXPECT_EQ(p.Weight, 3u);
  // The new instance has ID 1, so its render node is number 128 + 1 = 129.
  EXPECT_TRUE(t.root.exists("/dev/sgpu_renderD129"));
}

// Once the module has accepted the create request, a later failure must not leave the instance
// behind: the last write is the remove request and the directory is gone. The caller still gets
// the error of the step that failed, with a prefix naming that step.
TEST_F(Sgpu, FailuresAfterAnAcceptedCreateRemoveTheInstance) {
  const std::string d = FakeModule::instanceDir(0, kUuid);
  struct Case {
    const char* name;
    // A pointer to member lets one loop switch a different fault of the fake on for each case.
    bool FakeModule::*flag;
    std::string want;
  };
  const Case cases[] = {
      {"memory size", &FakeModule::refuseMemSize,
       "failed to set sGPU instance memory size: write " + d + "/memsize: " + sysErrorText(EINVAL)},
      {"weight", &FakeModule::refuseWeight,
       "failed to set sGPU instance computing power weight: write " + d + "/weight: " + sysErrorText(EINVAL)},
      {"first load", &FakeModule::brokenId,
       "failed to create sGPU instance: cannot decode sGPU instance value \"id\": parsing \"\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.clearWrites();
    module.*c.flag = true;
    sgpu::Option opt{0, kUuid, 0, 1};
    auto inst = managerFor(opt).CreateScalableGPUInstance();
    // Switched off before the checks so that the next case meets its own fault alone. The removal
    // checked below also frees the UUID for that case to create again.
    module.*c.flag = false;
    ASSERT_FALSE(inst.ok());
    EXPECT_EQ(inst.error().text(), c.want);
    EXPECT_EQ(module.writes().back(), "/proc/sgpu_km/inst_ctl -abcdefghijkl");
    EXPECT_FALSE(t.root.exists(d));
  }
  // The log names the bare UUID although the request itself begins with a minus sign. The create
  // entry, in contrast, shows the UUID with the index in front, just as it was written.
  EXPECT_TRUE(logged("info", "Removing sGPU instance (path=/proc/sgpu_km/inst_ctl, uuid=abcdefghijkl)"));
}

TEST_F(Sgpu, RefusedNodesRemoveNodesThenInstance) {
  // The first instance the fake creates gets ID 1, which is why the node to refuse can be named
  // before the instance exists.
  module.refuseNodes = {"/dev/sgpu_ctl1"};
  sgpu::Option opt{0, kUuid, 1, 1};
  auto inst = managerFor(opt).CreateScalableGPUInstance();
  ASSERT_FALSE(inst.ok());
  EXPECT_EQ(inst.error().text(),
            "failed to create sGPU instance devices: write /proc/sgpu_km/mknod: " + sysErrorText(EPERM));
  EXPECT_EQ(module.writes().back(), "/proc/sgpu_km/inst_ctl -abcdefghijkl");
  EXPECT_FALSE(t.root.exists("/dev/sgpu_card1"));
  EXPECT_FALSE(t.root.exists(FakeModule::instanceDir(0, kUuid)));
}

// Here nothing was created, so there is nothing to undo. The one recorded write is the refused
// request, and no remove request follows it.
TEST_F(Sgpu, RefusedCreateRemovesNothing) {
  module.refuseCreate = true;
  sgpu::Option opt{0, kUuid, 1, 1};
  auto inst = managerFor(opt).CreateScalableGPUInstance();
  EXPECT_EQ(inst.error().text(),
            "failed to create sGPU instance: write /proc/sgpu_km/inst_ctl: " + sysErrorText(EPERM));
  EXPECT_EQ(module.writes(), (std::vector<std::string>{"/proc/sgpu_km/inst_ctl 0abcdefghijkl"}));
}

TEST_F(Sgpu, RemoveTakesNodesThenInstance) {
  sgpu::Option opt{0, kUuid, 1, 1};
  auto mgr = managerFor(opt);
  ASSERT_TRUE(mgr.CreateScalableGPUInstance().ok());
  module.clearWrites();
  ASSERT_TRUE(mgr.RemoveScalableGPUInstance().ok());
  // Three node removals come first and the instance request is the fourth. The node names derive
  // from the ID read out of the instance's directory, which disappears with the instance.
  ASSERT_EQ(module.writes().size(), 4u);
  EXPECT_EQ(module.writes()[3], "/proc/sgpu_km/inst_ctl -abcdefghijkl");
  EXPECT_FALSE(t.root.exists(FakeModule::instanceDir(0, kUuid)));
  EXPECT_FALSE(t.root.exists("/dev/sgpu_ctl1"));
}

// A missing directory gives the bare stat error, without the "failed to get sGPU instance" prefix
// that the get operation adds to the same failure.
TEST_F(Sgpu, RemoveFailures) {
  sgpu::Option opt{0, kUuid, 1, 1};
  auto mgr = managerFor(opt);
  // No instance directory: nothing is written.
  EXPECT_EQ(mgr.RemoveScalableGPUInstance().text(), notFound("stat", FakeModule::instanceDir(0, kUuid)));
  EXPECT_TRUE(module.writes().empty());
  EXPECT_TRUE(logged("error", "sGPU instance root " + FakeModule::instanceDir(0, kUuid) + " does not exist"));

  // A node that stays: the instance stays in the module.
  ASSERT_TRUE(mgr.CreateScalableGPUInstance().ok());
  module.keepNodes = {"/dev/sgpu_card1"};
  module.clearWrites();
  EXPECT_EQ(mgr.RemoveScalableGPUInstance().text(),
            "failed to remove sGPU instance devices: device node /dev/sgpu_card1 still exists after cleanup");
  // The three writes are the node requests: a node that stays does not stop the others from being
  // tried, but it does stop the request that would remove the instance.
  EXPECT_EQ(module.writes().size(), 3u);
  EXPECT_TRUE(t.root.exists(FakeModule::instanceDir(0, kUuid)));
}

TEST_F(Sgpu, GetNeedsTheInstanceDirectory) {
  // Memory size and weight are 0 here because a get loads what is there and writes neither.
  sgpu::Option opt{1, kUuid, 0, 0};
  auto mgr = managerFor(opt);
  EXPECT_EQ(mgr.GetScalableGPUInstance().error().text(),
            "failed to get sGPU instance: " + notFound("stat", FakeModule::instanceDir(1, kUuid)));
  module.addInstance(1, kUuid, 2, 3, "x", 4);
  auto inst = mgr.GetScalableGPUInstance();
  ASSERT_TRUE(inst.ok());
  EXPECT_EQ((*inst)->GetProcfsInstance().ID, 2u);
}

TEST_F(Sgpu, ListingTakesInstanceDirectoriesOnly) {
  // Listing uses the GPU index alone, so an empty UUID is fine here although the other instance
  // operations refuse it.
  sgpu::Option opt{0, "", 0, 0};
  auto mgr = managerFor(opt);
  auto empty = mgr.ListScalableGPUInstances();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Of the five entries added, two are returned. The unsuitable name and the undecodable weight
  // are each logged as a warning and skipped, so one bad instance does not hide the rest. The b
  // entry is added before the a entry to show that the result comes in name order.
  module.addInstance(0, "bbbbbbbbbbbb", 2, 1, "x", 1);
  module.addInstance(0, "aaaaaaaaaaaa", 1, 1, "x", 1);
  module.addInstance(0, "not-an-instance", 5, 1, "x", 1);  // a name no instance can have
  module.addInstance(0, "cccccccccccc", 3, 1, "x", 1);
  t.root.writeFile(FakeModule::instanceDir(0, "cccccccccccc") + "/weight", "heavy");
  t.root.symlink("/proc/sgpu_km/0/dddddddddddd", "aaaaaaaaaaaa");  // a link is no directory entry
  auto list = mgr.ListScalableGPUInstances();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->GetUUID(), "aaaaaaaaaaaa");
  EXPECT_EQ((*list)[1]->GetUUID(), "bbbbbbbbbbbb");
  EXPECT_TRUE(logged("warning", "Error getting sGPU instance: invalid sGPU instance UUID: not-an-instance"));
  EXPECT_TRUE(logged("warning",
                     "Error getting sGPU instance: cannot decode sGPU instance value \"weight\": parsing \"heavy\": "
                     "invalid syntax"));
}

TEST_F(Sgpu, ListingAGpuWithoutDirectoryFails) {
  sgpu::Option opt{7, "", 0, 0};
  auto list = managerFor(opt).ListScalableGPUInstances();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), notFound("stat", "/proc/sgpu_km/7"));
  EXPECT_TRUE(logged("error", "/proc/sgpu_km/7 does not exist"));

  // A plain file passes the stat that failed for GPU 7, so this reaches the next step, reading the
  // directory, which fails with ENOTDIR.
  t.root.writeFile("/proc/sgpu_km/8", "");
  opt.GPUIndex = 8;  // the manager reads the option at each call
  list = managerFor(opt).ListScalableGPUInstances();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), "open /proc/sgpu_km/8: " + sysErrorText(ENOTDIR));
  // The message itself ends with a newline, in addition to the one that ends the log entry.
  EXPECT_TRUE(
      logged("error", "Failed to read dir /proc/sgpu_km/8: open /proc/sgpu_km/8: " + sysErrorText(ENOTDIR) + "\n"));
}

TEST_F(Sgpu, ModuleWideValues) {
  sgpu::Option opt;
  auto mgr = managerFor(opt);
  EXPECT_EQ(*mgr.GetVersion(), "2.3.1");
  // The text is stored exactly as given, newline included, while the getter trims: "  0,1,2\n"
  // comes back as "0,1,2".
  ASSERT_TRUE(mgr.SetScalableGPUCores("0,1\n").ok());
  EXPECT_EQ(t.root.readFile("/proc/sgpu_km/cores"), "0,1\n");
  t.root.writeFile("/proc/sgpu_km/cores", "  0,1,2\n");
  EXPECT_EQ(*mgr.GetScalableGPUCores(), "0,1,2");
  t.root.remove("/proc/sgpu_km/cores");
  EXPECT_EQ(mgr.GetScalableGPUCores().error().text(), notFound("open", "/proc/sgpu_km/cores"));
  EXPECT_EQ(mgr.SetScalableGPUCores("0").text(), notFound("open", "/proc/sgpu_km/cores"));
  EXPECT_FALSE(t.root.exists("/proc/sgpu_km/cores"));  // never created
}

// ---- Scheduler settings ----------------------------------------------------------

TEST_F(Sgpu, GettersFallBackOnEveryFailure) {
  struct Case {
    const char* file;
    const char* content;  // nullptr: no file
    double want;
    // The start of the expected error message, or nullptr when the value is read properly and
    // nothing may be logged.
    const char* line;
  };
  const Case cases[] = {
      {"max_inst", "8\n", 8, nullptr},
      {"max_inst", nullptr, 16, "failed to get sGPU core-1's max instance: stat /proc/sgpu_km/1/max_inst: "},
      {"overcommit_ratio", "150", 1.5, nullptr},
      {"overcommit_ratio", "lots", 1.0,
       "failed to get sGPU core-1's overcommit ratio: parsing \"lots\": invalid syntax"},
      {"policy", "", 0, "failed to get sGPU core-1's policy: parsing \"\": invalid syntax"},
      {"policy", "2", 2, nullptr},
      {"time_slice", "", 1, "failed to get sGPU core-1's time slice: parsing \"\": invalid syntax"},
      {"time_slice", " 40 \n", 40, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.content ? c.content : "(none)"));
    const std::string path = std::string("/proc/sgpu_km/1/") + c.file;
    // Removing the file first is what makes the nullptr case a missing file, since nothing is
    // written afterwards.
    t.root.remove(path);
    if (c.content != nullptr) t.root.writeFile(path, c.content);
    logText->clear();
    sgpu::Option opt{1, "", 0, 0};
    auto mgr = managerFor(opt);
    const std::string name = c.file;
    // A double holds the small integers here exactly, so one variable serves the four getters. The
    // last branch takes any other name as time_slice, so a new file in the table needs a branch of
    // its own.
    double got = name == "max_inst"           ? static_cast<double>(mgr.GetScalableGPUCoreMaxInstance())
                 : name == "overcommit_ratio" ? mgr.GetScalableGPUCoreOverCommitRatio()
                 : name == "policy"           ? static_cast<double>(mgr.GetScalableGPUCorePolicy())
                                              : static_cast<double>(mgr.GetScalableGPUCoreTimeSlice());
    EXPECT_EQ(got, c.want);
    if (c.line == nullptr) {
      EXPECT_EQ(logText->str(), "");
    } else {
      std::string q = qztk::quote(c.line);
      // Dropping the closing quote turns the quoted text into a prefix. For the missing file the
      // entry continues after "max_inst: " with the wording for ENOENT.
      q.pop_back();  // the line goes on with the system's text
      EXPECT_NE(logText->str().find("level=error msg=" + q), std::string::npos) << logText->str();
    }
  }
}

TEST_F(Sgpu, SettersStoreTheirForms) {
  sgpu::Option opt{1, "", 0, 0};
  auto mgr = managerFor(opt);
  struct Case {
    double ratio;
    const char* stored;
    const char* line;
  };
  // The ratio is multiplied by 100 and cut off, not rounded. 2.5 gives 250, but 1.15 * 100 is
  // slightly below 115 in binary floating point, so 114 is stored. The log shows the ratio as it
  // was passed in.
  for (const Case& c : {Case{2.5, "250", "Setting sGPU core-1's overcommit ratio: 2.500000"},
                        Case{1.15, "114", "Setting sGPU core-1's overcommit ratio: 1.150000"}}) {
    // The setters need an existing file, and an empty one makes sure that what is read back came
    // from this call.
    t.root.writeFile("/proc/sgpu_km/1/overcommit_ratio", "");
    ASSERT_TRUE(mgr.SetScalableGPUCoreOverCommitRatio(c.ratio).ok());
    EXPECT_EQ(t.root.readFile("/proc/sgpu_km/1/overcommit_ratio"), c.stored);
    EXPECT_TRUE(logged("info", c.line));
  }
  t.root.writeFile("/proc/sgpu_km/1/max_inst", "");
  ASSERT_TRUE(mgr.SetScalableGPUCoreMaxInstance(4).ok());
  EXPECT_EQ(t.root.readFile("/proc/sgpu_km/1/max_inst"), "4");
  EXPECT_TRUE(logged("info", "Setting sGPU core-1's max instance: 4"));
  t.root.writeFile("/proc/sgpu_km/1/policy", "");
  ASSERT_TRUE(mgr.SetScalableGPUCorePolicy(2).ok());
  EXPECT_EQ(t.root.readFile("/proc/sgpu_km/1/policy"), "2");
  t.root.writeFile("/proc/sgpu_km/1/time_slice", "");
  ASSERT_TRUE(mgr.SetScalableGPUCoreTimeSlice(30).ok());
  EXPECT_EQ(t.root.readFile("/proc/sgpu_km/1/time_slice"), "30");
  EXPECT_TRUE(logged("info", "Setting sGPU core-1's time slice: 30"));
}

TEST_F(Sgpu, SettersRefuseMissingFilesAndRatiosWithoutAStoredForm) {
  sgpu::Option opt{1, "", 0, 0};
  auto mgr = managerFor(opt);
  t.root.remove("/proc/sgpu_km/1/max_inst");
  EXPECT_EQ(mgr.SetScalableGPUCoreMaxInstance(4).text(), notFound("stat", "/proc/sgpu_km/1/max_inst"));
  EXPECT_FALSE(t.root.exists("/proc/sgpu_km/1/max_inst"));
  // None of these has a percentage that could be stored. 1e300 is finite, and so is 1e302 after
  // multiplying, but that is far beyond any 64-bit integer.
  for (double bad : {-0.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(bad);
    Error e = mgr.SetScalableGPUCoreOverCommitRatio(bad);
    EXPECT_EQ(e.text().rfind("invalid sGPU core overcommit ratio: ", 0), 0u) << e.text();
  }
  // The trailing newline shows that this is still the initial content, because the setter writes
  // its number without one.
  EXPECT_EQ(t.root.readFile("/proc/sgpu_km/1/overcommit_ratio"), "100\n");
}

// ---- What is planted in place of a module's file ------------------------------

TEST_F(Sgpu, ModuleFileThatIsALinkOrAFifoIsRefusedAndNothingWritten) {
  using planted::Kind;
  module.addInstance(1, kUuid, 3, 1, "x", 1);
  const std::string d = FakeModule::instanceDir(1, kUuid);
  auto inst = load(1, kUuid);  // before anything is planted in its directory
  ASSERT_TRUE(inst.ok()) << inst.error().text();
  struct Case {
    std::string file;
    std::string context;  // what the operation puts before the open's failure
    // Runs one operation and returns its error. An unexpected success yields an empty Error, whose
    // text then differs from the expected refusal.
    std::function<Error()> write;
  };
  const std::vector<Case> cases = {
      {"/proc/sgpu_km/inst_ctl", "failed to create sGPU instance: ",
       [this] {
         // A second UUID is used because kUuid already exists on this GPU.
         sgpu::Option opt{1, "mnopqrstuvwx", 0, 0};
         auto made = managerFor(opt).CreateScalableGPUInstance();
         return made ? Error() : made.error();
       }},
      {"/proc/sgpu_km/inst_ctl", "failed to remove sGPU instance: ",
       [this] {
         // No nodes were made for this instance, so its removal has none to take away and goes
         // straight to the planted inst_ctl.
         sgpu::Option opt{1, kUuid, 0, 0};
         return managerFor(opt).RemoveScalableGPUInstance();
       }},
      {"/proc/sgpu_km/cores", "",
       [this] {
         sgpu::Option opt{1, "", 0, 0};
         return managerFor(opt).SetScalableGPUCores("0,1");
       }},
      {"/proc/sgpu_km/1/max_inst", "",
       [this] {
         sgpu::Option opt{1, "", 0, 0};
         return managerFor(opt).SetScalableGPUCoreMaxInstance(4);
       }},
      {d + "/memsize", "", [&inst] { return (*inst)->SetMemorySize(5); }},
      {d + "/weight", "", [&inst] { return (*inst)->SetComputingPowerWeight(5); }},
      {"/proc/sgpu_km/mknod", "", [this] { return device::NewManager(log, t.fs)->Ensure("/dev/sgpu_card9", 226, 9); }},
  };
  for (const Case& c : cases) {
    std::vector<Kind> kinds = {Kind::kLink, Kind::kFifo, Kind::kFifoUnread};
    // An open that may create could bring the missing target of a dangling link into being, so
    // mknod is tried with this kind as well.
    if (c.file == "/proc/sgpu_km/mknod") kinds.push_back(Kind::kDanglingLink);  // opened to create
    for (Kind kind : kinds) {
      SCOPED_TRACE(c.file + " as a " + planted::kindName(kind));
      const planted::Plant plant(t.root, c.file, kind);
      t.fs->clearHooks(c.file);  // the planted file is no file of the module
      EXPECT_EQ(c.write().text(), c.context + plant.refusal(c.file));
      // The error alone would not prove that nothing got through, so what lies behind the planted
      // file is compared with its untouched state.
      EXPECT_EQ(plant.reached(), plant.untouched());
    }
  }
  EXPECT_EQ(module.writes(), std::vector<std::string>{});
}

}  // namespace
