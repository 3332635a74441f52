/*
 * Loads the fake driver library from the directory of the binary that holds this code and ties it
 * to a simulated node. The constructor leaves handle_ set only when both the library and its
 * simdrm_elapse were found, and drive and release do nothing without it.
 */
#include "sim/libqzml_sim/driver_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"
#include "src/pfm/platform/pfm_host.h"

#ifndef QZSIM_DRIVER_LIBRARY
#error "QZSIM_DRIVER_LIBRARY must name the fake driver library's file"
#endif

namespace qzdemo {

namespace {

// A function of the sim build, whose address tells the file it was loaded from.
void locationMark() {}

}  // namespace

DriverLibrary::DriverLibrary() {
    Dl_info info{};
    char real[PATH_MAX];
    if (dladdr(reinterpret_cast<const void *>(&locationMark), &info) == 0 || info.dli_fname == nullptr ||
        realpath(info.dli_fname, real) == nullptr)
        return;
    const std::string self = real;
    // Keeps the slash: "/a/b/x.so" leaves "/a/b/" before the name is added.
    const std::string path = self.substr(0, self.rfind('/') + 1) + QZSIM_DRIVER_LIBRARY;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    elapse_ = reinterpret_cast<void (*)(uint64_t)>(dlsym(handle_, "simdrm_elapse"));
    if (elapse_ == nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
        return;
    }
    path_ = path;
}

bool DriverLibrary::drive(SimulatedNode &node) {
    if (handle_ == nullptr) return false;
    pfm::host::setDriverLibrary(path_);
    // Captures a copy of the function pointer, not this object. A pause of 1 s and 500 ns passes
    // as 1000000500.
    node.kernel().onSleep = [elapse = elapse_](const timespec *req, timespec *) {
        elapse(static_cast<uint64_t>(req->tv_sec) * 1000000000u + static_cast<uint64_t>(req->tv_nsec));
        return 0;
    };
    return true;
}

void DriverLibrary::release() {
    if (handle_ != nullptr) pfm::host::setDriverLibrary("");
}

}  // namespace qzdemo
