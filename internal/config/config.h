// The toolkit configuration file, shared by both programs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/environment.h"
#include "internal/base/error.h"

namespace qztk::config {

// A parsed TOML document (kept opaque so that only the reader includes the
// TOML library).
class Document;
struct DocumentDeleter {
  void operator()(Document* d) const;
};
using DocumentPtr = std::unique_ptr<Document, DocumentDeleter>;
// Parses TOML; the failure carries the reader's message and position, and
// names `file` when one is given (so do the decoding errors of its values).
Result<DocumentPtr> parseDocument(std::string_view content, std::string_view file = {});

// Logging keys of one program ("debug", "log-level").
struct LogConfig {
  std::string DebugFilePath = "/dev/null";
  std::string LogLevel = "info";
};

struct cdiModeConfig {
  std::vector<std::string> SpecDirs;  // "spec-dirs"
};

struct modesConfig {
  cdiModeConfig CDI;  // "cdi"
};

// Table "sorvane-container-runtime".
struct RuntimeConfig {
  LogConfig logConfig;  // "debug" and "log-level" directly in this table
  std::string Root;
  std::string RuntimePath;
  std::vector<std::string> Runtimes;
  std::string Mode;
  modesConfig Modes;
};

// Table "sorvane-ctk".
struct CTKConfig {
  LogConfig logConfig;  // "debug" and "log-level" directly in this table
  std::string Path;
  std::string UpdateURL;
};

struct Config {
  RuntimeConfig QZContainerRuntimeConfig;   // "sorvane-container-runtime"
  LogConfig QZVirtualGPUManagerCLIConfig;   // "sorvane-vgpu-manager"
  LogConfig QZScalableGPUManagerCLIConfig;  // "sorvane-sgpu-manager"
  CTKConfig QZCTKConfig;                    // "sorvane-ctk"
};

// The file of this run: $XDG_CONFIG_HOME (or /etc/ when that is empty) joined
// with "sorvane-container-runtime/config.toml", opened as safefile/safe_file.h
// says of a file read for settings.  A file that cannot be opened gives the
// defaults and no error (a missing file in a root run too); the refusals fail
// with their texts: "failed to read config values: read <file>: not a regular
// file", "...: larger than 1048576 bytes", "...: read <link>: symbolic link in
// a directory that others may write", "...: read <where>: owned or writable by
// another user".
Result<Config> GetConfig(const Environment& env);
// The path GetConfig reads.
std::string configPath(const Environment& env);

// Parses `content` (read from `file`, when given) as TOML and overlays it on
// the defaults.
Result<Config> loadConfigFrom(std::string_view content, std::string_view file = {});
// The defaults overlaid with the document; no document gives the defaults.
Result<Config> getConfigFrom(const Document* doc);

Config getDefaultConfig();
LogConfig getDefaultLogConfig();
RuntimeConfig getDefaultRuntimeConfig();
CTKConfig getDefaultCTKConfig();

Result<RuntimeConfig> getRuntimeConfigFrom(const Document* doc);
LogConfig getVirtualGPUManagerCLIConfigFrom(const Document* doc);
LogConfig getScalableGPUManagerCLIConfigFrom(const Document* doc);
CTKConfig getCTKConfigFrom(const Document* doc);

// The record as the programs' debug line shows it:
// &{QZContainerRuntimeConfig:{LogConfig:{DebugFilePath:/dev/null ...} ...} ...}
std::string recordText(const Config& cfg);

}  // namespace qztk::config
