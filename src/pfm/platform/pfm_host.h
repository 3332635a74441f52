// The engine's own view of the host: where fixed paths really lie, how it pauses, which
// clock it reads and which user-mode driver library it loads. Production uses the
// defaults (identity paths, nanosleep, the system clock, "libdrm_qzgpu.so"); a test or
// the library's harness installs other hooks before the engine is used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pfm::host {

struct Hooks {
    // Maps a logical absolute path ("/dev/dri", "/dev/dri/renderD128") to the real one.
    std::function<std::string(const std::string &)> mapPath;
    // Pauses the calling thread for the given number of nanoseconds.
    std::function<void(uint64_t)> sleepNs;
    // Milliseconds since the Unix epoch.
    std::function<uint64_t()> nowMs;
    // The name given to dlopen for the user-mode driver library.
    std::string driverLibrary;
};

// The production hooks.
Hooks defaultHooks();
// Replaces the hooks; a hook left empty keeps its production default.
void setHooks(Hooks hooks);
void resetHooks();

std::string mapPath(const std::string &logical);
void sleepNs(uint64_t nanoseconds);
uint64_t nowMs();
std::string driverLibrary();

}  // namespace pfm::host
