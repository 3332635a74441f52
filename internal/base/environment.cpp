/*
 * Supplies the real and the fixed clock and fills an Environment from the process. Variables are
 * copied into a map once, so get() doesn't see later changes to environ.
 */
#include "internal/base/environment.h"

#include <unistd.h>

extern char** environ;

namespace qztk {

namespace {
// Taken when the program's static objects are made, i.e. at start.
const Clock::TimePoint kProgramStart = std::chrono::system_clock::now();
}  // namespace

Clock Clock::system() {
  Clock c;
  c.now = [] { return std::chrono::system_clock::now(); };
  c.start = kProgramStart;
  return c;
}

Clock Clock::fixed(TimePoint at, TimePoint start) {
  Clock c;
  c.now = [at] { return at; };
  c.start = start;
  return c;
}

std::string Environment::get(std::string_view name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

Environment Environment::fromProcess() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first '=' splits the entry, so "A=b=c" gives A the value "b=c". When a name occurs
    // twice, emplace keeps the first entry.
    env.vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  env.out = std::make_shared<FdWriter>(STDOUT_FILENO, "/dev/stdout");
  env.err = std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr");
  env.fs = std::make_shared<FileSystem>();
  env.clock = Clock::system();
  return env;
}

}  // namespace qztk
