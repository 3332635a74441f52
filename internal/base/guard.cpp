/*
 * Turns the exception being handled into one line for a Writer, or for descriptor 2 when that
 * throws.
 */
#include "internal/base/guard.h"

#include <unistd.h>

#include <exception>
#include <new>

namespace qztk {

std::string currentExceptionText() {
  try {
    // Rethrowing lets the clauses below sort the exception by type; with none being handled, this
    // ends in std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    std::string what = e.what();
    for (char& c : what) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return "internal error: " + what;
  } catch (...) {
    return "internal error: unknown exception";
  }
}

void reportCurrentException(Writer& err) noexcept {
  try {
    (void)err.write(currentExceptionText() + "\n");
  } catch (...) {
    static constexpr char kText[] = "internal error\n";
    (void)!::write(2, kText, sizeof kText - 1);
  }
}

}  // namespace qztk
