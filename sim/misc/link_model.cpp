/*
 * Registers handlers that answer a GPU's link commands from a LinkModel and write each reply into
 * the frame's data bytes. attach is the entry point: it hands lambdas to ModelHandlers, and they
 * work on the model and the data. Queries about one link go through answerForLink, which checks
 * the link number first; peer queries look up layouts or paths by a 16-bit id. Measurements need a
 * start before a read or stop, and both of these find theirs through runningOnLink.
 */
#include "sim/misc/link_model.h"

#include <algorithm>

#include "sim/misc/command_codes.h"
#include "sim/misc/model_handlers.h"

namespace qzsim {

namespace {

constexpr size_t kSlots = 16;
constexpr size_t kListFirst = 22;
constexpr size_t kLayoutBytes = 24;
// A path entry is a 4-byte hop count, then hops from byte 20 on: 20 + 16 * 2 = 52 bytes.
constexpr size_t kPathBytes = 52;

// Answers (id, version) with fn(model, link, data) for the link named by the
// u32 at offset 0; a link number past the list is an invalid argument.
template <typename Fn>
void answerForLink(const ModelHandlers<LinkModel> &on, uint16_t id, uint8_t version, Fn fn) {
    on.offerAndAnswer(id, version, [fn](LinkModel &m, Bytes &d) {
        const uint32_t n = le::get32(d, 0);
        return n < m.links.size() ? fn(m, m.links[n], d) : status::kInvalidArgument;
    });
}

// The entry of a link's `values` indexed by the u32 at offset 4, written at 8
// by `put`; an index past them is an invalid argument.
template <typename Values, typename Put>
uint32_t putIndexed(const Values &values, Bytes &d, Put put) {
    const uint32_t index = le::get32(d, 4);
    // capStatus has two values and errors six, so error index 5 is answered and 6 is refused with
    // nothing written.
    if (index >= values.size()) return status::kInvalidArgument;
    put(d, 8, values[index]);
    return status::kOk;
}

// The measurement named by the id at offset 4 that still runs on the link at 0, or null.
LinkModel::Measurement *runningOnLink(LinkModel &m, const Bytes &d) {
    LinkModel::Measurement *r = runningMeasurement(m.measurements, le::get32(d, 4));
    // A running id of another link gives null too, so a frame must name the link the measurement
    // was started for.
    return r && r->link == le::get32(d, 0) ? r : nullptr;
}

}  // namespace

void LinkModel::attach(MiscGpu &gpu) {
    // shared_from_this needs the model to be owned by a shared_ptr already; a model on the stack
    // would throw std::bad_weak_ptr.
    const ModelHandlers<LinkModel> on(gpu, shared_from_this());

    on.offerAndAnswer(intf::kLinkSpec, 2, [](LinkModel &m, Bytes &d) {
        le::put32(d, 0, m.version);
        le::put32(d, 4, m.bandWidth);
        le::put32(d, 8, m.linkNum ? *m.linkNum : static_cast<uint32_t>(m.links.size()));
        return status::kOk;
    });
    answerForLink(on, intf::kLinkCapStatus, 2,
                  [](LinkModel &, Link &l, Bytes &d) { return putIndexed(l.capStatus, d, le::put32); });
    answerForLink(on, intf::kLinkState, 2, [](LinkModel &, Link &l, Bytes &d) {
        le::put32(d, 4, l.state);
        return status::kOk;
    });
    answerForLink(on, intf::kLinkErrorCounter, 3,
                  [](LinkModel &, Link &l, Bytes &d) { return putIndexed(l.errors, d, le::put64); });
    answerForLink(on, intf::kResetLinkErrorCounters, 2, [](LinkModel &m, Link &l, Bytes &d) {
        l.errors.fill(0);
        m.resets.push_back(le::get32(d, 0));
        return status::kOk;
    });
    on.offerAndAnswer(intf::kLinkLayouts, 2, [](LinkModel &m, Bytes &d) {
        const auto it = m.layouts.find(le::get16(d, 0));
        if (it == m.layouts.end()) return status::kOk;  // count 0
        le::put32(d, 2, static_cast<uint32_t>(it->second.size()));
        // 20 pairs give a count of 20 but fill entries 0 to 15; entry 1 starts at 22 + 24 = 46.
        for (size_t i = 0; i < std::min(it->second.size(), kSlots); ++i) {
            le::put32(d, kListFirst + kLayoutBytes * i, it->second[i].first);
            le::put32(d, kListFirst + kLayoutBytes * i + 4, it->second[i].second);
        }
        return status::kOk;
    });
    answerForLink(on, intf::kLinkRemoteDevice, 2, [](LinkModel &, Link &l, Bytes &d) {
        le::put64(d, 4, l.far.sbdf);
        le::put32(d, 12, l.far.kind);
        le::put16(d, 16, l.far.id);
        return status::kOk;
    });
    on.offerAndAnswer(intf::kLinkShortestPaths, 2, [](LinkModel &m, Bytes &d) {
        const auto it = m.paths.find(le::get16(d, 0));
        if (it == m.paths.end()) return status::kOk;
        le::put32(d, 2, static_cast<uint32_t>(it->second.size()));
        for (size_t i = 0; i < std::min(it->second.size(), kSlots); ++i) {
            const auto &hops = it->second[i];
            const size_t at = kListFirst + kPathBytes * i;
            le::put32(d, at, static_cast<uint32_t>(hops.size()));
            // Hops past 16 would run into the next path's entry, while the count above still gives
            // them all.
            for (size_t k = 0; k < std::min(hops.size(), kSlots); ++k) le::put16(d, at + 20 + 2 * k, hops[k]);
        }
        return status::kOk;
    });
    on.offerAndAnswer(intf::kStartLinkMeasurement, 1, [](LinkModel &m, Bytes &d) {
        return startMeasurement(m.measurements, m.nextMeasurementId, Measurement{le::get32(d, 0), false}, m.startStatus,
                                d);
    });
    on.offerAndAnswer(intf::kReadLinkMeasurement, 1, [](LinkModel &m, Bytes &d) {
        if (!runningOnLink(m, d)) {
            // The bad id goes into the reply's data while the frame's status stays kOk, so a host
            // has to look at both.
            le::put32(d, 40, status::kMeasurementBadId);
            return status::kOk;
        }
        for (size_t i = 0; i < 4; ++i) le::put64(d, 8 + 8 * i, m.counters[i]);
        le::put32(d, 40, m.readStatus);
        return status::kOk;
    });
    on.offerAndAnswer(intf::kStopLinkMeasurement, 1,
                      [](LinkModel &m, Bytes &d) { return stopMeasurement(runningOnLink(m, d), m.stopStatus, d, 8); });
    // One status word per link from offset 20, whatever the request word asks.
    on.offerAndAnswer(intf::kLinkSerdesStatus, 1, [](LinkModel &m, Bytes &d) {
        for (size_t i = 0; i < std::min(m.links.size(), kSlots); ++i) le::put32(d, 20 + 4 * i, m.links[i].serdes);
        return status::kOk;
    });
}

}  // namespace qzsim
