// sorvane-sgpu-manager: entry function, run and the command actions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/column_writer.h"
#include "internal/base/environment.h"
#include "internal/base/error.h"
#include "internal/cli/command_line.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"

namespace sgpumgr {

// The program: reads the configuration, runs the command line and reports
// the final error on standard error.  Returns the exit status (0 or 1).
// `args` is the whole argument vector, program name first.
int entry(const std::vector<std::string>& args, qztk::Environment& env);

// Sets up the logger, builds the command tree and executes it.
qztk::Error run(const qztk::config::Config& cfg, const std::vector<std::string>& args, qztk::Environment& env,
                qztk::logger::Package& pkg);

// What every command action sees of its run.
struct RunContext {
  qztk::Environment& env;
  qztk::logger::Logger& logger;
};

// Adds the commands, in their order, to the root.
void addCommands(qztk::cli::CommandLine& cli, RunContext& ctx);

// One row: each value followed by a tab, then a line feed.
void printRow(qztk::ColumnWriter& w, const std::vector<std::string>& values);
// The "Client" and "Kernel" version blocks.
qztk::Error printVersion(qztk::Writer& out, std::string_view kernelVersion);

qztk::Error runSgpuVersion(RunContext& ctx, qztk::cli::Command& cmd);

inline constexpr std::string_view kClientVersion = "0.1.0";
inline constexpr std::string_view kModuleVersionPath = "/proc/sgpu_km/version";

}  // namespace sgpumgr
