/*
 * Takes the vGPU manager from its arguments to an exit status. entry loads the configuration and
 * calls run, which builds the command tree, sets up the logger, executes the chosen command and
 * resets the logger. An error from run is written to the error stream by entry and gives status 1.
 */
#include "cmd/sorvane-vgpu-manager/app.h"

#include "cmd/sorvane-vgpu-manager/commands.h"
#include "internal/base/guard.h"
#include "internal/base/text.h"

namespace vgpumgr {

using qztk::Error;

int entry(const std::vector<std::string>& args, qztk::Environment& env) {
  // No exception ends the program: it becomes one error line and status 1.
  return qztk::guarded(*env.err, [&] {
    qztk::logger::Package pkg(qztk::logger::Context::from(env));
    auto cfg = qztk::config::GetConfig(env);
    if (!cfg) {
      pkg.current()->errorf("Error loading config: {}", cfg.error());
      return 1;
    }
    if (Error e = run(*cfg, args, env, pkg)) {
      (void)env.err->write(e.text() + "\n");
      return 1;
    }
    return 0;
  });
}

Error run(const qztk::config::Config& cfg, const std::vector<std::string>& args, qztk::Environment& env,
          qztk::logger::Package& pkg) {
  // The command tree comes first: the logging options count only where it
  // reads a flag of no command.
  qztk::logger::Logger logger;
  // The context refers to the logger variable itself, which is still empty here. It is assigned
  // below, before execute, so the command actions see the finished logger.
  RunContext ctx{env, logger};
  qztk::cli::CommandLine cli("sorvane-vgpu-manager", "The QZ vGPU Manager");
  addCommands(cli, ctx);

  const auto& own = cfg.QZVirtualGPUManagerCLIConfig;
  auto lg = qztk::logger::UpdateLogger(pkg, own.DebugFilePath, own.LogLevel, args, cli.foreignFlags(args));
  if (!lg) return Error::wrap("failed to set up logger", lg.error());
  logger = *lg;

  logger->infof("Starting sorvane-vgpu-manager: {}", qztk::listText(args));
  logger->debugf("Using config={}", qztk::config::recordText(cfg));

  std::vector<std::string> rest;
  // The program name is dropped; the test is needed because begin() + 1 is not valid on an empty
  // vector.
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  Error result = cli.execute(rest, *env.out, *env.err);

  // The error has to be logged before Reset, while the logger set up for this run is still in
  // place.
  if (result) logger->errorf("{}", result);
  (void)qztk::logger::Reset(pkg, logger);
  return result;
}

void addCommands(qztk::cli::CommandLine& cli, RunContext& ctx) {
  addMdevCommands(cli, ctx);
  cli.add("version", "Show the QZ vGPU Manager version information", {},
          [&ctx](qztk::cli::Command& cmd) { return runVgpuVersion(ctx, cmd); });
}

}  // namespace vgpumgr
