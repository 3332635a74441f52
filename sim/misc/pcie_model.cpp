/*
 * Keeps a PCI configuration space image and answers the PCIe command frames from it and from the
 * model's other fields. identity(), capabilities() and link() edit the image in place, and the
 * configuration query copies it out, so later edits show in the next reply. The three measurement
 * handlers share one map: a start adds an id, a read needs it running, and a stop marks it stopped
 * but keeps its entry.
 */
#include "sim/misc/pcie_model.h"

#include <algorithm>

#include "sim/misc/command_codes.h"
#include "sim/misc/model_handlers.h"

namespace qzsim {

namespace {

constexpr size_t kConfigBytes = 272;
constexpr size_t kSlotNameBytes = 56;

}  // namespace

PcieModel::PcieModel() : config(kConfigBytes, 0) { capabilities({{kPmCap, 0x01}, {kPcieCap, 0x10}}); }

void PcieModel::identity(uint16_t vendor, uint16_t device, uint16_t subVendor, uint16_t subsystem, uint8_t revision) {
    le::put16(config, 0x00, vendor);
    le::put16(config, 0x02, device);
    config.at(0x08) = revision;
    le::put16(config, 0x2C, subVendor);
    le::put16(config, 0x2E, subsystem);
}

// Each capability starts with its id byte, then the position of the next one, 0 at the end. The
// default list writes 0x40 at 0x34, then 01 60 at 0x40 and 10 00 at 0x60.
void PcieModel::capabilities(const std::vector<std::pair<uint8_t, uint8_t>> &chain) {
    config.at(0x34) = chain.empty() ? 0 : chain.front().first;
    for (size_t i = 0; i < chain.size(); ++i) {
        const uint8_t at = chain[i].first;
        config.at(at) = chain[i].second;
        config.at(at + 1u) = i + 1 < chain.size() ? chain[i + 1].first : 0;
    }
}

void PcieModel::link(uint32_t linkCap, uint16_t linkStatus, size_t at) {
    le::put32(config, at + 0x0C, linkCap);
    le::put16(config, at + 0x12, linkStatus);
}

void PcieModel::attach(MiscGpu &gpu) {
    const ModelHandlers<PcieModel> on(gpu, shared_from_this());

    on.offerAndAnswer(intf::kPciConfig, 1, [](PcieModel &m, Bytes &d) {
        std::copy_n(m.config.begin(), std::min(m.config.size(), d.size()), d.begin());
        return status::kOk;
    });

    // Local id at 0, peer at 2 (16 bits each), capability at 4, status at 8.
    on.offerAndAnswer(intf::kP2pStatus, 1, [](PcieModel &m, Bytes &d) {
        // The key is ordered: a pair listed as (1, 2) does not answer a request for (2, 1).
        const auto it = m.p2p.find({le::get16(d, 0), le::get16(d, 2)});
        if (it != m.p2p.end())
            le::put32(d, 8, it->second);
        else if (m.p2pDefault)
            le::put32(d, 8, *m.p2pDefault);
        return status::kOk;
    });

    // Start: configuration byte at 0; id at 4 and status at 8 out.
    on.offerAndAnswer(intf::kStartPcieMeasurement, 2, [](PcieModel &m, Bytes &d) {
        return startMeasurement(m.measurements, m.nextMeasurementId, Measurement{d.at(0), false}, m.startStatus, d);
    });

    // Read: configuration byte at 0, id at 4; counters from 8, status at 92.
    on.offerAndAnswer(intf::kReadPcieMeasurement, 2, [](PcieModel &m, Bytes &d) {
        // A stopped id counts as unknown here. The driver status stays kOk; the failure travels
        // only in the word at 92, and the counters stay as sent.
        if (!runningMeasurement(m.measurements, le::get32(d, 4))) {
            le::put32(d, 92, status::kMeasurementBadId);
            return status::kOk;
        }
        for (size_t i = 0; i < 4; ++i) le::put64(d, 8 + 8 * i, m.masterSlave[i]);
        le::put32(d, 40, m.desValue);
        le::put64(d, 44, m.desCounter);
        for (size_t i = 0; i < 6; ++i) le::put32(d, 52 + 4 * i, m.credits[i]);
        le::put64(d, 76, m.total0);
        le::put64(d, 84, m.total1);
        le::put32(d, 92, m.readStatus);
        return status::kOk;
    });

    // Stop: id at 0, status at 4.
    on.offerAndAnswer(intf::kStopPcieMeasurement, 1, [](PcieModel &m, Bytes &d) {
        // A second stop of the same id finds nothing running and gets the bad-id status.
        return stopMeasurement(runningMeasurement(m.measurements, le::get32(d, 0)), m.stopStatus, d, 4);
    });

    // Slot: number at 0, name field from 4.
    on.offerAndAnswer(intf::kPcieSlot, 1, [](PcieModel &m, Bytes &d) {
        le::put32(d, 0, m.slotId);
        std::copy_n(m.slotName.begin(), std::min(m.slotName.size(), kSlotNameBytes), d.begin() + 4);
        return status::kOk;
    });

    on.offerAndAnswer(intf::kPcieReplayCounter, 1, [](PcieModel &m, Bytes &d) {
        le::put64(d, 0, m.replayCounter);
        return status::kOk;
    });
}

}  // namespace qzsim
