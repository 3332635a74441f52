// A raw dump of one instance cell, as the firmware leaves it in the cell's ring,
// through the chip's counter-buffer parser: both parse forms and the text rows.
//
// Input: byte 0 the chip (mod 3: jd1, wb2, jd1s), bytes 1-4 the cell (wrapper,
// instance, group, core), byte 5 flags (bit 0: parse only every other counter of
// the cell), then the dump.  The dump is copied into a block of exactly its size,
// so that a read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <unordered_set>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"

namespace {

constexpr size_t kHeader = 6;

// The parsers report invalid cells on standard output; the fuzzer keeps it quiet.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

uint32_t wordAt(const char *p) {
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

size_t countRows(const std::string &text) {
    size_t rows = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++rows;
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Kept for the whole process: the standard streams are flushed after static
    // objects are gone.
    static NullBuffer *quiet = new NullBuffer;
    std::cout.rdbuf(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHeader) return 0;
    static const pfm::PfmArchType kChips[] = {pfm::PFM_ARCH_JD1, pfm::PFM_ARCH_WB2, pfm::PFM_ARCH_JD1S};
    std::unique_ptr<pfm::PfmCounterBufferParser> parser = pfm::makePfmCounterBufferParser(kChips[data[0] % 3]);
    if (!parser) std::abort();
    const pfm::PfmInstanceCell cell{data[4], data[1], data[2], data[3]};
    const bool subset = (data[5] & 1) != 0;

    const size_t n = size - kHeader;
    const uint32_t len = static_cast<uint32_t>(n);
    std::unique_ptr<char[]> dump(new char[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(dump.get(), data + kHeader, n);

    const uint32_t stride = parser->getCounterStrideBytes(parser->getEnclosureType(cell.wrapper, cell.instance));
    const std::vector<pfm::PerfCounterDesc> &counters = parser->getCounters(cell);
    for (const pfm::PerfCounterDesc &d : counters)
        if (d.counterId >= parser->counterCount()) std::abort();

    std::vector<pfm::PFMCounterInfo> out;
    bool parsed;
    if (subset) {
        std::unordered_set<uint32_t> ids;
        for (size_t i = 0; i < counters.size(); i += 2) ids.insert(counters[i].counterId);
        parsed = parser->parse(cell, dump.get(), len, out, ids);
    } else {
        parsed = parser->parse(cell, dump.get(), len, out);
    }
    if (parsed) {
        // Whole samples only, one record each, the cycles from each sample's last word.
        if (stride == 0 || len % stride != 0 || out.size() != len / stride) std::abort();
        for (size_t s = 0; s < out.size(); ++s)
            if (out[s].cycles != wordAt(dump.get() + (s + 1) * stride - 4)) std::abort();
    } else if (!out.empty()) {
        std::abort();  // a failure appends nothing
    }

    std::ostringstream csv;
    const uint32_t rows = parser->parseToCsv(cell, dump.get(), len, csv);
    if (countRows(csv.str()) != rows) std::abort();
    if (rows != 0 && (stride == 0 || uint64_t{rows} * stride != len)) std::abort();
    return 0;
}
