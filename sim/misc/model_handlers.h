// How a model behind the simulated misc node answers its interfaces: each
// handler holds the model weakly and answers kNotFound once the model is gone,
// so a model outlives no node it is not in.
//
//   const ModelHandlers<LinkModel> on(gpu, shared_from_this());
//   on.offerAndAnswer(intf::kLinkState, 2, [](LinkModel &m, Bytes &d) { ...; return status::kOk; });
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "sim/misc/command_codes.h"
#include "sim/misc/misc_node.h"

namespace qzsim {

template <typename Model>
class ModelHandlers {
public:
    ModelHandlers(MiscGpu &gpu, std::weak_ptr<Model> model) : gpu_(gpu), model_(std::move(model)) {}

    // Lists `id` with versions min..max.
    void offer(uint16_t id, uint8_t minVersion, uint8_t maxVersion) const { gpu_.offer(id, minVersion, maxVersion); }

    // Answers command frames of (id, version) with fn(model, data).
    template <typename Fn>
    void answer(uint16_t id, uint8_t version, Fn fn) const {
        gpu_.handle(id, version, [model = model_, fn](Bytes &d) -> uint32_t {
            auto m = model.lock();
            return m ? fn(*m, d) : status::kNotFound;
        });
    }

    // Lists `id` with `version` alone and answers it.
    template <typename Fn>
    void offerAndAnswer(uint16_t id, uint8_t version, Fn fn) const {
        gpu_.offer(id, version, version);
        answer(id, version, fn);
    }

private:
    MiscGpu &gpu_;
    std::weak_ptr<Model> model_;
};

// Bandwidth measurements of a model, by id.  A start takes the next id, writes
// it at 4 and the start status at 8.
template <typename Measurement>
uint32_t startMeasurement(std::map<uint32_t, Measurement> &measurements, uint32_t &nextId, Measurement started,
                          uint32_t startStatus, Bytes &d) {
    const uint32_t id = nextId++;
    measurements[id] = started;
    le::put32(d, 4, id);
    le::put32(d, 8, startStatus);
    return status::kOk;
}

// The measurement of the id that is still running, or null.
template <typename Measurement>
Measurement *runningMeasurement(std::map<uint32_t, Measurement> &measurements, uint32_t id) {
    const auto it = measurements.find(id);
    return it == measurements.end() || it->second.stopped ? nullptr : &it->second;
}

// Stops the running measurement and writes the stop status at `statusAt`;
// without one, the bad-id status.
template <typename Measurement>
uint32_t stopMeasurement(Measurement *running, uint32_t stopStatus, Bytes &d, size_t statusAt) {
    if (running) running->stopped = true;
    le::put32(d, statusAt, running ? stopStatus : status::kMeasurementBadId);
    return status::kOk;
}

}  // namespace qzsim
