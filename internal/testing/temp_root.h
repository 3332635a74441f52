// Test support for the toolkit programs: a temporary directory that plays the
// root of the file system, and a run environment around it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/environment.h"
#include "internal/base/fs.h"
#include "internal/base/writer.h"

namespace qztk::testing {

// A fresh directory, removed with everything in it on destruction.  Paths
// given to its helpers are logical (absolute as the program sees them).
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& dir() const { return dir_; }
  std::string host(std::string_view logical) const;

  // Writes the file, making its parent directories.
  void writeFile(std::string_view logical, std::string_view content, mode_t mode = 0644) const;
  void mkdirs(std::string_view logical) const;
  // A symbolic link holding `target` (keep it relative so that it stays
  // inside the root).
  void symlink(std::string_view logical, std::string_view target) const;
  std::string readFile(std::string_view logical) const;
  bool exists(std::string_view logical) const;  // lstat
  mode_t mode(std::string_view logical) const;  // permission bits
  void remove(std::string_view logical) const;  // a file, a link or a whole tree

 private:
  std::string dir_;
};

// Local time as UTC for this process (log lines end in "Z").
void useUtc();

// A run environment over a temporary root: no variables, string writers for
// standard output and error, and a clock fixed at 2026-12-15T04:02:40Z that
// started 5 seconds earlier.
struct TestRun {
  TestRun();
  TempRoot root;
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<StringWriter> out;
  std::shared_ptr<StringWriter> err;
  Environment env;
};

// The instant the TestRun clock reads.
Clock::TimePoint fixedTime();

}  // namespace qztk::testing
