/*
 * Reads the toolkit's TOML settings and lays them over built-in defaults to give one Config
 * record. GetConfig works out the path, reads the file within a size limit and hands the text to
 * loadConfigFrom, which parses it and passes the document to getConfigFrom. There every section
 * starts from its own default record, and a key that the document lacks leaves the default
 * standing. The runtime section is decoded strictly, so one value of the wrong type fails the
 * whole load; the manager and ctk sections pass over such values.
 */
#include "internal/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <toml++/toml.h>

#include "internal/base/text.h"
#include "internal/path/path.h"

#ifndef QZ_TOOLKIT_UPDATE_HOST
// A build may define another host. It has to be a string literal holding the bare host, since
// getDefaultCTKConfig puts the scheme before it and a slash with the file name after it.
#define QZ_TOOLKIT_UPDATE_HOST "downloads.sorvane.example"
#endif

namespace qztk::config {

class Document {
 public:
  toml::table table;
};

// Defined here because Document is an incomplete type to code that sees only the header, and the
// delete must run the destructor of the TOML table inside.
void DocumentDeleter::operator()(Document* d) const { delete d; }

namespace {

const char kRuntimeTable[] = "sorvane-container-runtime";

// The words that typeError prints for the type found in the file. The switch has no default case,
// so a compiler that checks enum switches can point out a missing type.
std::string_view typeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::none: break;
  }
  return "none";
}

// Where a node or a fault is: "line 3 of /etc/x/config.toml", or only the
// line when the document was parsed without a file name.
std::string placeText(const toml::source_region& region) {
  if (region.path == nullptr || region.path->empty()) return fmt::format("line {}", region.begin.line);
  return fmt::format("line {} of {}", region.begin.line, *region.path);
}

// The key is reported as the decoder asked for it, not as the file spells it: MODE = 5 in the
// runtime table is reported under "sorvane-container-runtime.mode" with type integer.
Error typeError(std::string_view key, const toml::node& n, std::string_view want) {
  return errorf("incompatible types: TOML key \"{}\" at {} has type {}; destination has type {}", key,
                placeText(n.source()), typeName(n.type()), want);
}

// A key as written, or failing that spelled wholly in capitals.
const toml::node* lookup(const toml::table& t, std::string_view key) {
  // The spelling as written wins when both are present. Mixed case is not found: for "log-level"
  // only "log-level" and "LOG-LEVEL" match.
  if (const toml::node* n = t.get(key)) return n;
  return t.get(asciiUpper(key));
}

// Decoding into a record keeps every value that the table does not give.
Error decodeString(const toml::table& t, std::string_view key, std::string_view where, std::string* out) {
  const toml::node* n = lookup(t, key);
  // An absent key is no error and leaves *out alone, whereas an empty string in the file does
  // replace the default.
  if (n == nullptr) return {};
  const auto* s = n->as_string();
  if (s == nullptr) return typeError(fmt::format("{}.{}", where, key), *n, "string");
  *out = s->get();
  return {};
}

Error decodeStringList(const toml::table& t, std::string_view key, std::string_view where,
                       std::vector<std::string>* out) {
  const toml::node* n = lookup(t, key);
  if (n == nullptr) return {};
  const std::string full = fmt::format("{}.{}", where, key);
  const auto* arr = n->as_array();
  if (arr == nullptr) return typeError(full, *n, "list of strings");
  // Collected apart from *out, so that a bad element halfway leaves the default list whole. An
  // empty array passes the loop and replaces the default with an empty list.
  std::vector<std::string> items;
  for (const toml::node& item : *arr) {
    const auto* s = item.as_string();
    // Reports the element's own position rather than the array's, which matters for a list spread
    // over several lines.
    if (s == nullptr) return typeError(full, item, "string");
    items.push_back(s->get());
  }
  *out = std::move(items);  // a list in the file replaces the default whole
  return {};
}

// The sub-table under `key`, or null when absent; a plain value is an error.
Error subTable(const toml::table& t, std::string_view key, std::string_view where, const toml::table** out) {
  *out = nullptr;
  const toml::node* n = lookup(t, key);
  if (n == nullptr) return {};
  *out = n->as_table();
  // At the top of the document `where` is empty, and the key then stands alone in the message
  // without a leading dot.
  if (*out == nullptr)
    return typeError(where.empty() ? std::string(key) : fmt::format("{}.{}", where, key), *n, "table");
  return {};
}

// Overlays the runtime table on *rc, which must already hold the defaults. It stops at the first
// failure in the order of the calls below, not in file order, and the fields decoded before it
// stay changed; the caller therefore has to drop the record on error.
Error decodeRuntime(const toml::table& doc, RuntimeConfig* rc) {
  const toml::table* rt = nullptr;
  if (Error e = subTable(doc, kRuntimeTable, "", &rt)) return e;
  if (rt == nullptr) return {};
  const std::string where = kRuntimeTable;
  if (Error e = decodeString(*rt, "debug", where, &rc->logConfig.DebugFilePath)) return e;
  if (Error e = decodeString(*rt, "log-level", where, &rc->logConfig.LogLevel)) return e;
  if (Error e = decodeString(*rt, "root", where, &rc->Root)) return e;
  if (Error e = decodeString(*rt, "runtime-path", where, &rc->RuntimePath)) return e;
  if (Error e = decodeStringList(*rt, "runtimes", where, &rc->Runtimes)) return e;
  if (Error e = decodeString(*rt, "mode", where, &rc->Mode)) return e;
  const toml::table* modes = nullptr;
  if (Error e = subTable(*rt, "modes", where, &modes)) return e;
  if (modes == nullptr) return {};
  const toml::table* cdi = nullptr;
  // The dotted prefixes serve the error messages only; the tables themselves are reached one level
  // at a time through subTable.
  const std::string modesWhere = where + ".modes";
  if (Error e = subTable(*modes, "cdi", modesWhere, &cdi)) return e;
  if (cdi == nullptr) return {};
  return decodeStringList(*cdi, "spec-dirs", modesWhere + ".cdi", &rc->Modes.CDI.SpecDirs);
}

// A text under the dotted path replaces the default; any other value (or
// none) keeps it.
void readText(const toml::table& doc, std::string_view dotted, std::string* out) {
  // The path is split at its dots and matched as spelt, without the capitals that lookup also
  // tries. A missing table or key gives an empty view, so *out stays as it was.
  if (auto v = doc.at_path(dotted).value<std::string>(); v && doc.at_path(dotted).is_string()) *out = *v;
}

// Cannot fail: log-level = 3 in a manager's table leaves "info", while the same line in the
// runtime table makes the load fail.
LogConfig logConfigFrom(const Document* doc, std::string_view table) {
  LogConfig lc = getDefaultLogConfig();
  if (doc == nullptr) return lc;
  readText(doc->table, fmt::format("{}.debug", table), &lc.DebugFilePath);
  readText(doc->table, fmt::format("{}.log-level", table), &lc.LogLevel);
  return lc;
}

// Doubled braces print as single ones, so the defaults give {DebugFilePath:/dev/null
// LogLevel:info}.
std::string logText(const LogConfig& lc) {
  return fmt::format("{{DebugFilePath:{} LogLevel:{}}}", lc.DebugFilePath, lc.LogLevel);
}

}  // namespace

Result<DocumentPtr> parseDocument(std::string_view content, std::string_view file) {
  DocumentPtr doc(new Document);
  // The TOML reader reports bad syntax by throwing; it is turned into an Error here so that
  // callers deal with results alone.
  try {
    doc->table = toml::parse(content, file);
  } catch (const toml::parse_error& e) {
    const toml::source_region& region = e.source();
    if (region.path == nullptr || region.path->empty())
      return errorf("toml: line {} column {}: {}", region.begin.line, region.begin.column, e.description());
    return errorf("toml: line {} column {} of {}: {}", region.begin.line, region.begin.column, *region.path,
                  e.description());
  }
  return doc;
}

LogConfig getDefaultLogConfig() { return LogConfig{}; }

// Root and the CDI spec directories stay empty, and the logging keys come from the initialisers of
// LogConfig.
RuntimeConfig getDefaultRuntimeConfig() {
  RuntimeConfig rc;
  rc.RuntimePath = path::runcPath();
  rc.Runtimes = {"docker-runc", "runc"};
  rc.Mode = "auto";
  return rc;
}

CTKConfig getDefaultCTKConfig() {
  CTKConfig c;
  c.Path = path::ctkPath();
  c.UpdateURL = std::string("https://") + QZ_TOOLKIT_UPDATE_HOST + "/driver_caps_config.yaml";
  return c;
}

// The two manager records need no call here, because the initialisers of LogConfig already are
// their defaults.
Config getDefaultConfig() {
  Config c;
  c.QZContainerRuntimeConfig = getDefaultRuntimeConfig();
  c.QZCTKConfig = getDefaultCTKConfig();
  return c;
}

Result<RuntimeConfig> getRuntimeConfigFrom(const Document* doc) {
  RuntimeConfig rc = getDefaultRuntimeConfig();
  if (doc == nullptr) return rc;
  // The partly overlaid record is discarded on failure, so callers never see a mix of file values
  // and defaults.
  if (Error e = decodeRuntime(doc->table, &rc)) return Error::wrap("failed to unmarshal runtime config", e);
  return rc;
}

LogConfig getVirtualGPUManagerCLIConfigFrom(const Document* doc) { return logConfigFrom(doc, "sorvane-vgpu-manager"); }

LogConfig getScalableGPUManagerCLIConfigFrom(const Document* doc) { return logConfigFrom(doc, "sorvane-sgpu-manager"); }

CTKConfig getCTKConfigFrom(const Document* doc) {
  CTKConfig c = getDefaultCTKConfig();
  if (doc == nullptr) return c;
  readText(doc->table, "sorvane-ctk.path", &c.Path);
  readText(doc->table, "sorvane-ctk.update-url", &c.UpdateURL);
  readText(doc->table, "sorvane-ctk.debug", &c.logConfig.DebugFilePath);
  readText(doc->table, "sorvane-ctk.log-level", &c.logConfig.LogLevel);
  return c;
}

Result<Config> getConfigFrom(const Document* doc) {
  Config c = getDefaultConfig();
  if (doc == nullptr) return c;
  // The only section whose decoding can fail, hence the only one checked.
  auto rc = getRuntimeConfigFrom(doc);
  if (!rc) return Error::wrap("failed to load sorvane-container-runtime config", rc.error());
  c.QZContainerRuntimeConfig = std::move(*rc);
  c.QZVirtualGPUManagerCLIConfig = getVirtualGPUManagerCLIConfigFrom(doc);
  c.QZScalableGPUManagerCLIConfig = getScalableGPUManagerCLIConfigFrom(doc);
  c.QZCTKConfig = getCTKConfigFrom(doc);
  return c;
}

// The document is freed on return; that is harmless to the record, as the decoders copy each text
// into its own string.
Result<Config> loadConfigFrom(std::string_view content, std::string_view file) {
  auto doc = parseDocument(content, file);
  if (!doc) return doc.error();
  return getConfigFrom(doc->get());
}

std::string configPath(const Environment& env) {
  std::string dir = env.get("XDG_CONFIG_HOME");
  if (dir.empty()) dir = "/etc/";
  return path::join(dir, "sorvane-container-runtime/config.toml");
}

namespace {

// The largest configuration file that is read.
constexpr uint64_t kMaxConfigSize = 1 << 20;

Error notRegular(const std::string& file) { return errorf("read {}: not a regular file", file); }

// The whole of a regular file of at most kMaxConfigSize bytes: a FIFO, a
// device (/dev/zero) or a file that grows while it is read never is.
Result<std::string> readConfigFile(File& f, const std::string& file) {
  // Asks the open descriptor rather than the path, so the answer holds for the very file that is
  // read below, even if the path was replaced after the earlier check in GetConfig.
  auto st = f.stat();
  if (!st) return st.error();
  if (st->isDir()) return Error::pathError("read", file, EISDIR);
  if (!st->isRegular()) return notRegular(file);
  const Error tooLarge = errorf("read {}: larger than {} bytes", file, kMaxConfigSize);
  // A file of exactly 1048576 bytes is accepted; one byte more is refused before anything is read.
  if (st->size > kMaxConfigSize) return tooLarge;
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(f.fd(), buf, sizeof buf);
    // A read interrupted by a signal is tried again and not reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::pathError("read", file, errno);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    // Checked after every chunk because the size from stat may be outdated by now. At most one
    // buffer beyond the limit is ever held: 1048576 + 8192 bytes.
    if (out.size() > kMaxConfigSize) return tooLarge;
  }
}

}  // namespace

Result<Config> GetConfig(const Environment& env) {
  const std::string file = configPath(env);
  // Neither a FIFO nor a device is opened, and the open does not wait for a
  // FIFO's writer should one be put in place meanwhile.
  if (auto st = env.fs->stat(file); st && !st->isRegular() && !st->isDir()) {
    return Error::wrap("failed to read config values", notRegular(file));
  }
  auto f = env.fs->open(file, O_RDONLY | O_NONBLOCK);
  if (!f) return getDefaultConfig();
  auto content = readConfigFile(**f, file);
  (void)(*f)->close();
  // Read and parse failures meet in one result, so both get the same prefix below.
  Result<Config> cfg = content ? loadConfigFrom(*content, file) : Result<Config>(content.error());
  if (!cfg) return Error::wrap("failed to read config values", cfg.error());
  return cfg;
}

std::string recordText(const Config& c) {
  const RuntimeConfig& r = c.QZContainerRuntimeConfig;
  // The arguments must follow the order of the placeholders: a swap of two texts would still
  // compile and print each under the other's label.
  return fmt::format(
      "&{{QZContainerRuntimeConfig:{{LogConfig:{} Root:{} RuntimePath:{} Runtimes:{} Mode:{} "
      "Modes:{{CDI:{{SpecDirs:{}}}}}}} QZVirtualGPUManagerCLIConfig:{} QZScalableGPUManagerCLIConfig:{} "
      "QZCTKConfig:{{LogConfig:{} Path:{} UpdateURL:{}}}}}",
      logText(r.logConfig), r.Root, r.RuntimePath, listText(r.Runtimes), r.Mode, listText(r.Modes.CDI.SpecDirs),
      logText(c.QZVirtualGPUManagerCLIConfig), logText(c.QZScalableGPUManagerCLIConfig),
      logText(c.QZCTKConfig.logConfig), c.QZCTKConfig.Path, c.QZCTKConfig.UpdateURL);
}

}  // namespace qztk::config
