// What one run of a program sees of the world: its environment variables,
// standard output and error, the file system and the clock.  Production
// fills it from the process; tests build one with a temporary root, string
// writers and a fixed clock, and run a program's entry function in-process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/fs.h"
#include "internal/base/writer.h"

namespace qztk {

struct Clock {
  using TimePoint = std::chrono::system_clock::time_point;
  std::function<TimePoint()> now;
  TimePoint start;  // program start

  static Clock system();
  // A clock that always reads `at`, started at `start`.
  static Clock fixed(TimePoint at, TimePoint start);
};

struct Environment {
  std::map<std::string, std::string, std::less<>> vars;
  std::shared_ptr<Writer> out;
  std::shared_ptr<Writer> err;
  std::shared_ptr<FileSystem> fs;
  Clock clock;

  // The variable's value; empty when unset.
  std::string get(std::string_view name) const;

  // The process's own: environ, descriptors 1 and 2, the real file system
  // and the system clock.
  static Environment fromProcess();
};

}  // namespace qztk
