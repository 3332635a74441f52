// Counter-buffer parsers (declared in the installed header) and the library's own fast
// parse of a sample's cells: the counters of a request that one cell's samples hold, chosen
// once for the cell, and the bare numbers read out of its dumps again and again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/qzml/pfm/counter_buffer_parser.h"
#include "sdk/wire_bytes.h"

namespace pfm {

// The sample stride and, in the order of the cell's descriptor list, where each kept
// counter lies and which entry of the request it answers.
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
// nothing printed), when the cell is invalid (printed, as every parse of it prints) or has
// no sample layout, and then `out` is left as it was.
bool keepCounters(PfmCounterBufferParser &parser, const PfmInstanceCell &cell, const std::vector<uint32_t> &ids,
                  KeptCounters &out);

// The 32-bit little-endian word at `index` of a buffer of samples.
inline uint32_t wordAt(const char *buffer, size_t index) {
    return qzsdk::getU32(reinterpret_cast<const uint8_t *>(buffer), index * 4);
}

// A bit-sliced counter value summed in 32 bits, shift counts modulo 32.
inline uint32_t sliceSum32(const char *buffer, size_t first, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < count; ++k) {
        value += wordAt(buffer, first + k) << (k % 32);
    }
    return value;
}

// What parseKept appends for `samples` whole samples of the buffer, written from `out` on,
// whose entries are 0 already.
inline void fillKept(const KeptCounters &kept, const char *buffer, uint32_t samples, size_t entries, uint32_t *out) {
    const KeptCounters::Slice *const first = kept.slices.data();
    const KeptCounters::Slice *const end = first + kept.slices.size();
    const size_t last = kept.stride / 4 - 1;
    for (uint32_t s = 0; s < samples; ++s, buffer += kept.stride, out += entries + 1) {
        out[entries] = wordAt(buffer, last);
        for (const KeptCounters::Slice *slice = first; slice != end; ++slice)
            out[slice->entry] = sliceSum32(buffer, slice->firstWord, slice->wordCount);
    }
}

// What parseCounter reads, as bare numbers by request entry: for each sample, `entries`
// values (each entry's counter, a later descriptor of one id over an earlier one, 0 for an
// entry the cell does not count) and then the cycle count, appended to `out`.  False, with
// nothing appended, when `len` is no whole number of samples.
bool parseKept(const KeptCounters &kept, const char *buffer, uint32_t len, size_t entries, std::vector<uint32_t> &out);

}  // namespace pfm
