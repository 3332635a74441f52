// Counter-buffer parsers: per chip, the sample stride of a cell, the counters its samples
// hold and where, and whether the cell exists; they turn a cell's raw dump into parsed
// samples or text rows.
//
// A dump is whole samples of the stride back to back; inside a sample the 32-bit words are
// little-endian and the last word is the cycle count of the sample interval.
#pragma once

#include <cstdint>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "sdk/wire_bytes.h"
#include "src/pfm/common/pfm_types.h"

namespace pfm {

class PFM_API PfmCounterBufferParser {
public:
    virtual ~PfmCounterBufferParser();
    // Bytes of one sample of the layout; 0 for a type without a layout.
    virtual uint32_t getCounterStrideBytes(uint32_t enclosureType) = 0;
    virtual uint32_t getEnclosureType(uint32_t wrapper, uint32_t instance) = 0;
    // The descriptor list of the cell's region.
    virtual const std::vector<PerfCounterDesc> &getCounters(const PfmInstanceCell &cell) = 0;
    // Prints one line to standard output for an invalid cell.
    virtual bool checkCellValid(const PfmInstanceCell &cell) = 0;
    // Every descriptor's counter id is below this.
    virtual uint32_t counterCount() = 0;
    // Whether the cycle count of the wrapper's samples is replaced by a computed D2D delta.
    virtual bool needFillD2dClock(uint32_t wrapper);
    virtual uint32_t getD2dDeltaClock(uint64_t frequency, uint32_t period);

    // Parses every counter of the cell's region; appends one record per sample.
    bool parse(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::vector<PFMCounterInfo> &out);
    // Parses only the listed counters, in the order of the cell's descriptor list.
    bool parse(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::vector<PFMCounterInfo> &out,
               const std::unordered_set<uint32_t> &counterIds);
    bool parseCounter(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::vector<PFMCounterInfo> &out,
                      const std::vector<PerfCounterDesc> &counters);

    // The counters of a request that one cell's samples hold, chosen once for the cell
    // and kept by whoever parses its dumps again and again: the sample stride and, in the
    // order of the cell's descriptor list, where each kept counter lies and which entry
    // of the request it answers.
    struct KeptCounters {
        struct Slice {
            uint32_t firstWord;
            uint32_t wordCount;
            uint32_t entry;  // position of the counter's id in the request
        };
        uint32_t stride = 0;
        std::vector<Slice> slices;
    };
    // Chooses the descriptors of `ids` in the cell's list; false when there is none (with
    // nothing printed), when the cell is invalid (printed, as every parse of it prints)
    // or has no sample layout, and then `out` is left as it was.
    bool keepCounters(const PfmInstanceCell &cell, const std::vector<uint32_t> &ids, KeptCounters &out);
    // What parseCounter reads, as bare numbers by request entry: for each sample, `entries` values (each
    // entry's counter, a later descriptor of one id over an earlier one, 0 for an entry
    // the cell does not count) and then the cycle count, appended to `out`.  False, with
    // nothing appended, when `len` is no whole number of samples.
    static bool parseKept(const KeptCounters &kept, const char *buffer, uint32_t len, size_t entries,
                          std::vector<uint32_t> &out);
    // What parseKept appends for `samples` whole samples of the buffer, written from
    // `out` on, whose entries are 0 already.
    static void fillKept(const KeptCounters &kept, const char *buffer, uint32_t samples, size_t entries,
                         uint32_t *out) {
        const KeptCounters::Slice *const first = kept.slices.data();
        const KeptCounters::Slice *const end = first + kept.slices.size();
        const size_t last = kept.stride / 4 - 1;
        for (uint32_t s = 0; s < samples; ++s, buffer += kept.stride, out += entries + 1) {
            out[entries] = wordAt(buffer, last);
            for (const KeptCounters::Slice *slice = first; slice != end; ++slice)
                out[slice->entry] = sliceSum32(buffer, slice->firstWord, slice->wordCount);
        }
    }
    // The 32-bit little-endian word at `index` of a buffer of samples.
    static uint32_t wordAt(const char *buffer, size_t index) {
        return qzsdk::getU32(reinterpret_cast<const uint8_t *>(buffer), index * 4);
    }
    // A bit-sliced counter value summed in 32 bits, shift counts modulo 32.
    static uint32_t sliceSum32(const char *buffer, size_t first, uint32_t count) {
        uint32_t value = 0;
        for (uint32_t k = 0; k < count; ++k) {
            value += wordAt(buffer, first + k) << (k % 32);
        }
        return value;
    }
    // One row per sample: each counter value and then the cycle count, each followed by ",",
    // and "\r\n". Returns the number of rows.
    uint32_t parseToCsv(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::ostream &out);

private:
    uint32_t sampleStride(const PfmInstanceCell &cell, uint32_t len, bool noCounters);
};

class PFM_API JD1PfmCounterBufferParser : public PfmCounterBufferParser {
public:
    ~JD1PfmCounterBufferParser() override;
    uint32_t getCounterStrideBytes(uint32_t enclosureType) override;
    uint32_t getEnclosureType(uint32_t wrapper, uint32_t instance) override;
    const std::vector<PerfCounterDesc> &getCounters(const PfmInstanceCell &cell) override;
    bool checkCellValid(const PfmInstanceCell &cell) override;
    uint32_t counterCount() override;
    bool needFillD2dClock(uint32_t wrapper) override;
    uint32_t getD2dDeltaClock(uint64_t frequency, uint32_t period) override;
};

class PFM_API WB2PfmCounterBufferParser : public PfmCounterBufferParser {
public:
    ~WB2PfmCounterBufferParser() override;
    uint32_t getCounterStrideBytes(uint32_t enclosureType) override;
    uint32_t getEnclosureType(uint32_t wrapper, uint32_t instance) override;
    const std::vector<PerfCounterDesc> &getCounters(const PfmInstanceCell &cell) override;
    bool checkCellValid(const PfmInstanceCell &cell) override;
    uint32_t counterCount() override;
};

class PFM_API JD1SPfmCounterBufferParser : public PfmCounterBufferParser {
public:
    ~JD1SPfmCounterBufferParser() override;
    uint32_t getCounterStrideBytes(uint32_t enclosureType) override;
    uint32_t getEnclosureType(uint32_t wrapper, uint32_t instance) override;
    const std::vector<PerfCounterDesc> &getCounters(const PfmInstanceCell &cell) override;
    bool checkCellValid(const PfmInstanceCell &cell) override;
    uint32_t counterCount() override;
};

}  // namespace pfm
