/*
 * Answers one GPU's status, clock, thermal, memory, ECC and virtual-GPU commands out of a
 * GpuModel's fields. attach calls the answer functions, which list their interfaces and register a
 * handler per version; a handler reads its keys from the data bytes, writes the reply over the
 * same bytes and returns a driver status. Bytes a handler does not write go back as the host sent
 * them. Set, reset and clear commands leave a trace in the model, which later queries or a test
 * can read. The model's arch decides how temperatures and voltages are encoded.
 */
#include "sim/misc/misc_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "sim/misc/command_codes.h"
#include "sim/misc/model_handlers.h"

namespace qzsim {

namespace {

using GpuHandlers = ModelHandlers<GpuModel>;

// Data bytes of the device reset's version 1.
constexpr size_t kResetDeviceBytes = 16;
// Process entries a per-process reply has room for.
constexpr size_t kProcessSlots = 80;

// Copies the bits rather than converting the value: 1.0f becomes 0x3F800000, where a cast would
// give 1.
uint32_t floatBits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// 45.5 gives 45500. A negative reading keeps its two's complement bits: -1.0 gives 0xFFFFFC18.
uint32_t milli(double degrees) { return static_cast<uint32_t>(std::lround(degrees * 1000.0)); }

bool floatReadings(GpuModel::Arch arch) { return arch == GpuModel::Wb1 || arch == GpuModel::Wb2; }

// A reading keyed by the u32 at offset 0, written at 4 by `put` as `encode`
// makes it; a key without a reading is an invalid argument.
template <typename T, typename Put, typename Encode = std::identity>
uint32_t putReading(const std::map<uint32_t, T> &readings, Bytes &d, Put put, Encode encode = {}) {
    const auto r = readings.find(le::get32(d, 0));
    // Sensors and domains need no dense numbering, since the key is looked up; a missing one
    // leaves the data as sent.
    if (r == readings.end()) return status::kInvalidArgument;
    put(d, 4, encode(r->second));
    return status::kOk;
}

// The reported unit count: the count byte when set, else the number of units.
uint8_t unitCount(const GpuModel &m) {
    // A set count of 0 is still used, so the reply can report no units while unitCores has some.
    return m.reportedUnits ? *m.reportedUnits : static_cast<uint8_t>(m.unitCores.size());
}

void answerStatus(const GpuHandlers &on) {
    // GPU status: engine 2 at 12, 3 at 16, 1 at 20; version 3 adds 24.
    on.offer(intf::kGpuStatus, 2, 3);
    for (uint8_t v : {uint8_t{2}, uint8_t{3}}) {
        on.answer(intf::kGpuStatus, v, [v](GpuModel &m, Bytes &d) {
            le::put32(d, 0, m.gpuUtil);
            le::put32(d, 4, m.engineUtil[0]);
            le::put32(d, 8, 0xDEADBEEFu);  // a word the host does not read
            le::put32(d, 12, m.engineUtil[2]);
            le::put32(d, 16, m.engineUtil[3]);
            le::put32(d, 20, m.engineUtil[1]);
            // Version 2 leaves the word at 24 as the host sent it.
            if (v == 3) le::put32(d, 24, m.extraUtil);
            le::put32(d, 40, m.hwrEvents);
            return status::kOk;
        });
    }
}

void answerProcessUtil(const GpuHandlers &on) {
    // Per-process utilisation: phase 0 connects, phase 2 delivers.
    on.offer(intf::kProcessUtil, 1, 2);
    for (uint8_t v : {uint8_t{1}, uint8_t{2}}) {
        on.answer(intf::kProcessUtil, v, [v](GpuModel &m, Bytes &d) {
            const uint32_t phase = le::get32(d, 0);
            if (phase == 0) {
                // With procUtilBusyAttempts at 2, the first two connects return procUtilBusyStatus
                // with 0 at offset 32, and the third succeeds with 1 there.
                if (m.procUtilBusyAttempts > 0) {
                    --m.procUtilBusyAttempts;
                    le::put32(d, 32, 0);
                    return m.procUtilBusyStatus;
                }
                le::put32(d, 32, 1);
                return status::kOk;
            }
            // Whether the connect succeeded is kept in the frame, not in the model: the host has
            // to send back the 1 that phase 0 wrote at 32.
            if (phase != 2 || le::get32(d, 32) != 1) return status::kInvalidArgument;
            le::put32(d, 36, static_cast<uint32_t>(m.processes.size()));
            // The count above covers all processes, but entries stop at 80, so 100 processes
            // report 100 and deliver 80.
            const size_t slots = std::min(m.processes.size(), kProcessSlots);
            for (size_t i = 0; i < slots; ++i) {
                const size_t at = 56 + 60 * i;
                le::put32(d, at, m.processes[i].pid);
                // Version 2 adds the seventh value at byte 28 of the entry; version 1 leaves that
                // word alone.
                for (size_t k = 0; k < (v == 2 ? 7u : 6u); ++k) le::put32(d, at + 4 + 4 * k, m.processes[i].util[k]);
            }
            return status::kOk;
        });
    }
}

void answerResets(const GpuHandlers &on) {
    // GPU reset: the container flag at 0.
    on.offerAndAnswer(intf::kResetGpu, 1, [](GpuModel &m, Bytes &d) {
        m.gpuResets.push_back(le::get32(d, 0));
        return status::kOk;
    });

    // Device reset: 16 data bytes that carry nothing, nothing written back.
    // The GPU comes back with the values it had.
    on.offerAndAnswer(intf::kResetDevice, 1, [](GpuModel &m, Bytes &d) {
        // The size is checked before counting, so a refused request does not show up in
        // deviceResets.
        if (d.size() != kResetDeviceBytes) return status::kInvalidArgument;
        ++m.deviceResets;
        return status::kOk;
    });

    on.offerAndAnswer(intf::kResetHwErrorCounters, 1, [](GpuModel &m, Bytes &d) {
        m.hwrCounterResets.push_back(le::get64(d, 0));
        // The event count drops to 0 whichever counter type was asked for.
        m.hwrEvents = 0;
        return status::kOk;
    });
}

void answerClocksAndPower(const GpuHandlers &on) {
    on.offerAndAnswer(intf::kClock, 1, [](GpuModel &m, Bytes &d) { return putReading(m.clock, d, le::put64); });
    on.offerAndAnswer(intf::kPower, 1, [](GpuModel &m, Bytes &d) { return putReading(m.power, d, le::put32); });
    on.offerAndAnswer(intf::kPowerLimit, 0,
                      [](GpuModel &m, Bytes &d) { return putReading(m.powerLimit, d, le::put32); });

    on.offerAndAnswer(intf::kPstate, 0, [](GpuModel &m, Bytes &d) {
        // Without a state the call still succeeds, and the host gets its own word back.
        if (m.pstate) le::put32(d, 0, *m.pstate);
        return status::kOk;
    });
    on.offerAndAnswer(intf::kSetPstate, 0, [](GpuModel &m, Bytes &d) {
        // Any value is taken, and kPstate reports it from then on, even where pstate was empty.
        m.pstate = le::get32(d, 0);
        return status::kOk;
    });
}

void answerFans(const GpuHandlers &on) {
    on.offerAndAnswer(intf::kFanCount, 1, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, static_cast<uint32_t>(m.fans.size()));
        return status::kOk;
    });

    // Fan speed: kind at 0, fan at 4.
    on.offerAndAnswer(intf::kFanSpeed, 1, [](GpuModel &m, Bytes &d) {
        const uint32_t kind = le::get32(d, 0);
        const uint32_t fan = le::get32(d, 4);
        if (fan >= m.fans.size() || kind > 1) return status::kInvalidArgument;
        le::put32(d, 8, kind == 0 ? m.fans[fan].speed : m.fans[fan].rpm);
        return status::kOk;
    });
}

void answerThermal(const GpuHandlers &on) {
    // Temperature: LORM whole degrees, WB1/WB2 float thousandths, JD1
    // integer thousandths.
    on.offerAndAnswer(intf::kTemperature, 1, [](GpuModel &m, Bytes &d) {
        // arch is read on each request, so a change after attach takes effect. For 45.5 degrees
        // LORM sends 46, WB1 and WB2 the bits of 45500.0f, the rest the integer 45500.
        return putReading(m.temperature, d, le::put32, [arch = m.arch](double t) {
            if (arch == GpuModel::Lorm) return static_cast<uint32_t>(std::lround(t));
            if (floatReadings(arch)) return floatBits(static_cast<float>(t * 1000.0));
            return milli(t);
        });
    });

    // Voltage: WB1/WB2 a float, the others an integer.
    on.offerAndAnswer(intf::kVoltage, 1, [](GpuModel &m, Bytes &d) {
        return putReading(m.voltage, d, le::put32, [wb = floatReadings(m.arch)](double v) {
            return wb ? floatBits(static_cast<float>(v)) : static_cast<uint32_t>(std::lround(v));
        });
    });

    // Temperature limits: type 1 first; JD1 in thousandths.
    on.offerAndAnswer(intf::kTemperatureLimits, 1, [](GpuModel &m, Bytes &d) {
        const bool jd1 = m.arch == GpuModel::Jd1;
        // Other families get whole degrees cut off, not rounded: 95.7 becomes 95, while JD1 gets
        // 95700.
        le::put32(d, 8, jd1 ? milli(m.thresholdType1) : static_cast<uint32_t>(m.thresholdType1));
        le::put32(d, 12, jd1 ? milli(m.thresholdType0) : static_cast<uint32_t>(m.thresholdType0));
        return status::kOk;
    });
}

void answerCapabilities(const GpuHandlers &on) {
    on.offer(intf::kGpuCapabilities, 1, 2);
    on.answer(intf::kGpuCapabilities, 1, [](GpuModel &m, Bytes &d) {
        d.at(0) = m.capByte;
        d.at(1) = m.capWord;
        d.at(2) = unitCount(m);
        le::put16(d, 3, m.maxClockMhz);
        return status::kOk;
    });
    // Version 2 keeps the count and clock where version 1 has them, but leaves bytes 0 and 1 as
    // sent and adds core counts from byte 5.
    on.answer(intf::kGpuCapabilities, 2, [](GpuModel &m, Bytes &d) {
        d.at(2) = unitCount(m);
        le::put16(d, 3, m.maxClockMhz);
        // The data length bounds the list: 8 bytes hold units 0 to 2, at offsets 5 to 7.
        for (size_t i = 0; i < m.unitCores.size() && 5 + i < d.size(); ++i) d.at(5 + i) = m.unitCores[i];
        return status::kOk;
    });
}

void answerMemory(const GpuHandlers &on) {
    on.offerAndAnswer(intf::kMemoryUsage, 1, [](GpuModel &m, Bytes &d) {
        for (size_t k = 0; k < 5; ++k) le::put64(d, 8 * k, m.memUsed[k]);
        return status::kOk;
    });

    // Per-process memory: count at 0, 92-byte entries from 24.
    on.offerAndAnswer(intf::kProcessMemory, 3, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, static_cast<uint32_t>(m.processes.size()));
        const size_t slots = std::min(m.processes.size(), kProcessSlots);
        for (size_t i = 0; i < slots; ++i) {
            // Entry 1 starts at 24 + 92 = 116; its pid is followed by five 64-bit sizes, which end
            // at byte 44 of the entry.
            const size_t at = 24 + 92 * i;
            le::put32(d, at, m.processes[i].pid);
            for (size_t k = 0; k < 5; ++k) le::put64(d, at + 4 + 8 * k, m.processes[i].mem[k]);
        }
        return status::kOk;
    });

    on.offerAndAnswer(intf::kMemoryConfig, 1, [](GpuModel &m, Bytes &d) {
        le::put64(d, 0, m.memSize);
        d.at(9) = m.memChannels;
        le::put16(d, 14, m.memClockMhz);
        return status::kOk;
    });
}

void answerMemoryHealth(const GpuHandlers &on) {
    on.offer(intf::kMemoryTemperature, 1, 2);
    on.offer(intf::kMemoryEdc, 1, 2);
    on.answer(intf::kMemoryTemperature, 1, [](GpuModel &m, Bytes &d) {
        // The table has 12 regions of 16 bytes from 20, so the data has to be 20 + 12 * 16 = 212
        // bytes or longer.
        for (size_t i = 0; i < m.memTemps.size(); ++i)
            for (size_t k = 0; k < 4; ++k) le::put32(d, 20 + 16 * i + 4 * k, m.memTemps[i][k]);
        return status::kOk;
    });
    on.answer(intf::kMemoryTemperature, 2, [](GpuModel &m, Bytes &d) {
        // JD1 sends thousandths plus half a degree: 45 becomes 45500, which whole-number division
        // by 1000 turns back into 45.
        le::put32(d, 0, m.arch == GpuModel::Jd1 ? m.memTemp * 1000 + 500 : m.memTemp);
        return status::kOk;
    });

    on.answer(intf::kMemoryEdc, 1, [](GpuModel &m, Bytes &d) {
        for (size_t i = 0; i < m.edcEntries.size(); ++i)
            for (size_t j = 0; j < 4; ++j) d.at(20 + 16 * i + 4 + j) = m.edcEntries[i][j];
        return status::kOk;
    });
    on.answer(intf::kMemoryEdc, 2, [](GpuModel &m, Bytes &d) {
        for (size_t j = 0; j < 4; ++j) le::put32(d, 4 * j, m.edcCounters[j]);
        return status::kOk;
    });
}

void answerRetiredPages(const GpuHandlers &on) {
    on.offerAndAnswer(intf::kRetiredPageCounts, 1, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, m.retiredCount0);
        le::put32(d, 4, m.retiredCount1);
        return status::kOk;
    });

    // Retired pages: cause at 0, count at 4 in and out, entries from 24.
    on.offerAndAnswer(intf::kRetiredPages, 1, [](GpuModel &m, Bytes &d) {
        // Room follows from the data length: 88 bytes hold (88 - 24) / 32 = 2 entries, while the
        // count still gives all pages, whatever the cause asked.
        const size_t slots = std::min<size_t>(m.retired.size(), (d.size() - 24) / 32);
        le::put32(d, 4, static_cast<uint32_t>(m.retired.size()));
        for (size_t i = 0; i < slots; ++i) {
            le::put64(d, 24 + 32 * i, m.retired[i].word0);
            le::put64(d, 24 + 32 * i + 8, m.retired[i].word1);
        }
        return status::kOk;
    });

    // Pending pages: count at 0 in and out, entries from 20.
    on.offerAndAnswer(intf::kPendingPages, 1, [](GpuModel &m, Bytes &d) {
        // 92 bytes hold (92 - 20) / 36 = 2 entries, and the count again covers pages that did not
        // fit.
        const size_t slots = std::min<size_t>(m.pending.size(), (d.size() - 20) / 36);
        le::put32(d, 0, static_cast<uint32_t>(m.pending.size()));
        for (size_t i = 0; i < slots; ++i) {
            const size_t at = 20 + 36 * i;
            le::put32(d, at, m.pending[i].word0);
            le::put64(d, at + 4, m.pending[i].word1);
            le::put64(d, at + 12, m.pending[i].word2);
        }
        return status::kOk;
    });
}

void answerEcc(const GpuHandlers &on) {
    on.offerAndAnswer(intf::kEccMode, 1, [](GpuModel &m, Bytes &d) {
        le::put32(d, 0, m.eccMode);
        d.at(4) = m.eccPending;
        return status::kOk;
    });
    on.offerAndAnswer(intf::kSetEccMode, 1, [](GpuModel &m, Bytes &d) {
        const uint32_t mode = le::get32(d, 0);
        if (mode > 1) return status::kInvalidArgument;
        // The current mode stays; asking for it again takes a pending change back. With eccMode 1,
        // a set to 0 gives pending 1 and a set to 1 gives 0.
        m.eccPending = mode != m.eccMode ? 1 : 0;
        return status::kOk;
    });

    on.offerAndAnswer(intf::kEccErrors, 0, [](GpuModel &m, Bytes &d) {
        const auto e = m.eccErrors.find({le::get32(d, 0), le::get32(d, 4), le::get32(d, 8)});
        // A counter nobody set reads as 0 with kOk, unlike a missing sensor reading.
        le::put64(d, 12, e == m.eccErrors.end() ? 0 : e->second);
        return status::kOk;
    });
    on.offerAndAnswer(intf::kClearEccErrors, 0, [](GpuModel &m, Bytes &d) {
        // The type is recorded; the values in eccErrors stay as they are.
        m.eccCleared.push_back(le::get32(d, 0));
        return status::kOk;
    });
}

void answerVgpus(const GpuHandlers &on) {
    on.offerAndAnswer(intf::kVgpuUtil, 1, [](GpuModel &m, Bytes &d) {
        const auto v = m.vgpus.find(le::get32(d, 0));
        if (v == m.vgpus.end()) return status::kNotFound;
        le::put32(d, 4, v->second.util);
        return status::kOk;
    });
    // Virtual-GPU memory: total first, then used.
    on.offerAndAnswer(intf::kVgpuMemory, 1, [](GpuModel &m, Bytes &d) {
        const auto v = m.vgpus.find(le::get32(d, 0));
        if (v == m.vgpus.end()) return status::kNotFound;
        le::put64(d, 4, v->second.total);
        le::put64(d, 12, v->second.used);
        return status::kOk;
    });
}

}  // namespace

void GpuModel::attach(MiscGpu &gpu) {
    // Entries already there, such as those of a LinkModel attached first, keep their place; the
    // sort covers the ones added from here on.
    const size_t listed = gpu.entries.size();
    const GpuHandlers on(gpu, shared_from_this());
    answerStatus(on);
    answerProcessUtil(on);
    answerResets(on);
    answerClocksAndPower(on);
    answerFans(on);
    answerThermal(on);
    answerCapabilities(on);
    answerMemory(on);
    answerMemoryHealth(on);
    answerRetiredPages(on);
    answerEcc(on);
    answerVgpus(on);
    // The driver lists a GPU's interfaces in the order of their ids.
    std::stable_sort(gpu.entries.begin() + static_cast<std::ptrdiff_t>(listed), gpu.entries.end(),
                     [](const ListEntry &a, const ListEntry &b) { return a.id < b.id; });
}

}  // namespace qzsim
