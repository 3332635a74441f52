#include "src/pfm/platform/pfm_host.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

namespace pfm::host {
namespace {

void realSleep(uint64_t nanoseconds) {
    timespec left{static_cast<time_t>(nanoseconds / 1000000000u),
                  static_cast<long>(nanoseconds % 1000000000u)};
    timespec rest{};
    // An interrupted sleep goes on with the time that remained.
    while (nanosleep(&left, &rest) != 0 && errno == EINTR) left = rest;
}

uint64_t realNowMs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Hooks &current() {
    static Hooks hooks = defaultHooks();
    return hooks;
}

}  // namespace

Hooks defaultHooks() {
    Hooks h;
    h.mapPath = [](const std::string &p) { return p; };
    h.sleepNs = realSleep;
    h.nowMs = realNowMs;
    h.driverLibrary = "libdrm_qzgpu.so";
    return h;
}

void setHooks(Hooks hooks) {
    Hooks d = defaultHooks();
    if (!hooks.mapPath) hooks.mapPath = std::move(d.mapPath);
    if (!hooks.sleepNs) hooks.sleepNs = std::move(d.sleepNs);
    if (!hooks.nowMs) hooks.nowMs = std::move(d.nowMs);
    if (hooks.driverLibrary.empty()) hooks.driverLibrary = std::move(d.driverLibrary);
    current() = std::move(hooks);
}

void resetHooks() { current() = defaultHooks(); }

std::string mapPath(const std::string &logical) { return current().mapPath(logical); }
void sleepNs(uint64_t nanoseconds) { current().sleepNs(nanoseconds); }
uint64_t nowMs() { return current().nowMs(); }
std::string driverLibrary() { return current().driverLibrary; }

}  // namespace pfm::host
