#include "sim/misc/pcie_model.h"

#include <algorithm>

namespace qzsim {

namespace {

constexpr uint32_t kPcieOk = 0;
constexpr uint32_t kPcieNotFound = 12;
constexpr size_t kConfigBytes = 272;
constexpr size_t kPcieSlotNameBytes = 56;
constexpr uint32_t kPcieMeasurementBadId = 3;

}  // namespace

PcieModel::PcieModel() : config(kConfigBytes, 0) { capabilities({{kPmCap, 0x01}, {kPcieCap, 0x10}}); }

void PcieModel::identity(uint16_t vendor, uint16_t device, uint16_t subVendor, uint16_t subsystem, uint8_t revision) {
    le::put16(config, 0x00, vendor);
    le::put16(config, 0x02, device);
    config.at(0x08) = revision;
    le::put16(config, 0x2C, subVendor);
    le::put16(config, 0x2E, subsystem);
}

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
    std::weak_ptr<PcieModel> weak = shared_from_this();
    auto on = [&gpu, weak](uint16_t id, uint8_t version, auto fn) {
        gpu.handle(id, version, [weak, fn](Bytes &d) -> uint32_t {
            auto m = weak.lock();
            return m ? fn(*m, d) : kPcieNotFound;
        });
    };
    gpu.offer(6, 1, 1).offer(7, 1, 1).offer(26, 2, 2).offer(27, 2, 2).offer(28, 1, 1).offer(31, 1, 1);
    gpu.offer(35, 1, 1);

    on(6, 1, [](PcieModel &m, Bytes &d) {
        std::copy_n(m.config.begin(), std::min(m.config.size(), d.size()), d.begin());
        return kPcieOk;
    });

    // Local id at 0, peer at 2 (16 bits each), capability at 4, status at 8.
    on(7, 1, [](PcieModel &m, Bytes &d) {
        const auto it = m.p2p.find({le::get16(d, 0), le::get16(d, 2)});
        if (it != m.p2p.end())
            le::put32(d, 8, it->second);
        else if (m.p2pDefault)
            le::put32(d, 8, *m.p2pDefault);
        return kPcieOk;
    });

    // Start: configuration byte at 0; id at 4 and status at 8 out.
    on(26, 2, [](PcieModel &m, Bytes &d) {
        const uint32_t id = m.nextMeasurementId++;
        m.measurements[id] = Measurement{d.at(0), false};
        le::put32(d, 4, id);
        le::put32(d, 8, m.startStatus);
        return kPcieOk;
    });

    // Read: configuration byte at 0, id at 4; counters from 8, status at 92.
    on(27, 2, [](PcieModel &m, Bytes &d) {
        const auto it = m.measurements.find(le::get32(d, 4));
        if (it == m.measurements.end() || it->second.stopped) {
            le::put32(d, 92, kPcieMeasurementBadId);
            return kPcieOk;
        }
        for (size_t i = 0; i < 4; ++i) le::put64(d, 8 + 8 * i, m.masterSlave[i]);
        le::put32(d, 40, m.desValue);
        le::put64(d, 44, m.desCounter);
        for (size_t i = 0; i < 6; ++i) le::put32(d, 52 + 4 * i, m.credits[i]);
        le::put64(d, 76, m.total0);
        le::put64(d, 84, m.total1);
        le::put32(d, 92, m.readStatus);
        return kPcieOk;
    });

    // Stop: id at 0, status at 4.
    on(28, 1, [](PcieModel &m, Bytes &d) {
        const auto it = m.measurements.find(le::get32(d, 0));
        if (it == m.measurements.end() || it->second.stopped) {
            le::put32(d, 4, kPcieMeasurementBadId);
            return kPcieOk;
        }
        it->second.stopped = true;
        le::put32(d, 4, m.stopStatus);
        return kPcieOk;
    });

    // Slot: number at 0, name field from 4.
    on(31, 1, [](PcieModel &m, Bytes &d) {
        le::put32(d, 0, m.slotId);
        std::copy_n(m.slotName.begin(), std::min(m.slotName.size(), kPcieSlotNameBytes), d.begin() + 4);
        return kPcieOk;
    });

    on(35, 1, [](PcieModel &m, Bytes &d) {
        le::put64(d, 0, m.replayCounter);
        return kPcieOk;
    });
}

}  // namespace qzsim
