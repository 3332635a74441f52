// sorvane-vgpu-manager: entry function, run and the command actions.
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

namespace vgpumgr {

// The program: reads the configuration, runs the command line and reports
// the final error on standard error.  Returns the exit status (0 or 1); an
// exception that a command lets out is reported as one line and gives 1.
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

// One line of the kernel version file: key " <name>:" and the rest.
struct pair {
  std::string key;
  std::string value;
};

// The lines of the version file's content (trimmed, split at "\n", each at
// its first ":"; a line without one gives two empty texts).
std::vector<pair> parseVersion(std::string_view content);

// One row: each cell followed by a tab, then a line feed.
void printRow(qztk::ColumnWriter& w, const std::vector<std::string>& cells);
qztk::Error printVersion(qztk::Writer& out, const std::vector<pair>& pairs);

qztk::Error runVgpuVersion(RunContext& ctx, qztk::cli::Command& cmd);

inline constexpr std::string_view kClientVersion = "0.1.0";
inline constexpr std::string_view kKernelVersionPath = "/sys/kernel/debug/vesk/version";

}  // namespace vgpumgr
