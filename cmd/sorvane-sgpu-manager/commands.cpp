/*
 * Carries out the sGPU commands for creating, removing, listing, describing and showing the
 * version. An action turns its parsed flags into an sgpu::Option, builds a manager on it (or a
 * describer on top of that manager), and makes one call on the result; all but removal then lay
 * out the outcome as rows on the run's output writer. Errors go back to the caller, so a bad flag
 * ends an action before the manager is asked for anything. The listing and the description share
 * one set of columns and one cell builder, which have to stay in step.
 */
#include <cmath>

#include <fmt/format.h>

#include "cmd/sorvane-sgpu-manager/app.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"

namespace sgpumgr {

using qztk::Error;
using qztk::Result;

namespace {

// A manager that owns the Option it works on.
struct OptionHolder {
  sgpu::Option option;
};
// Bases are constructed in the order they are declared, so OptionHolder stands first: option is
// filled before the manager's constructor receives it, and it is destroyed only after the manager.
// With the two swapped, the manager would be handed a member that is not yet constructed.
class ownedManager : private OptionHolder, public sgpu::manager {
 public:
  ownedManager(sgpu::LoggerPtr logger, sgpu::FsPtr fs, sgpu::Option opt)
      : OptionHolder{std::move(opt)}, sgpu::manager(std::move(logger), std::move(fs), option) {}
};

}  // namespace

// getOption also reads memory and weight, which are not added here, so a command that takes them
// has to add them itself. The length of the UUID is checked in getOption, not by these
// specifications.
void addCommonFlags(qztk::cli::CommandLine& cli, qztk::cli::Command& cmd) {
  using qztk::cli::FlagKind;
  using qztk::cli::FlagSpec;
  cli.addFlag(cmd, FlagSpec{"index", "i", "The index of the parent QZ GPU (required)", "0", FlagKind::kUnsigned, true});
  cli.addFlag(cmd, FlagSpec{"uuid", "u", "The UUID of the sGPU instance (required)", "", FlagKind::kText, true});
}

// A flag for which hasFlag is false leaves its field at the Option's default, so one function
// serves commands with different flags. The first bad value ends the parse with an error and no
// Option.
Result<sgpu::Option> getOption(const qztk::cli::Command& cmd) {
  sgpu::Option opt;
  if (cmd.hasFlag("index")) {
    auto n = qztk::parseUint(cmd.flagText("index"), 64, qztk::syntax::kDecimal);
    if (!n) return n.error();
    opt.GPUIndex = static_cast<uint32_t>(*n);  // the low 32 bits
  }
  if (cmd.hasFlag("uuid")) {
    std::string uuid = cmd.flagText("uuid");
    // The length is counted in bytes, so an empty or 11-character text is refused before it
    // reaches the manager.
    if (uuid.size() != 12) return qztk::errorf("invalid sGPU instance UUID: {}", uuid);
    opt.InstanceUUID = std::move(uuid);
  }
  if (cmd.hasFlag("memory")) {
    auto n = qztk::parseUint(cmd.flagText("memory"), 64, qztk::syntax::kDecimal);
    if (!n) return n.error();
    opt.InstanceMemorySize = *n;
  }
  if (cmd.hasFlag("weight")) {
    auto n = qztk::parseUint(cmd.flagText("weight"), 64, qztk::syntax::kDecimal);
    if (!n) return n.error();
    opt.InstanceComputingPowerWeight = *n;
  }
  return opt;
}

Result<std::shared_ptr<sgpu::manager>> getManager(RunContext& ctx, const qztk::cli::Command& cmd) {
  auto opt = getOption(cmd);
  if (!opt) return opt.error();
  // The shared pointer remembers the type it was made with, so the whole ownedManager, option
  // included, is destroyed even though callers hold a pointer to its base class.
  return std::shared_ptr<sgpu::manager>(std::make_shared<ownedManager>(ctx.logger.leveled, ctx.env.fs, *opt));
}

Result<std::shared_ptr<describe::Describer>> getDescriber(RunContext& ctx, const qztk::cli::Command& cmd) {
  auto mgr = getManager(ctx, cmd);
  if (!mgr) return mgr.error();
  return describe::newDescriber(ctx.logger.leveled, *mgr, ctx.env.fs, ctx.deps.qzml);
}

void printRow(qztk::ColumnWriter& w, const std::vector<std::string>& values) { w.row(values); }

namespace {

// The cells of one instance after its GPU cell; false when its device nodes
// cannot be listed (the instance then gets no row).
bool instanceCells(sgpu::Instance& inst, std::vector<std::string>& cells) {
  // The listing comes before the first push_back, so on false the caller's cells are unchanged.
  auto devices = inst.ListDevices();
  if (!devices) return false;
  const sgpu::ProcfsInstance& p = inst.GetProcfsInstance();
  cells.push_back(inst.GetUUID());
  cells.push_back(std::to_string(p.ID));
  cells.push_back(std::to_string(p.MemorySize));
  cells.push_back(p.MemoryInfo);
  cells.push_back(std::to_string(p.Weight));
  cells.push_back(qztk::listText(*devices));
  return true;
}

// The callers fill the first column and instanceCells the other six, in this order; a new or moved
// column needs a change in both places.
const std::vector<std::string> kInstanceColumns = {"GPU-ID",      "sGPU-UUID", "sGPU-ID", "MEMORY-SIZE",
                                                   "MEMORY-INFO", "WEIGHT",    "DEVICES"};

}  // namespace

// The heading is written even for an empty list. An instance that gets no row is not an error: the
// result is that of the final flush alone.
Error printInstances(qztk::Writer& out, const std::vector<sgpu::InstancePtr>& instances) {
  qztk::ColumnWriter w(out);
  printRow(w, kInstanceColumns);
  for (const auto& inst : instances) {
    std::vector<std::string> cells{std::to_string(inst->GetGPUIndex())};
    if (instanceCells(*inst, cells)) printRow(w, cells);
  }
  return w.flush();
}

Error printNode(qztk::Writer& out, describe::Node& node) {
  qztk::ColumnWriter w(out);
  for (const auto& [index, info] : node.GetInfo().GpuMap) {
    printRow(w, {"GPU ID:", std::to_string(index)});
    printRow(w, {"Memory:"});
    printRow(w, {"  Total:", std::to_string(info->TotalMemory)});
    // A GPU that reports no memory has no share to show: 0.
    double percent = 0;
    if (info->TotalMemory != 0) {
      // Truncation keeps the share from being rounded up: 999 of 1000 gives 99.9 and prints 99%,
      // where the {:.0f} format alone would print 100%.
      percent = std::trunc(static_cast<double>(info->AllocatedMemory) / static_cast<double>(info->TotalMemory) * 100);
    }
    printRow(w, {"  Allocated:", fmt::format("{}/{}({:.0f}%)", info->AllocatedMemory, info->TotalMemory, percent)});
    printRow(w, {"Instances:"});
    // The summary rows are flushed before the instance table starts, so a failed flush ends the
    // output here.
    if (Error e = w.flush()) return e;
    std::vector<std::string> header = kInstanceColumns;
    // The shared columns are constant, so a copy takes the two-space indent; the first cell of
    // each row below gets the same indent.
    header[0] = "  " + header[0];
    printRow(w, header);
    for (const auto& inst : info->Instances) {
      std::vector<std::string> cells{"  " + std::to_string(inst->GetGPUIndex())};
      if (instanceCells(*inst, cells)) printRow(w, cells);
    }
    printRow(w, {});
    printRow(w, {});
  }
  return w.flush();
}

Error printVersion(qztk::Writer& out, std::string_view kernelVersion) {
  qztk::ColumnWriter w(out);
  printRow(w, {"Client"});
  printRow(w, {" Version:", std::string(kClientVersion)});
  printRow(w, {});
  printRow(w, {"Kernel"});
  printRow(w, {" Version:", std::string(kernelVersion)});
  return w.flush();
}

// The manager is built first, so a bad flag is reported before anything is created. The new
// instance is then shown in the same table as a listing, as a list of one.
Error runSgpuCreate(RunContext& ctx, qztk::cli::Command& cmd) {
  auto mgr = getManager(ctx, cmd);
  if (!mgr) return mgr.error();
  auto inst = (*mgr)->CreateScalableGPUInstance();
  if (!inst) return inst.error();
  return printInstances(*ctx.env.out, {*inst});
}

// The instance to remove is the one named by the Option the manager was built on; success prints
// nothing.
Error runSgpuRemove(RunContext& ctx, qztk::cli::Command& cmd) {
  auto mgr = getManager(ctx, cmd);
  if (!mgr) return mgr.error();
  return (*mgr)->RemoveScalableGPUInstance();
}

Error runSgpuList(RunContext& ctx, qztk::cli::Command& cmd) {
  auto mgr = getManager(ctx, cmd);
  if (!mgr) return mgr.error();
  auto list = (*mgr)->ListScalableGPUInstances();
  if (!list) return list.error();
  return printInstances(*ctx.env.out, *list);
}

Error runSgpuDescribe(RunContext& ctx, qztk::cli::Command& cmd) {
  auto describer = getDescriber(ctx, cmd);
  if (!describer) return describer.error();
  auto node = (*describer)->DescribeNode();
  if (!node) return node.error();
  return printNode(*ctx.env.out, **node);
}

// The kernel version is asked of a manager, so index and uuid, where the command has them, are
// parsed and checked here too and can fail it.
Error runSgpuVersion(RunContext& ctx, qztk::cli::Command& cmd) {
  auto mgr = getManager(ctx, cmd);
  if (!mgr) return mgr.error();
  auto version = (*mgr)->GetVersion();
  if (!version) return version.error();
  return printVersion(*ctx.env.out, *version);
}

}  // namespace sgpumgr
