#include "sim/misc/misc_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzsim {

namespace {

// Driver statuses the model answers.
constexpr uint32_t kMiscOk = 0;
constexpr uint32_t kBadArgument = 1;
constexpr uint32_t kMiscNotFound = 12;

// Data bytes of the device reset's version 1.
constexpr size_t kResetDeviceBytes = 16;

uint32_t floatBits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

uint32_t milli(double degrees) { return static_cast<uint32_t>(std::lround(degrees * 1000.0)); }

}  // namespace

void GpuModel::attach(MiscGpu &gpu) {
    // Handlers hold the model weakly: the model outlives no node it is not in.
    std::weak_ptr<GpuModel> weak = shared_from_this();
    auto on = [&gpu, weak](uint16_t id, uint8_t version, auto fn) {
        gpu.handle(id, version, [weak, fn](Bytes &d) -> uint32_t {
            auto m = weak.lock();
            return m ? fn(*m, d) : kMiscNotFound;
        });
    };

    gpu.offer(2, 2, 3).offer(3, 1, 1).offer(4, 3, 3).offer(29, 1, 1).offer(30, 1, 2).offer(33, 1, 1).offer(34, 1, 1);
    gpu.offer(44, 1, 1).offer(45, 1, 1).offer(46, 1, 1).offer(47, 1, 1).offer(48, 1, 1).offer(49, 1, 1).offer(50, 1, 1);
    gpu.offer(51, 1, 1).offer(53, 1, 1).offer(54, 1, 1).offer(55, 1, 1).offer(56, 1, 1).offer(57, 1, 1);
    gpu.offer(60, 1, 2).offer(63, 1, 2).offer(64, 1, 2).offer(65, 1, 1).offer(66, 1, 1);
    gpu.offer(67, 0, 0).offer(68, 0, 0).offer(69, 0, 0).offer(70, 0, 0).offer(72, 0, 0);

    // GPU status: engine 2 at 12, 3 at 16, 1 at 20; version 3 adds 24.
    for (uint8_t v : {uint8_t{2}, uint8_t{3}}) {
        on(2, v, [v](GpuModel &m, Bytes &d) {
            le::put32(d, 0, m.gpuUtil);
            le::put32(d, 4, m.engineUtil[0]);
            le::put32(d, 8, 0xDEADBEEFu);  // a word the host does not read
            le::put32(d, 12, m.engineUtil[2]);
            le::put32(d, 16, m.engineUtil[3]);
            le::put32(d, 20, m.engineUtil[1]);
            if (v == 3) le::put32(d, 24, m.extraUtil);
            le::put32(d, 40, m.hwrEvents);
            return kMiscOk;
        });
    }

    // Per-process utilisation: phase 0 connects, phase 2 delivers.
    for (uint8_t v : {uint8_t{1}, uint8_t{2}}) {
        on(30, v, [v](GpuModel &m, Bytes &d) {
            const uint32_t phase = le::get32(d, 0);
            if (phase == 0) {
                if (m.procUtilBusyAttempts > 0) {
                    --m.procUtilBusyAttempts;
                    le::put32(d, 32, 0);
                    return m.procUtilBusyStatus;
                }
                le::put32(d, 32, 1);
                return kMiscOk;
            }
            if (phase != 2 || le::get32(d, 32) != 1) return kBadArgument;
            le::put32(d, 36, static_cast<uint32_t>(m.processes.size()));
            const size_t slots = std::min<size_t>(m.processes.size(), 80);
            for (size_t i = 0; i < slots; ++i) {
                const size_t at = 56 + 60 * i;
                le::put32(d, at, m.processes[i].pid);
                for (size_t k = 0; k < (v == 2 ? 7u : 6u); ++k) le::put32(d, at + 4 + 4 * k, m.processes[i].util[k]);
            }
            return kMiscOk;
        });
    }

    // GPU reset: the container flag at 0.
    on(29, 1, [](GpuModel &m, Bytes &d) {
        m.gpuResets.push_back(le::get32(d, 0));
        return kMiscOk;
    });

    // Device reset: 16 data bytes that carry nothing, nothing written back.
    // The GPU comes back with the values it had.
    on(50, 1, [](GpuModel &m, Bytes &d) {
        if (d.size() != kResetDeviceBytes) return kBadArgument;
        ++m.deviceResets;
        return kMiscOk;
    });

    on(44, 1, [](GpuModel &m, Bytes &d) {
        m.hwrCounterResets.push_back(le::get64(d, 0));
        m.hwrEvents = 0;
        return kMiscOk;
    });

    on(51, 1, [](GpuModel &m, Bytes &d) {
        const auto c = m.clock.find(le::get32(d, 0));
        if (c == m.clock.end()) return kBadArgument;
        le::put64(d, 4, c->second);
        return kMiscOk;
    });

    on(53, 1, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, static_cast<uint32_t>(m.fans.size()));
        return kMiscOk;
    });

    // Fan speed: kind at 0, fan at 4.
    on(54, 1, [](GpuModel &m, Bytes &d) {
        const uint32_t kind = le::get32(d, 0);
        const uint32_t fan = le::get32(d, 4);
        if (fan >= m.fans.size() || kind > 1) return kBadArgument;
        le::put32(d, 8, kind == 0 ? m.fans[fan].speed : m.fans[fan].rpm);
        return kMiscOk;
    });

    on(55, 1, [](GpuModel &m, Bytes &d) {
        const auto p = m.power.find(le::get32(d, 0));
        if (p == m.power.end()) return kBadArgument;
        le::put32(d, 4, p->second);
        return kMiscOk;
    });

    on(72, 0, [](GpuModel &m, Bytes &d) {
        const auto p = m.powerLimit.find(le::get32(d, 0));
        if (p == m.powerLimit.end()) return kBadArgument;
        le::put32(d, 4, p->second);
        return kMiscOk;
    });

    // Temperature: LORM whole degrees, WB1/WB2 float thousandths, JD1
    // integer thousandths.
    on(56, 1, [](GpuModel &m, Bytes &d) {
        const auto t = m.temperature.find(le::get32(d, 0));
        if (t == m.temperature.end()) return kBadArgument;
        uint32_t raw = 0;
        if (m.arch == Lorm)
            raw = static_cast<uint32_t>(std::lround(t->second));
        else if (m.arch == Wb1 || m.arch == Wb2)
            raw = floatBits(static_cast<float>(t->second * 1000.0));
        else
            raw = milli(t->second);
        le::put32(d, 4, raw);
        return kMiscOk;
    });

    // Voltage: WB1/WB2 a float, the others an integer.
    on(65, 1, [](GpuModel &m, Bytes &d) {
        const auto v = m.voltage.find(le::get32(d, 0));
        if (v == m.voltage.end()) return kBadArgument;
        const bool wb = m.arch == Wb1 || m.arch == Wb2;
        le::put32(d, 4, wb ? floatBits(static_cast<float>(v->second)) : static_cast<uint32_t>(std::lround(v->second)));
        return kMiscOk;
    });

    // Temperature limits: type 1 first; JD1 in thousandths.
    on(66, 1, [](GpuModel &m, Bytes &d) {
        const bool jd1 = m.arch == Jd1;
        le::put32(d, 8, jd1 ? milli(m.thresholdType1) : static_cast<uint32_t>(m.thresholdType1));
        le::put32(d, 12, jd1 ? milli(m.thresholdType0) : static_cast<uint32_t>(m.thresholdType0));
        return kMiscOk;
    });

    on(67, 0, [](GpuModel &m, Bytes &d) {
        if (m.pstate) le::put32(d, 0, *m.pstate);
        return kMiscOk;
    });
    on(68, 0, [](GpuModel &m, Bytes &d) {
        m.pstate = le::get32(d, 0);
        return kMiscOk;
    });

    on(60, 1, [](GpuModel &m, Bytes &d) {
        d.at(0) = m.capByte;
        d.at(1) = m.capWord;
        d.at(2) = m.reportedUnits ? *m.reportedUnits : static_cast<uint8_t>(m.unitCores.size());
        le::put16(d, 3, m.maxClockMhz);
        return kMiscOk;
    });
    on(60, 2, [](GpuModel &m, Bytes &d) {
        d.at(2) = m.reportedUnits ? *m.reportedUnits : static_cast<uint8_t>(m.unitCores.size());
        le::put16(d, 3, m.maxClockMhz);
        for (size_t i = 0; i < m.unitCores.size() && 5 + i < d.size(); ++i) d.at(5 + i) = m.unitCores[i];
        return kMiscOk;
    });

    on(3, 1, [](GpuModel &m, Bytes &d) {
        for (size_t k = 0; k < 5; ++k) le::put64(d, 8 * k, m.memUsed[k]);
        return kMiscOk;
    });

    // Per-process memory: count at 0, 92-byte entries from 24.
    on(4, 3, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, static_cast<uint32_t>(m.processes.size()));
        const size_t slots = std::min<size_t>(m.processes.size(), 80);
        for (size_t i = 0; i < slots; ++i) {
            const size_t at = 24 + 92 * i;
            le::put32(d, at, m.processes[i].pid);
            for (size_t k = 0; k < 5; ++k) le::put64(d, at + 4 + 8 * k, m.processes[i].mem[k]);
        }
        return kMiscOk;
    });

    on(57, 1, [](GpuModel &m, Bytes &d) {
        le::put64(d, 0, m.memSize);
        d.at(9) = m.memChannels;
        le::put16(d, 14, m.memClockMhz);
        return kMiscOk;
    });

    on(63, 1, [](GpuModel &m, Bytes &d) {
        for (size_t i = 0; i < m.memTemps.size(); ++i)
            for (size_t k = 0; k < 4; ++k) le::put32(d, 20 + 16 * i + 4 * k, m.memTemps[i][k]);
        return kMiscOk;
    });
    on(63, 2, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, m.arch == Jd1 ? m.memTemp * 1000 + 500 : m.memTemp);
        return kMiscOk;
    });

    on(64, 1, [](GpuModel &m, Bytes &d) {
        for (size_t i = 0; i < m.edcEntries.size(); ++i)
            for (size_t j = 0; j < 4; ++j) d.at(20 + 16 * i + 4 + j) = m.edcEntries[i][j];
        return kMiscOk;
    });
    on(64, 2, [](GpuModel &m, Bytes &d) {
        for (size_t j = 0; j < 4; ++j) le::put32(d, 4 * j, m.edcCounters[j]);
        return kMiscOk;
    });

    on(45, 1, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, m.retiredCount0);
        le::put32(d, 4, m.retiredCount1);
        return kMiscOk;
    });

    // Retired pages: cause at 0, count at 4 in and out, entries from 24.
    on(46, 1, [](GpuModel &m, Bytes &d) {
        const size_t slots = std::min<size_t>(m.retired.size(), (d.size() - 24) / 32);
        le::put32(d, 4, static_cast<uint32_t>(m.retired.size()));
        for (size_t i = 0; i < slots; ++i) {
            le::put64(d, 24 + 32 * i, m.retired[i].word0);
            le::put64(d, 24 + 32 * i + 8, m.retired[i].word1);
        }
        return kMiscOk;
    });

    // Pending pages: count at 0 in and out, entries from 20.
    on(47, 1, [](GpuModel &m, Bytes &d) {
        const size_t slots = std::min<size_t>(m.pending.size(), (d.size() - 20) / 36);
        le::put32(d, 0, static_cast<uint32_t>(m.pending.size()));
        for (size_t i = 0; i < slots; ++i) {
            const size_t at = 20 + 36 * i;
            le::put32(d, at, m.pending[i].word0);
            le::put64(d, at + 4, m.pending[i].word1);
            le::put64(d, at + 12, m.pending[i].word2);
        }
        return kMiscOk;
    });

    on(48, 1, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, m.eccMode);
        d.at(4) = m.eccPending;
        return kMiscOk;
    });
    on(49, 1, [](GpuModel &m, Bytes &d) {
        const uint32_t mode = le::get32(d, 0);
        if (mode > 1) return kBadArgument;
        m.eccPending = mode != m.eccMode ? 1 : 0;
        return kMiscOk;
    });

    on(69, 0, [](GpuModel &m, Bytes &d) {
        const auto e = m.eccErrors.find({le::get32(d, 0), le::get32(d, 4), le::get32(d, 8)});
        le::put64(d, 12, e == m.eccErrors.end() ? 0 : e->second);
        return kMiscOk;
    });
    on(70, 0, [](GpuModel &m, Bytes &d) {
        m.eccCleared.push_back(le::get32(d, 0));
        return kMiscOk;
    });

    on(33, 1, [](GpuModel &m, Bytes &d) {
        const auto v = m.vgpus.find(le::get32(d, 0));
        if (v == m.vgpus.end()) return kMiscNotFound;
        le::put32(d, 4, v->second.util);
        return kMiscOk;
    });
    // Virtual-GPU memory: total first, then used.
    on(34, 1, [](GpuModel &m, Bytes &d) {
        const auto v = m.vgpus.find(le::get32(d, 0));
        if (v == m.vgpus.end()) return kMiscNotFound;
        le::put64(d, 4, v->second.total);
        le::put64(d, 12, v->second.used);
        return kMiscOk;
    });
}

}  // namespace qzsim
