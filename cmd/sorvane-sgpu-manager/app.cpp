/*
 * Takes the program from its arguments to an exit status. The entry function starts the binding,
 * loads the configuration and calls run, which builds the command tree, sets up the logger and
 * executes the command named in the arguments. Failures travel back as error values: run logs the
 * command's error, and entry prints what run returns and answers 1. The command actions share one
 * RunContext of references, so the environment, logger and dependencies must outlive the
 * execution.
 */
#include "cmd/sorvane-sgpu-manager/app.h"

#include "binding/qzml/qzml.h"
#include "internal/base/guard.h"
#include "internal/base/text.h"

namespace sgpumgr {

using qztk::Error;

int entry(const std::vector<std::string>& args, qztk::Environment& env) { return entry(args, env, Deps{}); }

int entry(const std::vector<std::string>& args, qztk::Environment& env, const Deps& deps) {
  // No exception ends the program: it becomes one error line and status 1.
  return qztk::guarded(*env.err, [&] {
    // The binding's emulation mode answers from the GPUs found at start.
    qzbind::qzml::Start(env.fs);
    // The logger package is made before the configuration is read, so that a configuration error
    // can already be logged.
    qztk::logger::Package pkg(qztk::logger::Context::from(env));
    auto cfg = qztk::config::GetConfig(env);
    if (!cfg) {
      pkg.current()->errorf("Error loading config: {}", cfg.error());
      return 1;
    }
    // This covers a logger that could not be set up as well as a failed command. A failed write to
    // standard error is ignored and the status is still 1.
    if (Error e = run(*cfg, args, env, pkg, deps)) {
      (void)env.err->write(e.text() + "\n");
      return 1;
    }
    return 0;
  });
}

Error run(const qztk::config::Config& cfg, const std::vector<std::string>& args, qztk::Environment& env,
          qztk::logger::Package& pkg, const Deps& deps) {
  // The command tree comes first: the logging options count only where it
  // reads a flag of no command.
  qztk::logger::Logger logger;
  // The context refers to the logger variable itself, so the actions registered now use the logger
  // that is assigned further down, before any of them runs.
  RunContext ctx{env, logger, deps};
  qztk::cli::CommandLine cli("sorvane-sgpu-manager", "The QZ sGPU Manager");
  addCommands(cli, ctx);

  const auto& own = cfg.QZScalableGPUManagerCLIConfig;
  auto lg = qztk::logger::UpdateLogger(pkg, own.DebugFilePath, own.LogLevel, args, cli.foreignFlags(args));
  if (!lg) return Error::wrap("failed to set up logger", lg.error());
  logger = *lg;

  logger->infof("Starting sorvane-sgpu-manager: {}", qztk::listText(args));
  logger->debugf("Using config={}", qztk::config::recordText(cfg));

  // The program name is dropped. The check matters because begin() + 1 on an empty vector would be
  // undefined.
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  Error result = cli.execute(rest, *env.out, *env.err);

  // The error is logged before the logger is reset. The outcome of the reset is discarded, so the
  // caller gets the command's own result.
  if (result) logger->errorf("{}", result);
  (void)qztk::logger::Reset(pkg, logger);
  return result;
}

void addCommands(qztk::cli::CommandLine& cli, RunContext& ctx) {
  using qztk::cli::FlagKind;
  using qztk::cli::FlagSpec;
  // Each action captures the context by reference and runs only when the tree is executed, so ctx
  // must live at least until then.
  auto& create = cli.add("create", "Create a new sGPU instance", {},
                         [&ctx](qztk::cli::Command& cmd) { return runSgpuCreate(ctx, cmd); });
  addCommonFlags(cli, create);
  cli.addFlag(create, FlagSpec{"memory", "m", "The memory size of the sGPU instance (required)", "0",
                               FlagKind::kUnsigned, true, "BYTES"});
  cli.addFlag(create, FlagSpec{"weight", "w", "The computing power weight of the sGPU instance (optional)", "1",
                               FlagKind::kUnsigned, false});
  cli.setFooter(create, std::string(kCreateFooter));
  auto& rm = cli.add("rm", "Remove the given sGPU instance", {"remove"},
                     [&ctx](qztk::cli::Command& cmd) { return runSgpuRemove(ctx, cmd); });
  addCommonFlags(cli, rm);
  // Listing does not take the common flags, which are both required; its parent index is optional
  // and falls back to 0.
  auto& ls = cli.add("ls", "List all sGPU instances", {"list"},
                     [&ctx](qztk::cli::Command& cmd) { return runSgpuList(ctx, cmd); });
  cli.addFlag(ls, FlagSpec{"index", "i", "The index of the parent QZ GPU (optional) (default 0)", "0",
                           FlagKind::kUnsigned, false});
  cli.add("describe", "Show details of sGPU resources", {},
          [&ctx](qztk::cli::Command& cmd) { return runSgpuDescribe(ctx, cmd); });
  cli.add("version", "Show the QZ sGPU Manager version information", {},
          [&ctx](qztk::cli::Command& cmd) { return runSgpuVersion(ctx, cmd); });
}

}  // namespace sgpumgr
