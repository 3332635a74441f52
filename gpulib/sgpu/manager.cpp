/*
 * Creates, finds, lists and removes sGPU instances by writing commands to the module's control
 * file and reading its procfs tree. Creation runs from the module to the device nodes and removal
 * runs the other way, because the nodes' names come from an id that only a live instance directory
 * supplies. The target GPU, UUID and sizes come from option_, and the core settings are passed on
 * to a Core object.
 */
#include <fmt/format.h>

#include "gpulib/sgpu/sgpu.h"

namespace sgpu {

using qztk::Error;
using qztk::Result;

// The command is the GPU index followed directly by the UUID: GPU 3 and "abcdefghij_1" give
// "3abcdefghij_1". The last 12 characters are the UUID, which holds only because the caller has
// checked it.
Error manager::createScalableGPUInstance() {
  const std::string path = moduleFile(kInstCtl);
  const std::string command = fmt::format("{}{}", option_->GPUIndex, option_->InstanceUUID);
  logger_->infof("Creating sGPU instance (path={}, uuid={})", path, command);
  return writeStringToFile(*fs_, path, command);
}

// A leading minus asks for removal, and no GPU index is sent. Device nodes are not touched, so
// they have to be removed before this.
Error manager::removeScalableGPUInstance() {
  const std::string path = moduleFile(kInstCtl);
  logger_->infof("Removing sGPU instance (path={}, uuid={})", path, option_->InstanceUUID);
  return writeStringToFile(*fs_, path, "-" + option_->InstanceUUID);
}

Result<InstancePtr> manager::CreateScalableGPUInstance() {
  if (Error e = checkUUID(option_->InstanceUUID)) return e;
  if (Error e = createScalableGPUInstance()) return Error::wrap("failed to create sGPU instance", e);
  // From here on the module holds the instance: every failure takes it back.
  auto inst = NewInstanceWithLogger(logger_, fs_, option_->GPUIndex, option_->InstanceUUID);
  if (!inst) {
    (void)removeScalableGPUInstance();
    return Error::wrap("failed to create sGPU instance", inst.error());
  }
  // The limits are set before the device nodes appear, so no one can open the instance through
  // them while it still lacks its memory size and weight.
  if (Error e = (*inst)->SetMemorySize(option_->InstanceMemorySize)) {
    (void)removeScalableGPUInstance();
    return Error::wrap("failed to set sGPU instance memory size", e);
  }
  if (Error e = (*inst)->SetComputingPowerWeight(option_->InstanceComputingPowerWeight)) {
    (void)removeScalableGPUInstance();
    return Error::wrap("failed to set sGPU instance computing power weight", e);
  }
  // CreateDevices clears its own nodes when it fails, which leaves only the module's instance to
  // take back.
  if (Error e = (*inst)->CreateDevices()) {
    (void)removeScalableGPUInstance();
    return Error::wrap("failed to create sGPU instance devices", e);
  }
  return inst;
}

Error manager::RemoveScalableGPUInstance() {
  if (Error e = checkUUID(option_->InstanceUUID)) return e;
  // Opening the instance loads the id that RemoveDevices needs, so this cannot follow the module's
  // removal.
  auto inst = NewInstanceWithLogger(logger_, fs_, option_->GPUIndex, option_->InstanceUUID);
  if (!inst) return inst.error();
  // Stops while the module still holds the instance, so the call can be repeated once the cause is
  // gone.
  if (Error e = (*inst)->RemoveDevices()) return Error::wrap("failed to remove sGPU instance devices", e);
  if (Error e = removeScalableGPUInstance()) return Error::wrap("failed to remove sGPU instance", e);
  return {};
}

Result<InstancePtr> manager::GetScalableGPUInstance() {
  if (Error e = checkUUID(option_->InstanceUUID)) return e;
  // Gives an absent instance its own error message before the full load, which would otherwise
  // report the bare stat error.
  auto st = fs_->stat(instanceDir(option_->GPUIndex, option_->InstanceUUID));
  if (!st) return Error::wrap("failed to get sGPU instance", st.error());
  return NewInstanceWithLogger(logger_, fs_, option_->GPUIndex, option_->InstanceUUID);
}

Result<std::vector<InstancePtr>> manager::ListScalableGPUInstances() {
  return listScalableGPUInstances(option_->GPUIndex);
}

Result<std::vector<InstancePtr>> manager::listScalableGPUInstances(uint32_t gpuIndex) {
  const std::string dir = gpuDir(gpuIndex);
  auto st = fs_->stat(dir);
  // Other stat errors fall through to readDir, which meets the directory again and reports its own
  // failure.
  if (!st && st.error().isNotExist()) {
    logger_->errorf("{} does not exist", dir);
    return st.error();
  }
  auto entries = fs_->readDir(dir);
  if (!entries) {
    logger_->errorf("Failed to read dir {}: {}\n", dir, entries.error());
    return entries.error();
  }
  std::vector<InstancePtr> list;
  for (const auto& entry : *entries) {
    // Plain files in this directory are settings of the GPU itself; instances are subdirectories.
    if (!entry.isDir) continue;
    auto inst = NewInstanceWithLogger(logger_, fs_, gpuIndex, entry.name);
    // A directory with an invalid name, or an instance removed since the listing, costs only its
    // own entry and not the whole result.
    if (!inst) {
      logger_->warnf("Error getting sGPU instance: {}", inst.error());
      continue;
    }
    list.push_back(*inst);
  }
  return list;
}

Result<std::string> manager::GetVersion() { return readStringFromFile(*fs_, moduleFile(kVersion)); }

Result<std::string> manager::GetScalableGPUCores() { return readStringFromFile(*fs_, moduleFile(kCores)); }

Error manager::SetScalableGPUCores(std::string_view cores) {
  return writeStringToFile(*fs_, moduleFile(kCores), cores);
}

// A fresh object for each call is enough because Core keeps no values between calls. It lives
// until the end of the calling expression.
std::unique_ptr<Core> manager::core() const { return newCore(logger_, fs_, option_->GPUIndex); }

// This getter and the three after it cannot report failure: if the file is unreadable, the caller
// gets Core's fallback, here 16, and the log has the reason.
uint64_t manager::GetScalableGPUCoreMaxInstance() { return core()->GetMaxInstance(); }
double manager::GetScalableGPUCoreOverCommitRatio() { return core()->GetOverCommitRatio(); }
uint64_t manager::GetScalableGPUCorePolicy() { return core()->GetPolicy(); }
uint64_t manager::GetScalableGPUCoreTimeSlice() { return core()->GetTimeSlice(); }
Error manager::SetScalableGPUCoreMaxInstance(uint64_t value) { return core()->SetMaxInstance(value); }
Error manager::SetScalableGPUCoreOverCommitRatio(double ratio) { return core()->SetOverCommitRatio(ratio); }
Error manager::SetScalableGPUCorePolicy(uint64_t value) { return core()->SetPolicy(value); }
Error manager::SetScalableGPUCoreTimeSlice(uint64_t value) { return core()->SetTimeSlice(value); }

}  // namespace sgpu
