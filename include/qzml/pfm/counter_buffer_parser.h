// Counter-buffer parsers: per chip, the sample stride of a cell, the counters its samples
// hold and where, and whether the cell exists; they turn a cell's raw dump into parsed
// samples or text rows. Made by pfm::makePfmCounterBufferParser (arch.h).
//
// A dump is whole samples of the stride back to back; inside a sample the 32-bit words are
// little-endian and the last word is the cycle count of the sample interval. A parser has
// no state: calls on one parser may run at once, each with its own output.
#pragma once

#include <cstdint>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "types.h"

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

    // Parses every counter of the cell's region; appends one record per sample. Counter
    // values are summed in 32 bits.
    bool parse(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::vector<PFMCounterInfo> &out);
    // Parses only the listed counters, in the order of the cell's descriptor list.
    bool parse(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::vector<PFMCounterInfo> &out,
               const std::unordered_set<uint32_t> &counterIds);
    bool parseCounter(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::vector<PFMCounterInfo> &out,
                      const std::vector<PerfCounterDesc> &counters);
    // One row per sample: each counter value (its slices ORed in 64 bits) and then the
    // cycle count, each followed by ",", and "\r\n". Returns the number of rows.
    uint32_t parseToCsv(const PfmInstanceCell &cell, char *buffer, uint32_t len, std::ostream &out);
};

class PFM_API JD1PfmCounterBufferParser : public PfmCounterBufferParser {
public:
    ~JD1PfmCounterBufferParser() override;
    uint32_t getCounterStrideBytes(uint32_t enclosureType) override;
    uint32_t getEnclosureType(uint32_t wrapper, uint32_t instance) override;
    const std::vector<PerfCounterDesc> &getCounters(const PfmInstanceCell &cell) override;
    bool checkCellValid(const PfmInstanceCell &cell) override;
    uint32_t counterCount() override;  // 4180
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
    uint32_t counterCount() override;  // 1772
};

class PFM_API JD1SPfmCounterBufferParser : public PfmCounterBufferParser {
public:
    ~JD1SPfmCounterBufferParser() override;
    uint32_t getCounterStrideBytes(uint32_t enclosureType) override;
    uint32_t getEnclosureType(uint32_t wrapper, uint32_t instance) override;
    const std::vector<PerfCounterDesc> &getCounters(const PfmInstanceCell &cell) override;
    bool checkCellValid(const PfmInstanceCell &cell) override;
    uint32_t counterCount() override;  // 2679
};

}  // namespace pfm
