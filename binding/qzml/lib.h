// The one process-wide record of the loaded libqzml, and the symbol check
// that precedes every C call.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qzbind::qzml {

namespace detail {

// Opens the library unless it is loaded.
qztk::Error load();
// Closes the library if it is loaded; on failure it counts as still loaded.
qztk::Error close();
// The symbol check: the loader's answer for the loaded library, or "error
// looking up <name>: library not loaded".  The address goes to `address`.
qztk::Error lookup(std::string_view symbol, void** address = nullptr);
bool loaded();

// The file name handed to the loader: "libqzml.so" unless a test put
// another in its place (the loader reads its search path only at process
// start, so tests name their libraries by path).
void setLibraryName(std::string name);
const std::string& libraryName();

}  // namespace detail

}  // namespace qzbind::qzml
