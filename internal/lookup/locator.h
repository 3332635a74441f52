// Finding files by name in an ordered list of directories.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/environment.h"
#include "internal/base/error.h"
#include "internal/base/fs.h"
#include "internal/logger/leveled.h"

namespace qztk::lookup {

class Locator {
 public:
  virtual ~Locator() = default;
  // Every accepted candidate, in prefix order; "file <name> not found" when
  // none is accepted.
  virtual Result<std::vector<std::string>> Locate(std::string_view name) const = 0;
};

// A path test: no error means the path is accepted.
using Filter = std::function<Error(std::string_view path)>;

// Searches each prefix for the name and keeps the candidates that pass the
// filter; rejected candidates are logged at debug level.
class FileLocator : public Locator {
 public:
  FileLocator(std::shared_ptr<logger::LeveledLogger> logger, std::shared_ptr<FileSystem> fs,
              std::vector<std::string> prefixes, Filter filter);
  Result<std::vector<std::string>> Locate(std::string_view name) const override;
  const std::vector<std::string>& prefixes() const { return prefixes_; }

 protected:
  std::shared_ptr<logger::LeveledLogger> logger_;
  std::shared_ptr<FileSystem> fs_;
  std::vector<std::string> prefixes_;
  Filter filter_;
};

// Executables: a name with a slash is tested itself.
class ExecutableLocator : public FileLocator {
 public:
  using FileLocator::FileLocator;
  Result<std::vector<std::string>> Locate(std::string_view name) const override;
};

// The directories of PATH (split at every ":", empty fields kept), then, with
// a non-empty root, the six standard binary directories, each joined under
// the root.
std::unique_ptr<ExecutableLocator> NewExecutableLocator(std::shared_ptr<logger::LeveledLogger> logger,
                                                        const Environment& env, std::string_view root);

// Exists (following links) and is no directory.
Error assertFile(FileSystem& fs, std::string_view path);
// assertFile, and at least one execute bit (0111) is set.
Error assertExecutable(FileSystem& fs, std::string_view path);

}  // namespace qztk::lookup
