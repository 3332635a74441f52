// The PCIe side of one simulated GPU's driver: the configuration space it
// returns, peer-to-peer answers, bandwidth measurements, the slot and the
// replay counter, answered in protocol-1 command frames.
//
//   auto pcie = std::make_shared<qzsim::PcieModel>();
//   pcie->identity(QZ_PCI_VENDOR_ID, 0x0301, QZ_PCI_VENDOR_ID, 0x0042, 0x01);
//   pcie->link(0x104, 0x1083);                  // x16 gen 4 capable, x8 gen 3 now
//   pcie->slotId = 3;
//   pcie->attach(kernel->gpu(0));               // offers and answers its ids
//
// Frames are decoded and encoded here from their byte layouts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/misc/misc_node.h"

namespace qzsim {

class PcieModel : public std::enable_shared_from_this<PcieModel> {
public:
    // The 272 bytes the configuration query returns: the 256-byte standard
    // space and 16 bytes behind it.  Starts with a power-management
    // capability at 0x40 that leads to the PCI Express capability at 0x60.
    Bytes config;
    static constexpr uint8_t kPmCap = 0x40;
    static constexpr uint8_t kPcieCap = 0x60;

    PcieModel();
    void identity(uint16_t vendor, uint16_t device, uint16_t subVendor, uint16_t subsystem, uint8_t revision);
    // Capability list: (position, id) in list order, the pointer at 0x34 to
    // the first; an empty list leaves the pointer 0.
    void capabilities(const std::vector<std::pair<uint8_t, uint8_t>> &chain);
    // Link Capabilities and Link Status of the PCI Express capability at `at`.
    void link(uint32_t linkCap, uint16_t linkStatus, size_t at = kPcieCap);

    // Peer-to-peer status by (low 16 bits of the local id, of the peer id);
    // a pair not listed answers `p2pDefault`; empty: the word is left as sent.
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> p2p;
    std::optional<uint32_t> p2pDefault = 0;

    // Bandwidth measurements: what each start, read and stop saw.
    struct Measurement {
        uint8_t config = 0;  // configuration byte of the start
        bool stopped = false;
    };
    std::map<uint32_t, Measurement> measurements;
    uint32_t nextMeasurementId = 7;
    // Measurement statuses to answer; a read or stop of an unknown id answers 3.
    uint32_t startStatus = 0, readStatus = 0, stopStatus = 0;
    std::array<uint64_t, 4> masterSlave{};
    uint32_t desValue = 0;
    uint64_t desCounter = 0;
    std::array<uint32_t, 6> credits{};
    uint64_t total0 = 0, total1 = 0;

    // Slot: number and the raw name field (56 bytes at most, zero-padded).
    uint32_t slotId = 0;
    std::string slotName;

    uint64_t replayCounter = 0;

    // Lists interfaces 6, 7, 26, 27, 28, 31 and 35 and answers them.
    void attach(MiscGpu &gpu);
};

}  // namespace qzsim
