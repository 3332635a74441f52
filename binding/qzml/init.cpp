// Starting and stopping the library for the rest of the binding.
#include <cstdio>
#include <cstdlib>

#include "binding/qzml/fake.h"
#include "binding/qzml/handles.h"
#include "binding/qzml/lib.h"
#include "binding/qzml/qzml.h"
#include "binding/qzml/raw.h"

namespace qzbind::qzml {

namespace {
QzmlLibrary* gLibraryHandle = nullptr;
QzmlSystem* gSystemHandle = nullptr;
}  // namespace

namespace detail {
QzmlLibrary* libraryHandle() { return gLibraryHandle; }
QzmlSystem* systemHandle() { return gSystemHandle; }
}  // namespace detail

Error Init() {
  if (detail::emulationOn()) return {};
  if (Error err = detail::load()) return err;
  if (Error err = detail::lookup("qzmlLibraryInit")) return qztk::errorWrap(err, "QZML version mismatch detected");
  QzmlLibrary* library = nullptr;
  // On any non-zero code the library has released the handle already: what
  // the variable holds goes nowhere.
  if (Error err = ToError(raw::qzmlLibraryInit(&library))) return err;
  QzmlSystem* system = nullptr;
  if (Error err = ToError(raw::qzmlLibraryInitSystem(library, &system))) {
    // The new library handle is kept nowhere, so it is given back at once.
    raw::qzmlLibraryShutDown(library);
    return err;
  }
  gLibraryHandle = library;
  gSystemHandle = system;
  return {};
}

Error Shutdown() {
  if (detail::emulationOn()) return {};
  if (Error err = ToError(raw::qzmlLibraryShutDown(gLibraryHandle))) return err;
  if (Error err = detail::close()) {
    // The library's code may still be in use: nothing can safely go on.
    std::fprintf(stderr, "fatal: %s\n", err.text().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return {};
}

}  // namespace qzbind::qzml
