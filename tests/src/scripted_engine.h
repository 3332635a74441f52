// A scripted performance-monitor engine for one GPU: the chip, cores, wrapper
// masks and counter places it reports, the result of every dumper operation,
// the dumps of each cell and the samples they parse into.  It records what the
// monitor handed it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "src/perf_monitor.h"

namespace pfmtest {

using Engine = qzml::PfmEngine;

inline std::tuple<uint32_t, uint32_t, uint32_t> cellKey(const Engine::Cell &c) {
    return {c.core, c.wrapper, c.instance};
}

// One parsed sample of one cell as a script gives it: its cycle count and the
// values of the counters it holds.
struct Parsed {
    uint32_t cycles = 0;
    std::map<uint32_t, uint32_t> values;
};

struct Script {
    uint32_t arch = 3;
    uint32_t cores = 1;
    std::map<uint32_t, uint32_t> masks;                     // by core; a core not listed has every wrapper
    std::map<uint32_t, std::vector<Engine::Place>> places;  // by counter id
    std::map<std::string, uint32_t> results;                // by operation name; 0 when not listed
    // Dump lengths of a cell, one per read; a cell without a script (or
    // whose script ran out) gives 256 bytes.  An overrun cell reports one.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::deque<uint32_t>> lengths;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> overruns;
    // What a cell's dump parses into; a cell without one parses into nothing.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<Parsed>> parsed;
    bool parser = true;
    // The engine's own chip parts in place of `places`, `parser` and
    // `parsed`; a cell's dump is then its `bytes` (nothing when none).
    bool realChip = false;
    uint64_t now = 1700000000000;  // the clock, in milliseconds
    // Runs at every dump read, before the read.
    std::function<void()> onDump;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<char>> bytes;

    // Recorded.
    std::vector<std::string> calls;
    std::vector<Engine::CoreConfig> coreConfigs;
    std::vector<Engine::GlobalConfig> globals;
    std::vector<std::pair<uint32_t, uint32_t>> placeQueries;  // (arch, counter id)
    std::vector<std::vector<uint32_t>> parseIds;
    std::vector<uint32_t> sleeps;
};

// Pauses that return at once and a clock that stands still, for a pass over cells made
// outside a monitor.
struct NoPauses final : Engine::Pauses {
    void pause(uint64_t) const override {}
    uint64_t nowMs() const override { return 0; }
};

class ScriptedEngine final : public Engine {
public:
    explicit ScriptedEngine(std::shared_ptr<Script> script) : s_(std::move(script)) {}

    uint32_t init() override { return result("init"); }
    uint32_t archType() override {
        s_->calls.push_back("archType");
        return s_->arch;
    }
    uint32_t getGpuCoreNum(uint32_t *count) override {
        *count = s_->cores;
        return result("getGpuCoreNum");
    }
    uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t *mask) override {
        const auto it = s_->masks.find(core);
        *mask = it == s_->masks.end() ? 0xFFu : it->second;
        return result("gpuCoreGetAvailableWrapperMask");
    }
    uint32_t addPfmCoreConfig(const CoreConfig &config) override {
        s_->coreConfigs.push_back(config);
        return result("addPfmCoreConfig");
    }
    uint32_t getInstanceNumber() override {
        uint32_t n = 0;
        for (const Engine::CoreConfig &core : s_->coreConfigs)
            for (const auto &w : core.wrappers) n += static_cast<uint32_t>(w.instances.size());
        return n;
    }
    uint32_t setPfmGlobalConfig(const GlobalConfig &config) override {
        s_->globals.push_back(config);
        return result("setPfmGlobalConfig");
    }
    uint32_t startPfm() override { return result("startPfm"); }
    uint32_t stopPfm() override { return result("stopPfm"); }
    uint32_t clearPfmConfig() override {
        const uint32_t r = result("clearPfmConfig");
        if (r == 0) s_->coreConfigs.clear();
        return r;
    }
    std::vector<Cell> getAllInstanceCells() override {
        std::vector<Cell> cells;
        for (const auto &[core, wrappers] : s_->coreConfigs)
            for (const auto &w : wrappers)
                for (const auto &i : w.instances) cells.push_back({core, w.wrapperId, i.instanceId, i.group});
        return cells;
    }
    uint32_t dumpInstance(const Cell &cell, char *out, uint32_t length, bool *full, bool *overrun,
                          const Pauses &) override {
        *full = false;
        if (s_->onDump) s_->onDump();
        if (s_->overruns.count(cellKey(cell)) != 0) {
            *overrun = true;
            return 0;
        }
        if (s_->realChip) {
            const auto it = s_->bytes.find(cellKey(cell));
            if (it == s_->bytes.end()) return 0;
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(it->second.size()), length);
            std::copy(it->second.begin(), it->second.begin() + n, out);
            return n;
        }
        auto &queue = s_->lengths[cellKey(cell)];
        if (queue.empty()) return std::min<uint32_t>(256, length);
        const uint32_t n = queue.front();
        queue.pop_front();
        return n;
    }
    std::vector<Place> counterPlaces(uint32_t arch, uint32_t counterId) override {
        s_->placeQueries.emplace_back(arch, counterId);
        if (s_->realChip) return Engine::counterPlaces(arch, counterId);
        return s_->places[counterId];
    }
    bool makeParser(uint32_t arch) override { return s_->realChip ? Engine::makeParser(arch) : s_->parser; }
    // A scripted sample in the engine's flat form: the value of each id asked
    // for (0 when the sample holds none), then the cycles.
    bool parse(const Cell &cell, const char *data, uint32_t length, const std::vector<uint32_t> &ids,
               std::vector<uint32_t> *values) override {
        s_->parseIds.push_back(ids);
        if (s_->realChip) return Engine::parse(cell, data, length, ids, values);
        const auto it = s_->parsed.find(cellKey(cell));
        if (it == s_->parsed.end()) return false;
        for (const Parsed &p : it->second) {
            for (uint32_t id : ids) {
                const auto v = p.values.find(id);
                values->push_back(v == p.values.end() ? 0 : v->second);
            }
            values->push_back(p.cycles);
        }
        return true;
    }
    void sleepMicroseconds(uint32_t microseconds, const Pauses &) override { s_->sleeps.push_back(microseconds); }
    uint64_t nowMs(const Pauses &) override { return s_->now; }

private:
    uint32_t result(const std::string &op) {
        s_->calls.push_back(op);
        const auto it = s_->results.find(op);
        return it == s_->results.end() ? 0 : it->second;
    }

    std::shared_ptr<Script> s_;
};

}  // namespace pfmtest
