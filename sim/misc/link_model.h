// The device-to-device links of one simulated GPU's driver: the link
// link capabilities, each link's state, capability status, error counters, far
// device and SerDes status, the layouts and shortest paths towards peers, and
// bandwidth measurements, answered in protocol-1 command frames.
//
//   auto links = std::make_shared<qzsim::LinkModel>();
//   links->links.resize(4);                        // four links, all up
//   links->links[1].state = 0;                     // link 1 is down
//   links->links[0].far = {sbdf, 2, 1};            // link 0 reaches misc node 1
//   links->layouts[1] = {{0, 2}, {3, 1}};          // towards peer id 1
//   links->attach(kernel->gpu(0));                 // offers and answers its ids
//
// Frames are decoded and encoded here from their byte layouts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim/misc/misc_node.h"

namespace qzsim {

class LinkModel : public std::enable_shared_from_this<LinkModel> {
public:
    // The link capabilities; `linkNum` empty: the number of links below.
    uint32_t version = 2;
    uint32_t bandWidth = 50;
    std::optional<uint32_t> linkNum;

    struct Far {
        uint64_t sbdf = 0;
        uint32_t kind = 0;
        uint16_t id = 0;
    };
    struct Link {
        uint32_t state = 1;                   // 0 down, 1 up
        std::array<uint32_t, 2> capStatus{};  // by capability
        std::array<uint64_t, 6> errors{};     // by counter type
        Far far;
        uint32_t serdes = 0;  // the link's status word
    };
    // A link number past the list answers status 1 (invalid argument).
    std::vector<Link> links;
    std::vector<uint32_t> resets;  // links whose error counters were reset

    // By 16-bit peer id: (local, remote) link pairs, and paths of hop ids.
    // The reply carries the whole count but has room for 16 of each.
    std::map<uint16_t, std::vector<std::pair<uint32_t, uint32_t>>> layouts;
    std::map<uint16_t, std::vector<std::vector<uint16_t>>> paths;

    // Bandwidth measurements by id; a read or stop of an unknown or stopped
    // id answers measurement status 3.
    struct Measurement {
        uint32_t link = 0;
        bool stopped = false;
    };
    std::map<uint32_t, Measurement> measurements;
    uint32_t nextMeasurementId = 7;
    uint32_t startStatus = 0, readStatus = 0, stopStatus = 0;
    std::array<uint64_t, 4> counters{};

    // Lists interfaces 17 to 24 and 36 to 39 and answers them.
    void attach(MiscGpu &gpu);
};

}  // namespace qzsim
