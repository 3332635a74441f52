// A small wrapper over the system's dynamic loader.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qzbind::dl {

class DynamicLibrary {
 public:
  DynamicLibrary(std::string name, int flags) : Name(std::move(name)), Flags(flags) {}

  // Opens Name with Flags; on failure the loader's message, and the handle
  // stays as it was.
  qztk::Error Open();
  // No error when the opened library defines the symbol.  A symbol whose
  // address is zero counts as missing: there is nothing that could be called.
  // The address goes to `address` when it is given.  Nothing is cached.
  qztk::Error Lookup(std::string_view symbol, void** address = nullptr) const;
  // Closes the handle; on failure the loader's message.
  qztk::Error Close();

  std::string Name;
  int Flags = 0;

 private:
  void* handle_ = nullptr;
};

}  // namespace qzbind::dl
