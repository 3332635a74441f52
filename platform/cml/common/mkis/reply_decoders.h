// Decoders of the replies that both kernel-interface protocols send with the
// same fields.  The protocols differ only in where the fields sit, how wide a
// few of them are and how many entries a reply has room for, so each protocol
// passes its layout as data.  A decoder reads only inside its layout, and every
// layout states the bytes it spans so that its user can check it against the
// record it reads at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cml/common/mkis/mkis_records.h"

namespace qzmp {

// ---- fields -----------------------------------------------------------------

// The text of a fixed field of `width` bytes: up to its first zero byte, the
// whole field when it has none, and never more.
std::string fixedText(const uint8_t *field, size_t width);

// The name field of an MPC profile or configuration entry.
inline constexpr size_t kMpcNameBytes = 32;

// The ion node number of a device description when the device has none.
inline constexpr uint16_t kNoIonNode = 0xFFFF;

// ---- measurements -----------------------------------------------------------

// The states of a measurement's driver status 0 to 4, in this order; any other
// status is a failure.
using MeasurementStates = std::array<QzmpReturn, 5>;

// Done, not supported, out of memory, a bad argument, in use: the numbering of
// both protocols' PCIe measurements and of protocol 1's link measurements.
inline constexpr MeasurementStates kMeasurementStates = {QZMP_OK, QZMP_NOT_SUPPORTED, QZMP_INSUFFICIENT_MEMORY,
                                                         QZMP_INVALID_ARGUMENT, QZMP_IN_USE};

QzmpReturn measurementState(uint32_t status, const MeasurementStates &states = kMeasurementStates);

// ---- device-to-device links -------------------------------------------------

// The links' summary: version, bandwidth and link count, u32 each from 0.
inline constexpr size_t kQzlinkSpecBytes = 12;
QzlinkSpec decodeQzlinkSpec(const uint8_t *reply);

// A list reply (layouts or shortest paths to a peer): a u32 count at `count`,
// then entries of `entryBytes` each from `first`.  A count above `maxEntries`,
// the entries the record has room for, is cut to them.
struct QzlinkListLayout {
    size_t count;
    size_t first;
    size_t entryBytes;
    uint32_t maxEntries;

    constexpr size_t bytes() const { return first + entryBytes * maxEntries; }
};

// A layout entry opens with the local link id and the remote one, u32 each.
inline constexpr size_t kQzlinkLayoutEntryBytes = 8;

constexpr bool fitsRecord(const QzlinkListLayout &layout, size_t recordBytes) {
    return layout.count + 4 <= recordBytes && layout.bytes() <= recordBytes &&
           layout.entryBytes >= kQzlinkLayoutEntryBytes;
}

QzlinkLayoutList decodeQzlinkLayouts(const uint8_t *reply, const QzlinkListLayout &layout);

// A shortest-path entry: a u32 hop count at its start, then the hops' internal
// ids, `hopBytes` (4 or 2) each from `hops`.  A count above `maxHops` is cut to
// them.
struct QzlinkPathLayout {
    QzlinkListLayout list;
    size_t hops;
    size_t hopBytes;
    uint32_t maxHops;
};

constexpr bool fitsRecord(const QzlinkPathLayout &layout, size_t recordBytes) {
    return layout.list.count + 4 <= recordBytes && layout.list.bytes() <= recordBytes &&
           (layout.hopBytes == 2 || layout.hopBytes == 4) && layout.hops >= 4 &&
           layout.hops + layout.hopBytes * layout.maxHops <= layout.list.entryBytes;
}

QzlinkPathList decodeQzlinkPaths(const uint8_t *reply, const QzlinkPathLayout &layout);

// A link measurement's replies, laid out alike by both protocols: a start holds
// the measurement id at 4 and the driver's status at 8, a read the four u64
// counters from 8 and the status at 40, a stop the status at 8.  The id, the
// counters and the status stand also when the status refuses the measurement;
// `states` names the status.
inline constexpr size_t kQzlinkPerfStartBytes = 12;
inline constexpr size_t kQzlinkPerfReadBytes = 44;
inline constexpr size_t kQzlinkPerfStopBytes = 12;
Sv<QzlinkPerfStart> decodeQzlinkPerfStart(const uint8_t *reply, const MeasurementStates &states);
Sv<QzlinkPerfData> decodeQzlinkPerfData(const uint8_t *reply, const MeasurementStates &states);
Sv<QzlinkPerfStop> decodeQzlinkPerfStop(const uint8_t *reply, const MeasurementStates &states);

// The SerDes status of `link` from a reply of one u32 word per link from
// `first`: the low nibble and the high one of the word's low byte.  The caller
// keeps `link` inside the words the reply holds.
QzlinkSerdesStatus decodeQzlinkSerdes(const uint8_t *reply, size_t first, uint32_t link);

// ---- memory -----------------------------------------------------------------

// The memory EDC counters: `entries` entries of `entryBytes` from `first`, each
// with four u8 counts from `counts`; every counter is the sum of its counts
// over the entries, at state 0.
MemoryEdc decodeMemoryEdc(const uint8_t *reply, size_t first, size_t entries, size_t entryBytes, size_t counts);

// ---- PCIe -------------------------------------------------------------------

// The selectors of a bandwidth measurement: the low one in bits 0-2, the high
// one in bits 4-5 (protocol 0 sends them as a word, protocol 1 as a byte).
uint32_t pciePerfSelectors(uint32_t lowSelect, uint32_t highSelect);

// A measurement's start reply: the u32 id at `id` and the driver's status at
// `status`.  The id is the driver's also when the status refuses the start.
Sv<uint32_t> decodePciePerfStart(const uint8_t *reply, size_t id, size_t status);

// A measurement's read reply.  The master and slave counters are four u64; the
// detailed layouts add the descriptor value (u32) and counter (u64) and the six
// u32 flow-control credits.  The counters stand also when the driver's status
// refuses the read.
struct PcieBandwidthLayout {
    size_t masterSlave;
    bool detailed;
    size_t desValue;
    size_t desCounter;
    size_t credits;
    size_t total0;
    size_t total1;
    size_t status;

    constexpr size_t bytes() const {
        size_t end = masterSlave + 32;
        auto reach = [&end](size_t at, size_t width) { end = at + width > end ? at + width : end; };
        if (detailed) {
            reach(desValue, 4);
            reach(desCounter, 8);
            reach(credits, 24);
        }
        reach(total0, 8);
        reach(total1, 8);
        reach(status, 4);
        return end;
    }
};

// `withMasterSlave`: only some chips count master and slave traffic; the
// others leave those counters unfilled.
Sv<PcieBandWidthData> decodePcieBandwidth(const uint8_t *reply, const PcieBandwidthLayout &layout,
                                          bool withMasterSlave);

// A slot reply: the u32 slot id at 0, then the name from `name`, ended by a
// zero byte or after `nameBytes`.  Slot 0 with an empty name is no slot at all.
Sv<PcieSlotInfo> decodePcieSlot(const uint8_t *reply, size_t name, size_t nameBytes);

}  // namespace qzmp
