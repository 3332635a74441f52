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
// The pause of the calling thread's pause run, when one lives (see PauseRun); otherwise
// the hooks'.
void sleepNs(uint64_t nanoseconds);
uint64_t nowMs();

// A run of pauses on the calling thread, such as the ring reads of one sample: while it
// lives, the thread's pauses go to `sleep(sleeper, nanoseconds)` in place of the hooks',
// so that whoever opens it (the library, around a sample) takes its host view once for
// the run and not anew at each pause.  Runs nest, each putting back the one it found; a
// run belongs to the thread that made it and ends on it.
class PauseRun {
public:
    using Sleep = void (*)(void *sleeper, uint64_t nanoseconds);
    PauseRun(Sleep sleep, void *sleeper) noexcept;
    ~PauseRun();
    PauseRun(const PauseRun &) = delete;
    PauseRun &operator=(const PauseRun &) = delete;

    // The calling thread's innermost run, null when none lives: what sleepNs pauses
    // through, for a caller that makes many pauses in a row on the thread.
    static PauseRun *current() noexcept;
    // One pause of this run, as sleepNs makes it while the run is the thread's innermost.
    void pause(uint64_t nanoseconds) const { sleep_(sleeper_, nanoseconds); }

private:
    friend void sleepNs(uint64_t nanoseconds);
    Sleep sleep_;
    void *sleeper_;
    PauseRun *previous_;
};

// The name given to dlopen for the user-mode driver library ("libdrm_qzgpu.so");
// an empty name restores that default.
void setDriverLibrary(std::string name);
std::string driverLibrary();

}  // namespace pfm::host
