/*
 * Turns raw buffers of fixed-size counter samples into records, bare numbers or text rows. A
 * cell's wrapper and instance give an enclosure type; the type gives the sample stride, and type
 * and group together give the descriptors that say which words hold each counter. The base class
 * does the parsing, and one subclass per chip supplies these lookups and the cell check. A
 * sample's last word is its cycle count. For repeated parsing, keepCounters resolves the
 * descriptors once and parseKept then reads each buffer without any lookup.
 */
#include "src/pfm/parser/pfm_counter_buffer_parser.h"

#include <iostream>

#include "sdk/cancel_deferral.h"
#include "sdk/wire_bytes.h"
#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/counter_tables.h"

namespace pfm {

namespace {

// The text rows combine the slices by OR in 64 bits, shift counts modulo 64.
uint64_t sliceOr64(const char *buffer, size_t first, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // Word k supplies bits from position k upwards, so the words 1, 0, 1 give 1 | 0 | 4 = 5.
        // The word is widened before the shift, as a 32-bit shift would lose what moves past bit
        // 31.
        value |= uint64_t{wordAt(buffer, first + k)} << (k % 64);
    }
    return value;
}

// The console's writes are cancellation points: held off here, as the parsers
// are exported classes that their users call outside the C interface's guard.
bool invalidWrapper(uint32_t wrapper) {
    // Declared ahead of the output so that it lives through both the write and the flush that endl
    // makes.
    qzsdk::CancelDeferral deferral;
    std::cout << "invalid pfm wrapper: " << wrapper << std::endl;
    return false;
}

bool invalidInstance(uint32_t instance) {
    qzsdk::CancelDeferral deferral;
    std::cout << "invalid pfm instance: " << instance << std::endl;
    return false;
}

// Whether the cell is one of a chip whose wrappers run to `lastWrapper`, of which
// wrappers 0-4 have instances up to `lastInstance`.
bool cellOfChip(const PfmInstanceCell &cell, uint32_t lastWrapper, uint32_t lastInstance) {
    if (cell.wrapper > lastWrapper) {
        return invalidWrapper(cell.wrapper);
    }
    if (cell.wrapper <= 4 && cell.instance > lastInstance) {
        return invalidInstance(cell.instance);
    }
    return true;
}

// The stride of the cell's samples when `len` bytes of it can be cut into
// samples of the listed counters; 0 for an invalid cell, no counters, a cell
// without a sample layout or a length that is not a whole number of samples.
uint32_t sampleStride(PfmCounterBufferParser &parser, const PfmInstanceCell &cell, uint32_t len, bool noCounters) {
    if (!parser.checkCellValid(cell) || noCounters) {
        return 0;
    }
    const uint32_t stride = parser.getCounterStrideBytes(parser.getEnclosureType(cell.wrapper, cell.instance));
    // The zero test comes first because it guards the modulo. A length of 0 passes as zero whole
    // samples, so parseCounter then returns true and appends nothing.
    return stride != 0 && len % stride == 0 ? stride : 0;
}

}  // namespace

PfmCounterBufferParser::~PfmCounterBufferParser() = default;

bool PfmCounterBufferParser::needFillD2dClock(uint32_t) { return false; }

uint32_t PfmCounterBufferParser::getD2dDeltaClock(uint64_t, uint32_t) { return 0; }

bool PfmCounterBufferParser::parse(const PfmInstanceCell &cell, char *buffer, uint32_t len,
                                   std::vector<PFMCounterInfo> &out) {
    const std::vector<PerfCounterDesc> &counters = getCounters(cell);
    if (counters.empty()) {
        return false;
    }
    return parseCounter(cell, buffer, len, out, counters);
}

bool PfmCounterBufferParser::parse(const PfmInstanceCell &cell, char *buffer, uint32_t len,
                                   std::vector<PFMCounterInfo> &out, const std::unordered_set<uint32_t> &counterIds) {
    std::vector<PerfCounterDesc> chosen;
    chosen.reserve(counterIds.size());
    // The chosen descriptors keep the order of the cell's own list, and requested ids that the
    // cell does not have are dropped silently. The parse fails only when none is left.
    for (const PerfCounterDesc &desc : getCounters(cell)) {
        if (counterIds.count(desc.counterId) != 0) {
            chosen.push_back(desc);
        }
    }
    if (chosen.empty()) {
        return false;
    }
    return parseCounter(cell, buffer, len, out, chosen);
}

// Appends one record per sample to `out` and leaves the records already there alone. All checks
// come before the first append, so a false return means that `out` is unchanged.
bool PfmCounterBufferParser::parseCounter(const PfmInstanceCell &cell, char *buffer, uint32_t len,
                                          std::vector<PFMCounterInfo> &out,
                                          const std::vector<PerfCounterDesc> &counters) {
    const uint32_t type = getEnclosureType(cell.wrapper, cell.instance);
    const uint32_t stride = sampleStride(*this, cell, len, counters.empty());
    if (stride == 0) {
        return false;
    }
    const uint32_t samples = len / stride;
    const size_t wordsPerSample = stride / 4;
    for (uint32_t s = 0; s < samples; ++s) {
        // Descriptors count words from the start of their sample, so each read adds this base.
        // With a stride of 512 a sample has 128 words: sample 2 starts at word 256 and its cycle
        // count is word 383.
        const size_t base = s * wordsPerSample;
        PFMCounterInfo info{cell.core, cell.wrapper, cell.instance, type, cell.group, 0, {}};
        for (const PerfCounterDesc &desc : counters) {
            info.counters[desc.counterId] =
                PFMPerfInfo{desc.firstWord, desc.lastWord, desc.wordCount,
                            desc.counterId, desc.name,     sliceSum32(buffer, base + desc.firstWord, desc.wordCount)};
        }
        info.cycles = wordAt(buffer, base + wordsPerSample - 1);
        out.push_back(std::move(info));
    }
    return true;
}

bool keepCounters(PfmCounterBufferParser &parser, const PfmInstanceCell &cell, const std::vector<uint32_t> &ids,
                  KeptCounters &out) {
    // Built in a local and moved out only at the end, which keeps `out` intact on every failure.
    KeptCounters kept;
    for (const PerfCounterDesc &desc : parser.getCounters(cell)) {
        for (size_t entry = 0; entry < ids.size(); ++entry) {
            // The search goes on after a match, so an id requested twice is answered in both
            // places: for the ids 40, 12, 40 the descriptor of 40 yields slices for entries 0 and
            // 2.
            if (ids[entry] == desc.counterId) {
                kept.slices.push_back({desc.firstWord, desc.wordCount, static_cast<uint32_t>(entry)});
            }
        }
    }
    // The empty test must stay first: it keeps checkCellValid, which prints, from running for a
    // cell that has none of the requested counters.
    if (kept.slices.empty() || !parser.checkCellValid(cell)) {
        return false;
    }
    kept.stride = parser.getCounterStrideBytes(parser.getEnclosureType(cell.wrapper, cell.instance));
    if (kept.stride == 0) {
        return false;
    }
    out = std::move(kept);
    return true;
}

bool parseKept(const KeptCounters &kept, const char *buffer, uint32_t len, size_t entries, std::vector<uint32_t> &out) {
    if (kept.stride == 0 || len % kept.stride != 0) {
        return false;
    }
    const uint32_t samples = len / kept.stride;
    const size_t first = out.size();
    // Each sample takes entries + 1 values, the extra one for its cycles: 1024 bytes at stride 512
    // with 3 entries add 2 * 4 = 8 values. The resize also sets the new values to 0, which
    // fillKept relies on for entries without a slice. The data pointer is taken afterwards because
    // growing may move the storage.
    out.resize(first + samples * (entries + 1));
    fillKept(kept, buffer, samples, entries, out.data() + first);
    return true;
}

// Writes one row per sample and returns the number of rows, 0 when nothing could be written.
// Values can differ from those of parseCounter, which adds the slices: the words 3 and 1 give 3 |
// 2 = 3 here but 3 + 2 = 5 there.
uint32_t PfmCounterBufferParser::parseToCsv(const PfmInstanceCell &cell, char *buffer, uint32_t len,
                                            std::ostream &out) {
    const uint32_t stride = getCounterStrideBytes(getEnclosureType(cell.wrapper, cell.instance));
    if (stride == 0) {
        return 0;
    }
    const std::vector<PerfCounterDesc> &counters = getCounters(cell);
    // The comparison of stride with len matters only for a length of 0, which the modulo accepts.
    if (counters.empty() || len % stride != 0 || stride > len) {
        return 0;
    }
    const uint32_t samples = len / stride;
    const size_t wordsPerSample = stride / 4;
    for (uint32_t s = 0; s < samples; ++s) {
        const size_t base = s * wordsPerSample;
        for (const PerfCounterDesc &desc : counters) {
            out << sliceOr64(buffer, base + desc.firstWord, desc.wordCount) << ",";
        }
        // The cycle count ends the row and is followed by a comma like every other value, so a
        // reader that splits on commas sees an empty last field.
        out << wordAt(buffer, base + wordsPerSample - 1) << ",\r\n";
    }
    return samples;
}

// jd1: wrappers 0-3 mpx0-mpx3, 4 dmic (instances 0-16), 5 ddrc, 6 d2d, 7 llc.

JD1PfmCounterBufferParser::~JD1PfmCounterBufferParser() = default;

// Type 1 has 256 bytes, types 0 and 2 to 6 have 512, and 7 to 9 have 128. Any other type gives 0,
// which the parsers take as having no sample layout.
uint32_t JD1PfmCounterBufferParser::getCounterStrideBytes(uint32_t enclosureType) {
    if (enclosureType == 1) {
        return 256;
    }
    if (enclosureType <= 6) {
        return 512;
    }
    return enclosureType <= 9 ? 128 : 0;
}

uint32_t JD1PfmCounterBufferParser::getEnclosureType(uint32_t wrapper, uint32_t instance) {
    return jd1::getEnclosureType(wrapper, instance);
}

const std::vector<PerfCounterDesc> &JD1PfmCounterBufferParser::getCounters(const PfmInstanceCell &cell) {
    const uint32_t type = getEnclosureType(cell.wrapper, cell.instance);
    // Bits 3 and up of a type-3 group select the MPE; the descriptors are those of MPE 0.
    const uint32_t group = type == 3 ? cell.group & 7 : cell.group;
    // A type-3 group of 19 (binary 10011) is looked up as group 3.
    return jd1::getCounterDescList(PerfCounterRegion{type, group});
}

bool JD1PfmCounterBufferParser::checkCellValid(const PfmInstanceCell &cell) { return cellOfChip(cell, 7, 16); }

uint32_t JD1PfmCounterBufferParser::counterCount() { return 4180; }

bool JD1PfmCounterBufferParser::needFillD2dClock(uint32_t wrapper) { return wrapper == 6; }

uint32_t JD1PfmCounterBufferParser::getD2dDeltaClock(uint64_t frequency, uint32_t period) {
    // Multiplying in 64 bits before dividing keeps precision: a period of 3 at frequency 150000000
    // gives 450000000 / 100000000 = 4, where dividing first would give 3. The fraction is dropped.
    return static_cast<uint32_t>(uint64_t{period} * frequency / 100000000u);
}

// wb2: wrappers 0-3 spu0-spu3, 4 jones; instances 0-10 type the cell alone.

WB2PfmCounterBufferParser::~WB2PfmCounterBufferParser() = default;

uint32_t WB2PfmCounterBufferParser::getCounterStrideBytes(uint32_t enclosureType) {
    // No type yields 0 here, so checkCellValid alone turns away cells that the chip lacks.
    return enclosureType == 3 ? 256 : 512;
}

uint32_t WB2PfmCounterBufferParser::getEnclosureType(uint32_t, uint32_t instance) {
    return wb2::getEnclosureType(instance);
}

const std::vector<PerfCounterDesc> &WB2PfmCounterBufferParser::getCounters(const PfmInstanceCell &cell) {
    return wb2::getCounterDescList(PerfCounterRegion{wb2::getEnclosureType(cell.instance), cell.group});
}

bool WB2PfmCounterBufferParser::checkCellValid(const PfmInstanceCell &cell) { return cellOfChip(cell, 4, 10); }

uint32_t WB2PfmCounterBufferParser::counterCount() { return 1772; }

// jd1s: wrappers 0-3 mpx0-mpx3, 4 dmic (instances 0-16), 5 llc, 6 hbm, 7 qzlink, 8 pcie.

JD1SPfmCounterBufferParser::~JD1SPfmCounterBufferParser() = default;

uint32_t JD1SPfmCounterBufferParser::getCounterStrideBytes(uint32_t enclosureType) {
    static constexpr uint32_t kStride[] = {256, 512, 512, 512, 512, 512, 128};
    // The table is indexed by enclosure type 0 to 6; the bound check turns any higher type into 0,
    // meaning no layout.
    return enclosureType < std::size(kStride) ? kStride[enclosureType] : 0;
}

uint32_t JD1SPfmCounterBufferParser::getEnclosureType(uint32_t wrapper, uint32_t instance) {
    return jd1s::getEnclosureType(wrapper, instance);
}

const std::vector<PerfCounterDesc> &JD1SPfmCounterBufferParser::getCounters(const PfmInstanceCell &cell) {
    const uint32_t type = getEnclosureType(cell.wrapper, cell.instance);
    // For type 2 only the low three bits of the group choose the descriptor list, so group 13
    // shares the list of group 5.
    const uint32_t group = type == 2 ? cell.group & 7 : cell.group;
    return jd1s::getCounterDescList(PerfCounterRegion{type, group});
}

// The qzlink and pcie wrappers (7 and 8) have no sample layout, so their cells are refused
// like wrappers the chip does not have.
bool JD1SPfmCounterBufferParser::checkCellValid(const PfmInstanceCell &cell) { return cellOfChip(cell, 6, 16); }

uint32_t JD1SPfmCounterBufferParser::counterCount() { return 2679; }

std::unique_ptr<PfmCounterBufferParser> makePfmCounterBufferParser(PfmArchType arch) {
    switch (arch) {
    case PFM_ARCH_WB2: return std::make_unique<WB2PfmCounterBufferParser>();
    case PFM_ARCH_JD1: return std::make_unique<JD1PfmCounterBufferParser>();
    case PFM_ARCH_JD1S: return std::make_unique<JD1SPfmCounterBufferParser>();
    }
    // Reached for an architecture without a parser, so callers must test the result for null.
    return nullptr;
}

}  // namespace pfm
