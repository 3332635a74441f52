/*
 * Forwards path mapping, pauses and clock reads to one table of function pointers held in an
 * atomic, so an install takes effect at the next call. HookPauses offers the same pauses and clock
 * as an object. The driver library's name is separate state, a string guarded by its own mutex.
 */
#include "src/pfm/platform/pfm_host.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

#include "sdk/cancel_deferral.h"

namespace pfm::host {
namespace {

constexpr const char *kDefaultDriverLibrary = "libdrm_qzgpu.so";

std::string identityPath(const std::string &logical, PathUse) { return logical; }

void realSleep(uint64_t nanoseconds) {
    // 1500000000 ns becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond field of a full
    // second or more.
    timespec left{static_cast<time_t>(nanoseconds / 1000000000u), static_cast<long>(nanoseconds % 1000000000u)};
    timespec rest{};
    qzsdk::CancelDeferral deferral;  // the engine's exported classes run outside the C guard
    // An interrupted sleep goes on with the time that remained.
    while (nanosleep(&left, &rest) != 0 && errno == EINTR) left = rest;
}

uint64_t realNowMs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

constexpr Hooks kBuiltin{identityPath, realSleep, realNowMs};

// Constant-initialised, so an install from another file's static initialiser finds it
// ready; readers take the table without a lock.
constinit std::atomic<const Hooks *> g_hooks{&kBuiltin};

// Acquire pairs with the release in installHooks, so a reader that sees a new table also sees its
// contents.
const Hooks &current() { return *g_hooks.load(std::memory_order_acquire); }

class HookPauses final : public Pauses {
public:
    void pause(uint64_t nanoseconds) const override { sleepNs(nanoseconds); }
    // Without host:: the name would find this member, which would call itself without end.
    uint64_t nowMs() const override { return host::nowMs(); }
};

std::mutex g_libraryMutex;
// Built at first use, so it is ready for other static initialisers; callers hold g_libraryMutex
// while they use the reference.
std::string &libraryName() {
    static std::string name = kDefaultDriverLibrary;
    return name;
}

}  // namespace

void installHooks(const Hooks *hooks) {
    g_hooks.store(hooks != nullptr ? hooks : &kBuiltin, std::memory_order_release);
}

std::string mapPath(const std::string &logical, PathUse use) { return current().mapPath(logical, use); }
void sleepNs(uint64_t nanoseconds) { current().sleepNs(nanoseconds); }
uint64_t nowMs() { return current().nowMs(); }

const Pauses &hookPauses() {
    static const HookPauses pauses;
    return pauses;
}

void setDriverLibrary(std::string name) {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    libraryName() = name.empty() ? std::string(kDefaultDriverLibrary) : std::move(name);
}

std::string driverLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    // The copy is made before the lock is released.
    return libraryName();
}

}  // namespace pfm::host
