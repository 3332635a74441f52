/*
 * Defines the commands that create, remove and list vGPU instances and list the available types.
 * Each action starts from a new qzmdev::Mdev on the run's file system and asks it for the parent
 * devices or the existing devices, so no device list is kept between commands. create and rm then
 * use getOption to pick one entry from that list, while the two listings print it as a table.
 */
#include "cmd/sorvane-vgpu-manager/commands.h"

#include <uuid/uuid.h>

#include "internal/base/parse.h"
#include "internal/base/text.h"

namespace vgpumgr {

using qztk::Error;
using qztk::errorf;

namespace {

qzmdev::Mdev mdevRoot(RunContext& ctx) { return qzmdev::Mdev(ctx.env.fs); }

}  // namespace

// The buffer holds the 36 characters of the text form and the terminating zero that
// uuid_unparse_lower writes.
std::string newUUID() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

// Only the index can fail here. A flag that is absent leaves its default, 0 or an empty text, and
// the UUID and type are checked by the actions against the devices found.
qztk::Result<option> getOption(qztk::cli::Command& cmd) {
  option opt;
  if (cmd.hasFlag("index")) {
    auto n = qztk::parseUint(cmd.flagText("index"), 64, qztk::syntax::kDecimal);
    if (!n) return n.error();
    opt.gpuIndex = *n;
  }
  if (cmd.hasFlag("uuid")) opt.mdevUUID = cmd.flagText("uuid");
  if (cmd.hasFlag("type")) opt.mdevType = cmd.flagText("type");
  return opt;
}

// The actions capture ctx by reference, so it must outlive the execution of the command line; run
// keeps both as locals for that reason to hold.
void addMdevCommands(qztk::cli::CommandLine& cli, RunContext& ctx) {
  using qztk::cli::FlagKind;
  using qztk::cli::FlagSpec;
  auto& create = cli.add("create", "Create a new vGPU instance", {},
                         [&ctx](qztk::cli::Command& cmd) { return runVgpuCreate(ctx, cmd); });
  cli.addFlag(create, FlagSpec{"index", "i", "QZ GPU index (required)", "0", FlagKind::kUnsigned, true});
  cli.addFlag(create, FlagSpec{"type", "t", "vGPU type (required)", "", FlagKind::kText, true});
  auto& rm = cli.add("rm", "Remove the given vGPU instance", {"remove"},
                     [&ctx](qztk::cli::Command& cmd) { return runVgpuRemove(ctx, cmd); });
  cli.addFlag(rm, FlagSpec{"uuid", "u", "vGPU instance UUID (required)", "", FlagKind::kText, true});
  cli.add("ls", "List all vGPU instances", {"list"}, [&ctx](qztk::cli::Command& cmd) { return runVgpuList(ctx, cmd); });
  cli.add("types", "List all available vGPU types", {},
          [&ctx](qztk::cli::Command& cmd) { return runVgpuTypes(ctx, cmd); });
}

// The checks run from the cheapest choice to the device itself: index in range, type supported,
// type available. Nothing is created until all of them pass, and the first failure is returned.
Error runVgpuCreate(RunContext& ctx, qztk::cli::Command& cmd) {
  auto parents = mdevRoot(ctx).GetAllParentDevices();
  if (!parents) return parents.error();
  auto opt = getOption(cmd);
  if (!opt) return opt.error();
  // The index is a position in the list just read, counted from 0: with two parents, 0 and 1 pass
  // and 2 is refused. With no parents, every index is refused, which keeps the access below within
  // the vector.
  if (opt->gpuIndex >= parents->size()) {
    return errorf("GPU index {} out of range: {} parent device(s) found", opt->gpuIndex, parents->size());
  }
  const qzmdev::ParentDevice& parent = *(*parents)[opt->gpuIndex];
  // The create command has no uuid flag, so the field is filled here. The same text names the new
  // device and is printed at the end, ready to be given to rm.
  opt->mdevUUID = newUUID();
  if (!parent.IsMDEVTypeSupported(opt->mdevType)) return errorf("mdev type {} is not supported", opt->mdevType);
  auto available = parent.IsMDEVTypeAvailable(opt->mdevType);
  if (!available) return available.error();
  if (!*available) return errorf("mdev type {} is not available", opt->mdevType);
  if (Error e = parent.CreateMDEVDevice(opt->mdevType, opt->mdevUUID)) return e;
  return ctx.env.out->write(opt->mdevUUID + "\n");
}

Error runVgpuRemove(RunContext& ctx, qztk::cli::Command& cmd) {
  auto devices = mdevRoot(ctx).GetAllDevices();
  if (!devices) return devices.error();
  auto opt = getOption(cmd);
  if (!opt) return opt.error();
  for (const auto& d : *devices) {
    // The comparison is exact, including case, and newUUID writes lower case. The first match is
    // deleted and its result returned, so the error below is reached only when no device matches.
    if (d->UUID == opt->mdevUUID) return d->Delete();
  }
  return errorf("UUID {} not found", opt->mdevUUID);
}

Error runVgpuList(RunContext& ctx, qztk::cli::Command&) {
  auto devices = mdevRoot(ctx).GetAllDevices();
  if (!devices) return devices.error();
  return printDevices(*ctx.env.out, *devices);
}

Error runVgpuTypes(RunContext& ctx, qztk::cli::Command&) {
  auto parents = mdevRoot(ctx).GetAllParentDevices();
  if (!parents) return parents.error();
  return printAvailableTypes(*ctx.env.out, *parents);
}

Error printAvailableTypes(qztk::Writer& out, const std::vector<std::shared_ptr<qzmdev::ParentDevice>>& parents) {
  qztk::ColumnWriter w(out);
  printRow(w, {"PARENT", "TYPES"});
  // The types of one parent go into a single cell as a JSON list, so there is one row per parent
  // however many types it has.
  for (const auto& p : parents) printRow(w, {p->Address(), qztk::jsonStringList(p->GetAvailableTypes())});
  return w.flush();
}

Error printDevices(qztk::Writer& out, const std::vector<std::shared_ptr<qzmdev::Device>>& devices) {
  qztk::ColumnWriter w(out);
  printRow(w, {"PARENT", "TYPE", "PATH", "UUID"});
  for (const auto& d : devices) printRow(w, {d->Parent->Address(), d->MDEVType, d->Path, d->UUID});
  return w.flush();
}

}  // namespace vgpumgr
