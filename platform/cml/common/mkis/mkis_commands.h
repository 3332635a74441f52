// The device commands of the core model's dispatch and what serves each.
#pragma once

#include <cstdint>

namespace qzmp {

enum class CommandServer : uint32_t {
    MISC,          // a misc kernel interface
    MISC_DECODED,  // a misc kernel interface, decoded further by the access point
    CACHED,        // the description read from misc 8 when the device starts
    RENDER,        // a render-node interface
    MDEV_SYSFS,
    PCI_SYSFS,
    EVENT_FILE,
    UNSERVED,  // always "not supported"
};

struct CommandInfo {
    const char *operation;
    const char *command;
    CommandServer server;
    uint32_t intfId;  // for MISC, MISC_DECODED, CACHED and RENDER
    const char *parameter;
    const char *result;
};

inline constexpr unsigned kCommandCount = 96;
extern const CommandInfo kCommandCatalogue[kCommandCount];

}  // namespace qzmp
