/*
 * Prints the client version next to that of the kernel module. runSgpuVersion reads the module's
 * version file through the run's file system, trims the text and hands it to printVersion, which
 * writes both as rows. A failed read returns its error before any row is written.
 */
#include "cmd/sorvane-sgpu-manager/app.h"
#include "internal/base/text.h"

namespace sgpumgr {

using qztk::Error;

void printRow(qztk::ColumnWriter& w, const std::vector<std::string>& values) { w.row(values); }

Error printVersion(qztk::Writer& out, std::string_view kernelVersion) {
  qztk::ColumnWriter w(out);
  printRow(w, {"Client"});
  printRow(w, {" Version:", std::string(kClientVersion)});
  printRow(w, {});
  printRow(w, {"Kernel"});
  printRow(w, {" Version:", std::string(kernelVersion)});
  return w.flush();
}

Error runSgpuVersion(RunContext& ctx, qztk::cli::Command&) {
  // The module's version text, white space trimmed at both ends.
  auto text = ctx.env.fs->readFile(kModuleVersionPath);
  if (!text) return text.error();
  return printVersion(*ctx.env.out, qztk::trimSpace(*text));
}

}  // namespace sgpumgr
