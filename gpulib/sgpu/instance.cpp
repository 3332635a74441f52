/*
 * Represents one sGPU instance through its procfs directory and manages its device nodes. reload()
 * reads the directory into state_, and the factory runs it before handing out an object, because
 * the device names and minor numbers derive from the id found there. Each setter writes one file
 * and reloads, so the cached state follows what the module reports. Creating, removing and listing
 * devices all start from the same computed list.
 */
#include <fmt/format.h>

#include "gpulib/sgpu/sgpu.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"

namespace sgpu {

using qztk::Error;
using qztk::Result;

namespace {

class instance : public Instance {
 public:
  instance(uint32_t gpuIndex, std::string uuid, LoggerPtr logger, FsPtr fs)
      : gpuIndex_(gpuIndex),
        uuid_(std::move(uuid)),
        logger_(std::move(logger)),
        fs_(std::move(fs)),
        deviceManager_(device::NewManager(logger_, fs_)) {}

  Error CreateDevices() override;
  uint32_t GetGPUIndex() const override { return gpuIndex_; }
  // The reference stays valid for the instance's lifetime, but each successful setter changes the
  // values behind it. Copy the state to compare before and after.
  const ProcfsInstance& GetProcfsInstance() const override { return state_; }
  const std::string& GetUUID() const override { return uuid_; }
  Result<std::vector<std::string>> ListDevices() override;
  Error RemoveDevices() override;
  Error SetComputingPowerWeight(uint64_t weight) override {
    logger_->infof("Setting sGPU instance computing power weight: {}", weight);
    return setUint64(kWeight, weight);
  }
  Error SetMemorySize(uint64_t size) override {
    logger_->infof("Setting sGPU instance memory size: {}", size);
    return setUint64(kMemSize, size);
  }

  Error reload();

 private:
  struct deviceNumber {
    std::string path;
    uint64_t major = 0;
    uint64_t minor = 0;
  };
  Error setUint64(std::string_view name, uint64_t value);
  Result<std::vector<deviceNumber>> getDevices();

  uint32_t gpuIndex_;
  std::string uuid_;
  ProcfsInstance state_;
  LoggerPtr logger_;
  FsPtr fs_;
  // Must stay declared after logger_ and fs_: members are initialised in declaration order, and
  // the constructor builds this one from those two.
  std::unique_ptr<device::Manager> deviceManager_;
};

// One member of the state object: an unsigned decimal is a number, anything
// else a string.
std::string member(std::string_view key, std::string_view value) {
  const bool number = qztk::parseUint(value, 64, qztk::syntax::kDecimal).ok();
  return qztk::jsonQuote(key) + ":" + (number ? std::string(value) : qztk::jsonQuote(value));
}

bool equalFold(std::string_view a, std::string_view b) { return qztk::asciiLower(a) == qztk::asciiLower(b); }

// The entry for a key: the exact one, else the last that matches without
// regard to letter case.
const std::pair<std::string, std::string>* find(const std::vector<std::pair<std::string, std::string>>& members,
                                                std::string_view key) {
  const std::pair<std::string, std::string>* folded = nullptr;
  for (const auto& m : members) {
    if (m.first == key) return &m;
    if (equalFold(m.first, key)) folded = &m;
  }
  return folded;
}

}  // namespace

// Collects every readable file of the instance directory as a name and value, then decodes the
// known names. The new state starts as a copy of the old one, so a value whose file is absent
// keeps its earlier content.
Error instance::reload() {
  const std::string root = instanceDir(gpuIndex_, uuid_);
  auto st = fs_->stat(root);
  if (!st) {
    if (st.error().isNotExist()) logger_->errorf("sGPU instance root {} does not exist", root);
    return st.error();
  }
  if (!st->isDir()) {
    Error e = qztk::errorf("sGPU instance root {} is not a directory", root);
    logger_->errorf("{}", e);
    return e;
  }
  auto entries = fs_->readDir(root);
  if (!entries) {
    logger_->errorf("Failed to read sGPU instance root {}", root);
    return entries.error();
  }
  std::vector<std::pair<std::string, std::string>> members;
  std::string object = "{";
  for (const auto& entry : *entries) {
    auto content = readStringFromFile(*fs_, root + "/" + entry.name);
    if (!content) continue;  // a subdirectory or an unreadable file
    // Tests the collected members rather than the loop position, since skipped entries must not
    // leave a stray comma.
    if (!members.empty()) object += ",";
    object += member(entry.name, *content);
    members.emplace_back(entry.name, *content);
  }
  object += "}";
  logger_->debugf("sGPU procfs instance json: {}", object);

  // Each key is decoded by the type of its field: the three numbers must be
  // unsigned decimals, the memory description is taken as text whatever it
  // looks like.
  ProcfsInstance next = state_;
  struct NumberField {
    std::string_view key;
    uint64_t* field;
  };
  for (const NumberField& f :
       {NumberField{"id", &next.ID}, NumberField{"memsize", &next.MemorySize}, NumberField{"weight", &next.Weight}}) {
    const auto* m = find(members, f.key);
    if (m == nullptr) continue;
    auto n = qztk::parseUint(m->second, 64, qztk::syntax::kDecimal);
    // Returning here leaves state_ untouched, even if earlier numbers were already decoded into
    // the copy.
    if (!n) return qztk::errorWrap(n.error(), "cannot decode sGPU instance value \"{}\"", m->first);
    *f.field = *n;
  }
  if (const auto* m = find(members, "meminfo")) next.MemoryInfo = m->second;
  // Replaced in one step after everything has decoded, so a failed reload never leaves a mix of
  // old and new values.
  state_ = std::move(next);
  return {};
}

// An error may also come from the reload, in which case the value has already been written.
Error instance::setUint64(std::string_view name, uint64_t value) {
  if (Error e = writeStringToFile(*fs_, instanceFile(gpuIndex_, uuid_, name), fmt::format("{}", value))) return e;
  return reload();
}

// Reads both major numbers from the module on each call, so a reloaded module with new numbers is
// picked up.
Result<std::vector<instance::deviceNumber>> instance::getDevices() {
  auto miscMajor = readUintFromFile(*fs_, moduleFile(kMiscMajor));
  if (!miscMajor) return miscMajor.error();
  logger_->debugf("sGPU misc major: {}", *miscMajor);
  auto major = readUintFromFile(*fs_, moduleFile(kMajor));
  if (!major) return major.error();
  logger_->debugf("sGPU major: {}", *major);
  const uint64_t id = state_.ID;
  // The control node uses the misc major, the other two the module's own. Id 3 gives sgpu_ctl3 and
  // sgpu_card3 with minor 3, and sgpu_renderD131 with minor 131, because DRM render nodes count
  // from 128.
  return std::vector<deviceNumber>{
      {fmt::format("/dev/sgpu_ctl{}", id), *miscMajor, id},
      {fmt::format("/dev/sgpu_card{}", id), *major, id},
      {fmt::format("/dev/sgpu_renderD{}", id + 128), *major, id + 128},
  };
}

// Tries all the nodes even after one fails, so the log and the joined error name each failure. Any
// failure then removes the whole set, including nodes that were ensured successfully.
Error instance::CreateDevices() {
  auto devices = getDevices();
  if (!devices) return devices.error();
  std::vector<Error> errors;
  for (const auto& d : *devices) {
    if (Error e = deviceManager_->Ensure(d.path, d.major, d.minor)) {
      logger_->errorf("Failed to ensure device {}: {}", d.path, e);
      errors.push_back(e);
    }
  }
  if (errors.empty()) return {};
  // A failed cleanup is added to the original errors instead of replacing them.
  if (Error e = RemoveDevices()) {
    logger_->errorf("Failed to remove devices after ensure failure: {}", e);
    errors.push_back(e);
  }
  return Error::join(errors);
}

// Goes on after a failure so that one stuck node does not keep the others in place.
Error instance::RemoveDevices() {
  auto devices = getDevices();
  if (!devices) return devices.error();
  std::vector<Error> errors;
  for (const auto& d : *devices) {
    logger_->debugf("Removing device: {}", d.path);
    if (Error e = deviceManager_->CleanUp(d.path, d.major, d.minor)) {
      logger_->errorf("Failed to clean up device {}: {}", d.path, e);
      errors.push_back(e);
    }
  }
  return Error::join(errors);
}

// The paths are computed from the id; a path in the result does not prove that the node exists.
Result<std::vector<std::string>> instance::ListDevices() {
  auto devices = getDevices();
  if (!devices) return devices.error();
  std::vector<std::string> paths;
  for (const auto& d : *devices) paths.push_back(d.path);
  return paths;
}

Result<InstancePtr> NewInstanceWithLogger(LoggerPtr logger, FsPtr fs, uint32_t gpuIndex, std::string_view uuid) {
  // Has to precede the constructor and reload, which put the UUID into paths.
  if (Error e = checkUUID(uuid)) return e;
  auto inst = std::make_shared<instance>(gpuIndex, std::string(uuid), std::move(logger), std::move(fs));
  // An instance the module does not know fails here, so callers never get an object without loaded
  // state.
  if (Error e = inst->reload()) return e;
  return InstancePtr(std::move(inst));
}

}  // namespace sgpu
