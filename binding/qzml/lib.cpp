/*
 * Keeps one process-wide record of the loaded library. load puts an opened DynamicLibrary into it,
 * lookup passes symbol questions on to that object, and close removes it. A null pointer in the
 * record means that nothing is loaded.
 */
#include "binding/qzml/lib.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "binding/dl/dl.h"
#include "binding/qzml/qzml.h"

namespace qzbind::qzml {

namespace {

struct Library {
  std::mutex mu;
  std::string name = "libqzml.so";
  int flags = RTLD_LAZY | RTLD_GLOBAL;
  std::unique_ptr<dl::DynamicLibrary> dl;  // set exactly while loaded
};

// A function-local static is built on first use, so a caller that runs during static
// initialization still finds it ready.
Library& library() {
  static Library lib;
  return lib;
}

}  // namespace

const Error& ErrLibraryNotLoaded() {
  static const Error err = Error::make("library not loaded");
  return err;
}

namespace detail {

qztk::Error load() {
  Library& lib = library();
  std::lock_guard<std::mutex> lock(lib.mu);
  if (lib.dl) return {};
  auto dl = std::make_unique<dl::DynamicLibrary>(lib.name, lib.flags);
  if (Error err = dl->Open()) return qztk::errorWrap(err, "error opening {}", lib.name);
  // Stored only after a successful open, so a failed load leaves the record empty and can be
  // repeated.
  lib.dl = std::move(dl);
  return {};
}

qztk::Error close() {
  Library& lib = library();
  std::lock_guard<std::mutex> lock(lib.mu);
  if (!lib.dl) return {};
  if (Error err = lib.dl->Close()) return qztk::errorWrap(err, "error closing {}", lib.name);
  lib.dl.reset();
  return {};
}

qztk::Error lookup(std::string_view symbol, void** address) {
  const Library& lib = library();
  if (lib.dl) return lib.dl->Lookup(symbol, address);
  return qztk::errorWrap(ErrLibraryNotLoaded(), "error looking up {}", symbol);
}

bool loaded() { return library().dl != nullptr; }

void setLibraryName(std::string name) {
  Library& lib = library();
  std::lock_guard<std::mutex> lock(lib.mu);
  // A library already loaded stays; the name counts from the next open.
  lib.name = std::move(name);
}

const std::string& libraryName() { return library().name; }

}  // namespace detail

}  // namespace qzbind::qzml
