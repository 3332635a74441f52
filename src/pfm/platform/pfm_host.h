// The engine's view of the host: where fixed paths really lie, how it pauses, which
// clock it reads and which user-mode driver library it loads.
//
// The engine cannot see the library's host seam, so it keeps this narrow set of hooks
// of its own, and the library installs them from that seam when it is loaded (see
// src/host_wiring.cpp): whatever replaces the library's host view (a test, the
// simulated node) moves the engine's paths, pauses and clock with it.  Until then, and
// in an engine used without the library, they are the identity, nanosleep and the
// system clock.  The driver library's name is the engine's own setting.
#pragma once

#include <cstdint>
#include <string>

namespace pfm::host {

// What a path is mapped for: a view may send the two to different host files.
enum class PathUse {
    List,    // opendir of a directory of nodes
    Device,  // open(2) of a device node, whose descriptor goes to the driver library
};

struct Hooks {
    // Maps a logical absolute path ("/dev/dri", "/dev/dri/renderD128") to the real one.
    std::string (*mapPath)(const std::string &logical, PathUse use);
    // Pauses the calling thread for the given number of nanoseconds.
    void (*sleepNs)(uint64_t nanoseconds);
    // Milliseconds since the Unix epoch.
    uint64_t (*nowMs)();
};

// Makes `hooks` the engine's from now on; null restores the built-in ones (identity
// paths, nanosleep, the system clock).  The hooks must stay valid for as long as the
// engine may call them: the library installs a constant table once, at load.
void installHooks(const Hooks *hooks);

std::string mapPath(const std::string &logical, PathUse use);
void sleepNs(uint64_t nanoseconds);
uint64_t nowMs();

// The pauses and the clock of one run of work, such as the ring reads of one sample:
// handed down the calls to whatever pauses or reads the clock for the run, so that the
// whole run takes them from one place (the library's gives the kernel I/O of its host
// view, taken once for the run).
class Pauses {
public:
    virtual ~Pauses() = default;
    // Pauses the calling thread for the given number of nanoseconds.
    virtual void pause(uint64_t nanoseconds) const = 0;
    // Milliseconds since the Unix epoch.
    virtual uint64_t nowMs() const = 0;
};

// The hooks' pauses and clock, asked at each call (sleepNs, nowMs): those of the
// engine's calls that are handed none.
const Pauses &hookPauses();

// The name given to dlopen for the user-mode driver library ("libdrm_qzgpu.so");
// an empty name restores that default.
void setDriverLibrary(std::string name);
std::string driverLibrary();

}  // namespace pfm::host
