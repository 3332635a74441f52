// The programs' last line of defence: an exception that escapes a command
// (memory exhausted, a library that throws) must not end the process with a
// crash report.  `guarded` runs a program body and turns any exception it
// lets out into one error line on standard error and exit status 1.
#pragma once

#include <string>

#include "internal/base/writer.h"

namespace qztk {

// The line that reports the exception being handled (call it in a catch
// block), without a line end: "out of memory" for std::bad_alloc,
// "internal error: <what>" for other standard exceptions (line breaks become
// blanks), "internal error: unknown exception" for anything else.
std::string currentExceptionText();

// Writes currentExceptionText() and a line end to `err`; when even that
// throws, writes a fixed text to descriptor 2.  Never throws.
void reportCurrentException(Writer& err) noexcept;

// `body()`, or 1 after reporting an exception that it let out.
template <class Body>
int guarded(Writer& err, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    reportCurrentException(err);
    return 1;
  }
}

}  // namespace qztk
