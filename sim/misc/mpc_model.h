// The partitioning side of one simulated GPU's driver: the profiles and
// configurations an MPC parent offers, the configuration in force, its
// instances, and what an instance knows of its parent and its profile,
// answered in protocol-1 command frames.
//
//   auto mpc = std::make_shared<qzsim::MpcModel>();
//   mpc->profiles = {{.id = 1, .name = "1c.4g", .cores = 1, .memoryBytes = 4ull << 30}};
//   mpc->configurations = {{.id = 3, .name = "2x1c", .profileIds = {1, 1}}};
//   mpc->attach(kernel->gpu(0));                // offers and answers ids 9 to 16
//
// Frames are decoded and encoded here from their byte layouts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/misc/misc_node.h"

namespace qzsim {

class MpcModel : public std::enable_shared_from_this<MpcModel> {
public:
    struct Profile {
        uint16_t id = 0;
        std::string name{};  // raw bytes of the 32-byte name field
        uint16_t cores = 0;
        uint64_t memoryBytes = 0;
    };
    struct Configuration {
        uint16_t id = 0;
        std::string name{};                  // raw bytes of the 32-byte name field
        std::vector<uint16_t> profileIds{};  // at most 32 are written
        std::optional<uint32_t> count{};     // the count word; empty: the number of ids
    };

    // An MPC parent's lists; the count words, when not the sizes (at most 32
    // entries are written).
    std::vector<Profile> profiles;
    std::optional<uint32_t> profileCount;
    std::vector<Configuration> configurations;
    std::optional<uint32_t> configurationCount;
    // The configuration in force: its entry is answered, or only the id when
    // no listed configuration has it.
    uint16_t current = 0;
    // The instance list.
    uint16_t listHead = 0;
    std::vector<uint16_t> instances;

    // An MPC instance: its parent's internal id and its profile.
    uint16_t parentId = 0;
    Profile profile;

    // What the setters received, in order: the 16-bit configuration ids and
    // the mode bytes; driver statuses to answer them with.
    std::vector<uint16_t> configured;
    std::vector<uint8_t> switched;
    uint32_t configureStatus = 0, switchStatus = 0;
    // Called after an accepted setter, e.g. to change the node's tree.
    std::function<void(uint16_t)> onConfigure;
    std::function<void(uint8_t)> onSwitch;

    void attach(MiscGpu &gpu);
};

}  // namespace qzsim
