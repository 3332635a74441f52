// sorvane-sgpu-manager: entry function, run and the command actions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gpulib/describe/describe.h"
#include "gpulib/sgpu/sgpu.h"
#include "internal/base/column_writer.h"
#include "internal/base/environment.h"
#include "internal/base/error.h"
#include "internal/cli/command_line.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"

namespace sgpumgr {

// The program: reads the configuration, runs the command line and reports
// the final error on standard error.  Returns the exit status (0 or 1); an
// exception that a command lets out is reported as one line and gives 1.
// `args` is the whole argument vector, program name first.
int entry(const std::vector<std::string>& args, qztk::Environment& env);

// What the program reaches besides its environment.  Tests put a view of
// the management library of their own in place of the binding's.
struct Deps {
  describe::InterfaceFactory qzml;  // empty: the binding
};
int entry(const std::vector<std::string>& args, qztk::Environment& env, const Deps& deps);

// Sets up the logger, builds the command tree and executes it.
qztk::Error run(const qztk::config::Config& cfg, const std::vector<std::string>& args, qztk::Environment& env,
                qztk::logger::Package& pkg, const Deps& deps = {});

// What every command action sees of its run.
struct RunContext {
  qztk::Environment& env;
  qztk::logger::Logger& logger;
  const Deps& deps;
};

// Adds the commands, in their order, to the root.
void addCommands(qztk::cli::CommandLine& cli, RunContext& ctx);

// "index" and "uuid", both required.
void addCommonFlags(qztk::cli::CommandLine& cli, qztk::cli::Command& cmd);

// The flags of the command that it has, as an sGPU Option.
qztk::Result<sgpu::Option> getOption(const qztk::cli::Command& cmd);
// A manager over the command's Option (which it owns).
qztk::Result<std::shared_ptr<sgpu::manager>> getManager(RunContext& ctx, const qztk::cli::Command& cmd);
// A describer whose manager works on the command's Option.
qztk::Result<std::shared_ptr<describe::Describer>> getDescriber(RunContext& ctx, const qztk::cli::Command& cmd);

// One row: each value followed by a tab, then a line feed.
void printRow(qztk::ColumnWriter& w, const std::vector<std::string>& values);
// The instance table: a header and one row per instance whose device nodes
// can be listed.
qztk::Error printInstances(qztk::Writer& out, const std::vector<sgpu::InstancePtr>& instances);
// For each GPU of the node: its summary rows, then its instance table.
qztk::Error printNode(qztk::Writer& out, describe::Node& node);
// The "Client" and "Kernel" version blocks.
qztk::Error printVersion(qztk::Writer& out, std::string_view kernelVersion);

qztk::Error runSgpuCreate(RunContext& ctx, qztk::cli::Command& cmd);
qztk::Error runSgpuRemove(RunContext& ctx, qztk::cli::Command& cmd);
qztk::Error runSgpuList(RunContext& ctx, qztk::cli::Command& cmd);
qztk::Error runSgpuDescribe(RunContext& ctx, qztk::cli::Command& cmd);
qztk::Error runSgpuVersion(RunContext& ctx, qztk::cli::Command& cmd);

inline constexpr std::string_view kClientVersion = "0.1.0";

// What create's help says after its flags: the form of the instance UUID
// (the rule of sgpu::checkUUID) and the unit of the memory size.
inline constexpr std::string_view kCreateFooter =
    "UUID is the instance's id: exactly 12 characters, each a letter, a digit, \"_\" or \"-\"\n"
    "(a 36-character UUID is refused). BYTES is the memory size in bytes.\n"
    "Example, 1 GiB on GPU 0:\n"
    "  sorvane-sgpu-manager create -i 0 -u tenant-a-001 -m 1073741824";

}  // namespace sgpumgr
