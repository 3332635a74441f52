/*
 * Wraps dlopen, dlsym and dlclose so that a failure comes back as an error with the loader's own
 * text; Open stores the handle that Lookup and Close work on.
 */
#include "binding/dl/dl.h"

#include <dlfcn.h>

namespace qzbind::dl {

namespace {

std::string loaderMessage() {
  const char* msg = dlerror();
  return msg != nullptr ? msg : "";
}

}  // namespace

qztk::Error DynamicLibrary::Open() {
  void* h = dlopen(Name.c_str(), Flags);
  if (h == nullptr) return qztk::Error::make(loaderMessage());
  handle_ = h;
  return {};
}

qztk::Error DynamicLibrary::Lookup(std::string_view symbol, void** address) const {
  const std::string name(symbol);
  // Clears any older message: a null from dlsym is not proof of failure, so the dlerror after it
  // must speak of this call alone.
  dlerror();
  void* addr = dlsym(handle_, name.c_str());
  if (const char* msg = dlerror(); msg != nullptr) return qztk::Error::make(msg);
  if (addr == nullptr) return qztk::errorf("{}: symbol has a null address", name);
  if (address != nullptr) *address = addr;
  return {};
}

qztk::Error DynamicLibrary::Close() {
  if (handle_ == nullptr) return qztk::errorf("{}: not open", Name);
  if (dlclose(handle_) != 0) return qztk::Error::make(loaderMessage());
  return {};
}

}  // namespace qzbind::dl
