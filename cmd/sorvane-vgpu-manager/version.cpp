/*
 * Shows the client version followed by the contents of the kernel version file. runVgpuVersion
 * reads the file, parseVersion splits it into pairs, and printVersion writes one row for each pair
 * under the Kernel heading. If the file cannot be read, the error is returned and nothing is
 * printed.
 */
#include "cmd/sorvane-vgpu-manager/app.h"
#include "internal/base/text.h"

namespace vgpumgr {

using qztk::Error;

std::vector<pair> parseVersion(std::string_view content) {
  std::vector<pair> pairs;
  for (const std::string& line : qztk::split(qztk::trimSpace(content), "\n")) {
    // Later colons stay in the value: "a:b:c" gives the key " a:" and the value "b:c".
    qztk::Cut c = qztk::cut(line, ":");
    if (c.found) {
      pair p;
      // The two extra bytes are for the leading space and the colon put around the name.
      p.key.reserve(c.before.size() + 2);
      p.key.append(" ").append(c.before).append(":");
      p.value = std::string(c.after);
      pairs.push_back(std::move(p));
    } else {
      pairs.push_back({"", ""});
    }
  }
  return pairs;
}

void printRow(qztk::ColumnWriter& w, const std::vector<std::string>& cells) { w.row(cells); }

Error printVersion(qztk::Writer& out, const std::vector<pair>& pairs) {
  qztk::ColumnWriter w(out);
  printRow(w, {"Client"});
  printRow(w, {" Version:", std::string(kClientVersion)});
  printRow(w, {});
  printRow(w, {"Kernel"});
  for (const pair& p : pairs) printRow(w, {p.key, p.value});
  return w.flush();
}

Error runVgpuVersion(RunContext& ctx, qztk::cli::Command&) {
  auto content = ctx.env.fs->readFile(kKernelVersionPath);
  if (!content) return content.error();
  return printVersion(*ctx.env.out, parseVersion(*content));
}

}  // namespace vgpumgr
