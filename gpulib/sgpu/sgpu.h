// The client of the sGPU kernel module.
//
// The module is reached only through its procfs tree /proc/sgpu_km: the
// command files inst_ctl and mknod, the module-wide value files, one
// directory per GPU (named by its index, holding the scheduler settings) and,
// inside it, one directory per sGPU instance (named by its UUID, holding id,
// memsize, meminfo and weight).  Nothing is kept between runs: every
// operation reads the tree anew.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gpulib/device/device.h"
#include "internal/base/error.h"
#include "internal/base/fs.h"
#include "internal/logger/leveled.h"

namespace sgpu {

using LoggerPtr = std::shared_ptr<qztk::logger::LeveledLogger>;
using FsPtr = std::shared_ptr<qztk::FileSystem>;

// ---- The tree -------------------------------------------------------------

inline constexpr std::string_view kProcfsRoot = "/proc/sgpu_km";

std::string moduleFile(std::string_view name);  // /proc/sgpu_km/<name>
std::string gpuDir(uint32_t gpuIndex);          // /proc/sgpu_km/<gpu>
std::string gpuFile(uint32_t gpuIndex, std::string_view name);
std::string instanceDir(uint32_t gpuIndex, std::string_view uuid);
std::string instanceFile(uint32_t gpuIndex, std::string_view uuid, std::string_view name);

inline constexpr std::string_view kInstCtl = "inst_ctl";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kCores = "cores";
inline constexpr std::string_view kMiscMajor = "misc_major";
inline constexpr std::string_view kMajor = "major";
inline constexpr std::string_view kMaxInst = "max_inst";
inline constexpr std::string_view kOverCommitRatio = "overcommit_ratio";
inline constexpr std::string_view kPolicy = "policy";
inline constexpr std::string_view kTimeSlice = "time_slice";
inline constexpr std::string_view kMemSize = "memsize";
inline constexpr std::string_view kWeight = "weight";

// ---- File helpers ---------------------------------------------------------

// Write-only, no create, no truncate, the module's file itself (never a link
// or another kind of file in its place); the whole text (repeated requests
// for what the file did not take); the close result is ignored.
qztk::Error writeStringToFile(qztk::FileSystem& fs, std::string_view path, std::string_view text);
// The whole content, white space trimmed at both ends.
qztk::Result<std::string> readStringFromFile(qztk::FileSystem& fs, std::string_view path);
// The trimmed content as an unsigned decimal number of up to 64 bits.
qztk::Result<uint64_t> readUintFromFile(qztk::FileSystem& fs, std::string_view path);

// Instance UUIDs are one path component and follow the GPU index directly in
// the create command: exactly 12 bytes of [A-Za-z0-9_-].  The error reads
// "invalid sGPU instance UUID: <uuid>".
qztk::Error checkUUID(std::string_view uuid);

// ---- Instances ------------------------------------------------------------

// An instance's state as its directory gives it.
struct ProcfsInstance {
  uint64_t ID = 0;          // "id": numbers the device nodes
  uint64_t MemorySize = 0;  // "memsize", bytes
  std::string MemoryInfo;   // "meminfo", shown unchanged
  uint64_t Weight = 0;      // "weight"
};

class Instance {
 public:
  virtual ~Instance() = default;
  // Asks the module for the three device nodes; on a failure all three are
  // asked to be removed again.
  virtual qztk::Error CreateDevices() = 0;
  virtual uint32_t GetGPUIndex() const = 0;
  // The instance's own record: a later reload changes what it shows.
  virtual const ProcfsInstance& GetProcfsInstance() const = 0;
  virtual const std::string& GetUUID() const = 0;
  // The three node paths.
  virtual qztk::Result<std::vector<std::string>> ListDevices() = 0;
  virtual qztk::Error RemoveDevices() = 0;
  virtual qztk::Error SetComputingPowerWeight(uint64_t weight) = 0;
  virtual qztk::Error SetMemorySize(uint64_t size) = 0;
};

using InstancePtr = std::shared_ptr<Instance>;

// Loads the instance from its directory; a UUID that breaks the rule above
// is refused before any file is touched.
qztk::Result<InstancePtr> NewInstanceWithLogger(LoggerPtr logger, FsPtr fs, uint32_t gpuIndex, std::string_view uuid);

// ---- Scheduler settings of one GPU ----------------------------------------

class Core {
 public:
  virtual ~Core() = default;
  virtual uint32_t GetGPUIndex() const = 0;
  // The getters log a failure and return the fallback: 16, 1.0, 0 and 1.
  virtual uint64_t GetMaxInstance() = 0;
  virtual double GetOverCommitRatio() = 0;
  virtual uint64_t GetPolicy() = 0;
  virtual uint64_t GetTimeSlice() = 0;
  virtual qztk::Error SetMaxInstance(uint64_t value) = 0;
  // Stored in hundredths, the fraction cut off; a ratio that is not a
  // finite, non-negative number of hundredths that fits 64 bits is refused.
  virtual qztk::Error SetOverCommitRatio(double ratio) = 0;
  virtual qztk::Error SetPolicy(uint64_t value) = 0;
  virtual qztk::Error SetTimeSlice(uint64_t value) = 0;
};

std::unique_ptr<Core> newCore(LoggerPtr logger, FsPtr fs, uint32_t gpuIndex);

// ---- The manager ------------------------------------------------------------

// What an operation works on; filled by the caller.
struct Option {
  uint32_t GPUIndex = 0;
  std::string InstanceUUID;
  uint64_t InstanceMemorySize = 0;
  uint64_t InstanceComputingPowerWeight = 0;
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual qztk::Result<InstancePtr> CreateScalableGPUInstance() = 0;
  virtual Option& GetOption() = 0;
  virtual uint64_t GetScalableGPUCoreMaxInstance() = 0;
  virtual double GetScalableGPUCoreOverCommitRatio() = 0;
  virtual uint64_t GetScalableGPUCorePolicy() = 0;
  virtual uint64_t GetScalableGPUCoreTimeSlice() = 0;
  virtual qztk::Result<std::string> GetScalableGPUCores() = 0;
  virtual qztk::Result<InstancePtr> GetScalableGPUInstance() = 0;
  virtual qztk::Result<std::string> GetVersion() = 0;
  virtual qztk::Result<std::vector<InstancePtr>> ListScalableGPUInstances() = 0;
  virtual qztk::Error RemoveScalableGPUInstance() = 0;
  virtual qztk::Error SetScalableGPUCoreMaxInstance(uint64_t value) = 0;
  virtual qztk::Error SetScalableGPUCoreOverCommitRatio(double ratio) = 0;
  virtual qztk::Error SetScalableGPUCorePolicy(uint64_t value) = 0;
  virtual qztk::Error SetScalableGPUCoreTimeSlice(uint64_t value) = 0;
  virtual qztk::Error SetScalableGPUCores(std::string_view cores) = 0;
};

// The manager over the caller's Option (kept by reference: each operation
// works on its content at the time of the call).
class manager : public Manager {
 public:
  manager(LoggerPtr logger, FsPtr fs, Option& option)
      : logger_(std::move(logger)), fs_(std::move(fs)), option_(&option) {}

  qztk::Result<InstancePtr> CreateScalableGPUInstance() override;
  Option& GetOption() override { return *option_; }
  uint64_t GetScalableGPUCoreMaxInstance() override;
  double GetScalableGPUCoreOverCommitRatio() override;
  uint64_t GetScalableGPUCorePolicy() override;
  uint64_t GetScalableGPUCoreTimeSlice() override;
  qztk::Result<std::string> GetScalableGPUCores() override;
  qztk::Result<InstancePtr> GetScalableGPUInstance() override;
  qztk::Result<std::string> GetVersion() override;
  qztk::Result<std::vector<InstancePtr>> ListScalableGPUInstances() override;
  qztk::Error RemoveScalableGPUInstance() override;
  qztk::Error SetScalableGPUCoreMaxInstance(uint64_t value) override;
  qztk::Error SetScalableGPUCoreOverCommitRatio(double ratio) override;
  qztk::Error SetScalableGPUCorePolicy(uint64_t value) override;
  qztk::Error SetScalableGPUCoreTimeSlice(uint64_t value) override;
  qztk::Error SetScalableGPUCores(std::string_view cores) override;

  // The instances of one GPU in directory order (the node description
  // lists every GPU through this).
  qztk::Result<std::vector<InstancePtr>> listScalableGPUInstances(uint32_t gpuIndex);

 private:
  qztk::Error createScalableGPUInstance();
  qztk::Error removeScalableGPUInstance();
  std::unique_ptr<Core> core() const;

  LoggerPtr logger_;
  FsPtr fs_;
  Option* option_;
};

}  // namespace sgpu
