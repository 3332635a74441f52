// sorvane-vgpu-manager: the mdev commands create, rm, ls and types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmd/sorvane-vgpu-manager/app.h"
#include "gpulib/qzmdev/qzmdev.h"

namespace vgpumgr {

// The parsed flags of one command.
struct option {
  uint64_t gpuIndex = 0;
  std::string mdevUUID;
  std::string mdevType;
};

qztk::Result<option> getOption(qztk::cli::Command& cmd);

// Adds create, rm, ls and types, in this order.
void addMdevCommands(qztk::cli::CommandLine& cli, RunContext& ctx);

qztk::Error runVgpuCreate(RunContext& ctx, qztk::cli::Command& cmd);
qztk::Error runVgpuRemove(RunContext& ctx, qztk::cli::Command& cmd);
qztk::Error runVgpuList(RunContext& ctx, qztk::cli::Command& cmd);
qztk::Error runVgpuTypes(RunContext& ctx, qztk::cli::Command& cmd);

qztk::Error printAvailableTypes(qztk::Writer& out, const std::vector<std::shared_ptr<qzmdev::ParentDevice>>& parents);
qztk::Error printDevices(qztk::Writer& out, const std::vector<std::shared_ptr<qzmdev::Device>>& devices);

// A random version-4 UUID in canonical lower-case text.
std::string newUUID();

}  // namespace vgpumgr
