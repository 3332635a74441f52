#include "sim/misc/link_model.h"

#include <algorithm>

namespace qzsim {

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalid = 1;
constexpr uint32_t kNotFound = 12;
constexpr uint32_t kMeasurementBadId = 3;
constexpr size_t kSlots = 16;
constexpr size_t kListFirst = 22;
constexpr size_t kLayoutBytes = 24;
constexpr size_t kPathBytes = 52;

}  // namespace

void LinkModel::attach(MiscGpu &gpu) {
    std::weak_ptr<LinkModel> weak = shared_from_this();
    auto on = [&gpu, weak](uint16_t id, uint8_t version, auto fn) {
        gpu.offer(id, version, version);
        gpu.handle(id, version, [weak, fn](Bytes &d) -> uint32_t {
            auto m = weak.lock();
            return m ? fn(*m, d) : kNotFound;
        });
    };
    // The link named by the u32 at offset 0, or null.
    auto linkAt = [](LinkModel &m, const Bytes &d) -> Link * {
        const uint32_t n = le::get32(d, 0);
        return n < m.links.size() ? &m.links[n] : nullptr;
    };

    on(17, 2, [](LinkModel &m, Bytes &d) {
        le::put32(d, 0, m.version);
        le::put32(d, 4, m.bandWidth);
        le::put32(d, 8, m.linkNum ? *m.linkNum : static_cast<uint32_t>(m.links.size()));
        return kOk;
    });
    on(18, 2, [linkAt](LinkModel &m, Bytes &d) {
        Link *l = linkAt(m, d);
        const uint32_t cap = le::get32(d, 4);
        if (!l || cap >= l->capStatus.size()) return kInvalid;
        le::put32(d, 8, l->capStatus[cap]);
        return kOk;
    });
    on(19, 2, [linkAt](LinkModel &m, Bytes &d) {
        Link *l = linkAt(m, d);
        if (!l) return kInvalid;
        le::put32(d, 4, l->state);
        return kOk;
    });
    on(20, 3, [linkAt](LinkModel &m, Bytes &d) {
        Link *l = linkAt(m, d);
        const uint32_t type = le::get32(d, 4);
        if (!l || type >= l->errors.size()) return kInvalid;
        le::put64(d, 8, l->errors[type]);
        return kOk;
    });
    on(21, 2, [linkAt](LinkModel &m, Bytes &d) {
        Link *l = linkAt(m, d);
        if (!l) return kInvalid;
        l->errors.fill(0);
        m.resets.push_back(le::get32(d, 0));
        return kOk;
    });
    on(22, 2, [](LinkModel &m, Bytes &d) {
        const auto it = m.layouts.find(le::get16(d, 0));
        if (it == m.layouts.end()) return kOk;  // count 0
        le::put32(d, 2, static_cast<uint32_t>(it->second.size()));
        for (size_t i = 0; i < std::min(it->second.size(), kSlots); ++i) {
            le::put32(d, kListFirst + kLayoutBytes * i, it->second[i].first);
            le::put32(d, kListFirst + kLayoutBytes * i + 4, it->second[i].second);
        }
        return kOk;
    });
    on(23, 2, [linkAt](LinkModel &m, Bytes &d) {
        Link *l = linkAt(m, d);
        if (!l) return kInvalid;
        le::put64(d, 4, l->far.sbdf);
        le::put32(d, 12, l->far.kind);
        le::put16(d, 16, l->far.id);
        return kOk;
    });
    on(24, 2, [](LinkModel &m, Bytes &d) {
        const auto it = m.paths.find(le::get16(d, 0));
        if (it == m.paths.end()) return kOk;
        le::put32(d, 2, static_cast<uint32_t>(it->second.size()));
        for (size_t i = 0; i < std::min(it->second.size(), kSlots); ++i) {
            const auto &hops = it->second[i];
            const size_t at = kListFirst + kPathBytes * i;
            le::put32(d, at, static_cast<uint32_t>(hops.size()));
            for (size_t k = 0; k < std::min(hops.size(), kSlots); ++k) le::put16(d, at + 20 + 2 * k, hops[k]);
        }
        return kOk;
    });
    on(36, 1, [](LinkModel &m, Bytes &d) {
        const uint32_t id = m.nextMeasurementId++;
        m.measurements[id] = Measurement{le::get32(d, 0), false};
        le::put32(d, 4, id);
        le::put32(d, 8, m.startStatus);
        return kOk;
    });
    on(37, 1, [](LinkModel &m, Bytes &d) {
        const auto it = m.measurements.find(le::get32(d, 4));
        if (it == m.measurements.end() || it->second.stopped || it->second.link != le::get32(d, 0)) {
            le::put32(d, 40, kMeasurementBadId);
            return kOk;
        }
        for (size_t i = 0; i < 4; ++i) le::put64(d, 8 + 8 * i, m.counters[i]);
        le::put32(d, 40, m.readStatus);
        return kOk;
    });
    on(38, 1, [](LinkModel &m, Bytes &d) {
        const auto it = m.measurements.find(le::get32(d, 4));
        if (it == m.measurements.end() || it->second.stopped || it->second.link != le::get32(d, 0)) {
            le::put32(d, 8, kMeasurementBadId);
            return kOk;
        }
        it->second.stopped = true;
        le::put32(d, 8, m.stopStatus);
        return kOk;
    });
    // One status word per link from offset 20, whatever the request word asks.
    on(39, 1, [](LinkModel &m, Bytes &d) {
        for (size_t i = 0; i < std::min(m.links.size(), kSlots); ++i) le::put32(d, 20 + 4 * i, m.links[i].serdes);
        return kOk;
    });
}

}  // namespace qzsim
