/*
 * Handles slash-separated paths purely as text, so symbolic links are not followed. join and dir
 * pass their result through clean, which keeps a stack of elements and rebuilds the path from it.
 * Each install-path function builds its string on the first call and afterwards returns a
 * reference to that same object.
 */
#include "internal/path/path.h"

#include <vector>

namespace qztk::path {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view elem = p.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels only a real element, so leading ones pile up in a relative path:
      // "a/../../b" gives "../b", while "/a/../../b" gives "/b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string r = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) r += '/';
    r += out[k];
  }
  // A relative path whose elements all cancel, such as "a/..", ends up here.
  if (r.empty()) return ".";
  return r;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    // Skipping empty parts keeps a relative path relative: "" and "bin" give "bin", not "/bin".
    if (part.empty()) continue;
    if (any) joined += '/';
    joined += part;
    any = true;
  }
  if (!any) return "";
  return clean(joined);
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the piece to be cleaned: for "/a" that is "/", whereas an empty piece would
  // come back as ".".
  return clean(p.substr(0, slash + 1));
}

bool isAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

const std::string& ctkPath() {
  static const std::string p = join(kInstallDir, "sorvane-ctk");
  return p;
}
const std::string& runcPath() {
  static const std::string p = join(kInstallDir, "runc");
  return p;
}
const std::string& containerRuntimePath() {
  static const std::string p = join(kInstallDir, "sorvane-container-runtime");
  return p;
}
const std::string& sgpuManagerPath() {
  static const std::string p = join(kInstallDir, "sorvane-sgpu-manager");
  return p;
}
const std::string& vgpuManagerPath() {
  static const std::string p = join(kInstallDir, "sorvane-vgpu-manager");
  return p;
}

}  // namespace qztk::path
