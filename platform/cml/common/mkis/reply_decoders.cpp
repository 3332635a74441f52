/*
 * Turns raw reply bytes into the platform's records, with offsets, strides and limits passed in by
 * the caller. No decoder is given the reply's length, so the buffer must already span everything
 * its layout names. Counts found in a reply are capped before they size a list or drive a loop.
 * The measurement decoders fill their record first and let the driver's status choose only the
 * state around it. Nothing is kept between calls, so they can run in any order.
 */
#include "platform/cml/common/mkis/reply_decoders.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sdk/wire_bytes.h"

namespace qzmp {

using qzsdk::getU16;
using qzsdk::getU32;
using qzsdk::getU64;
using qzsdk::getU8;

std::string fixedText(const uint8_t *field, size_t width) {
    // The width test comes first, so the byte after a full field is never read. The explicit
    // length matters as such a field has no terminator: 'A','B',0,'C' at width 4 gives "AB", four
    // letters give all four.
    size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char *>(field), n);
}

QzmpReturn measurementState(uint32_t status, const MeasurementStates &states) {
    // The bound is the table's own size: with the default table status 4 gives QZMP_IN_USE, and 5
    // gives QZMP_FAILURE instead of an index past the end.
    return status < states.size() ? states[status] : QZMP_FAILURE;
}

QzlinkSpec decodeQzlinkSpec(const uint8_t *reply) {
    QzlinkSpec spec;
    spec.version.set(getU32(reply, 0));
    spec.bandWidth.set(getU32(reply, 4));
    spec.linkNum.set(getU32(reply, 8));
    return spec;
}

QzlinkLayoutList decodeQzlinkLayouts(const uint8_t *reply, const QzlinkListLayout &layout) {
    // Capped before the reserve, so a wrong count can neither force a huge allocation nor lead the
    // loop past the record: 40 with room for 32 reads 32.
    const uint32_t count = std::min(getU32(reply, layout.count), layout.maxEntries);
    QzlinkLayoutList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The stride may exceed the eight bytes read here; the rest of an entry is skipped. With
        // first 8 and stride 16, entry 2 has its ids at 40 and 44.
        const size_t at = layout.first + layout.entryBytes * i;
        QzlinkLayout entry;
        entry.localLinkId.set(getU32(reply, at));
        entry.remoteLinkId.set(getU32(reply, at + 4));
        list.push_back(std::move(entry));
    }
    return list;
}

QzlinkPathList decodeQzlinkPaths(const uint8_t *reply, const QzlinkPathLayout &layout) {
    const QzlinkListLayout &list = layout.list;
    const uint32_t count = std::min(getU32(reply, list.count), list.maxEntries);
    QzlinkPathList paths;
    paths.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = list.first + list.entryBytes * i;
        // A second cap, per entry, keeps the hops inside their own entry. An entry with no hops
        // still adds an empty path, so list positions match the reply's entries.
        const uint32_t hops = std::min(getU32(reply, at), layout.maxHops);
        QzlinkPath path;
        path.reserve(hops);
        for (uint32_t k = 0; k < hops; ++k) {
            // Hop offsets count from the entry, not the reply: entry at 40, hops at 4, two bytes
            // each puts hop 3 at 50. Any width but 2 is read as four bytes, which is why
            // fitsRecord admits only 2 and 4.
            const size_t hop = at + layout.hops + layout.hopBytes * k;
            path.push_back(layout.hopBytes == 2 ? getU16(reply, hop) : getU32(reply, hop));
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

namespace {

// A link measurement's record with the driver's `status` as its error; the
// status also names the result's state.
template <typename Record>
Sv<Record> withPerfStatus(Record record, uint32_t status, const MeasurementStates &states) {
    // Set before the return moves the record away. It holds the driver's number even when that
    // lies past the table and the state is just QZMP_FAILURE.
    record.error.set(static_cast<QzlinkPerfError>(status));
    return Sv<Record>(measurementState(status, states), std::move(record));
}

}  // namespace

Sv<QzlinkPerfStart> decodeQzlinkPerfStart(const uint8_t *reply, const MeasurementStates &states) {
    QzlinkPerfStart start;
    start.measurementId.set(getU32(reply, 4));
    return withPerfStatus(std::move(start), getU32(reply, 8), states);
}

Sv<QzlinkPerfData> decodeQzlinkPerfData(const uint8_t *reply, const MeasurementStates &states) {
    QzlinkPerfData data;
    data.counter0.set(getU64(reply, 8));
    data.counter1.set(getU64(reply, 16));
    data.counter2.set(getU64(reply, 24));
    data.counter3.set(getU64(reply, 32));
    return withPerfStatus(std::move(data), getU32(reply, 40), states);
}

Sv<QzlinkPerfStop> decodeQzlinkPerfStop(const uint8_t *reply, const MeasurementStates &states) {
    return withPerfStatus(QzlinkPerfStop{}, getU32(reply, 8), states);
}

QzlinkSerdesStatus decodeQzlinkSerdes(const uint8_t *reply, size_t first, uint32_t link) {
    // Widening the link first keeps the product from wrapping at 32 bits. With first 8, link 3
    // reads byte 20; 0xA5 there splits into 5 and 10.
    const uint8_t byte = getU8(reply, first + 4 * static_cast<size_t>(link));
    QzlinkSerdesStatus status;
    status.lowNibble.set(byte & 0x0Fu);
    status.highNibble.set(static_cast<uint32_t>(byte >> 4));
    return status;
}

uint32_t pciePerfSelectors(uint32_t lowSelect, uint32_t highSelect) {
    // Excess bits are dropped, not refused, so neither selector can spill into the other: 5 and 2
    // give 0x25, and a high selector of 7 counts as 3.
    return (lowSelect & 0x7u) | ((highSelect & 0x3u) << 4);
}

Sv<uint32_t> decodePciePerfStart(const uint8_t *reply, size_t id, size_t status) {
    return Sv<uint32_t>(measurementState(getU32(reply, status)), getU32(reply, id));
}

Sv<PcieBandWidthData> decodePcieBandwidth(const uint8_t *reply, const PcieBandwidthLayout &layout,
                                          bool withMasterSlave) {
    PcieBandWidthData data;
    // A skipped group stays unfilled and so reads as not supported, which a caller can tell from
    // counters that are really zero.
    if (withMasterSlave) {
        MasterSlaveBwMetrics ms;
        ms.counter0.set(getU64(reply, layout.masterSlave));
        ms.counter1.set(getU64(reply, layout.masterSlave + 8));
        ms.counter2.set(getU64(reply, layout.masterSlave + 16));
        ms.counter3.set(getU64(reply, layout.masterSlave + 24));
        data.masterSlave.set(std::move(ms));
    }
    if (layout.detailed) {
        PciePerfDesData des;
        des.desValue.set(getU32(reply, layout.desValue));
        des.desCounter.set(getU64(reply, layout.desCounter));
        data.perfDes.set(std::move(des));
        PcieFCCreditStatus fc;
        // The array order fixes which word goes to which credit: credit5 comes from credits + 20,
        // the last of the 24 bytes that bytes() counts.
        Sv<uint32_t> *credits[] = {&fc.credit0, &fc.credit1, &fc.credit2, &fc.credit3, &fc.credit4, &fc.credit5};
        for (size_t i = 0; i < 6; ++i) credits[i]->set(getU32(reply, layout.credits + 4 * i));
        data.fcCredit.set(std::move(fc));
    }
    data.total0.set(getU64(reply, layout.total0));
    data.total1.set(getU64(reply, layout.total1));
    return Sv<PcieBandWidthData>(measurementState(getU32(reply, layout.status)), std::move(data));
}

MemoryEdc decodeMemoryEdc(const uint8_t *reply, size_t first, size_t entries, size_t entryBytes, size_t counts) {
    // Summed in 32 bits because the counts are single bytes: 250 and 10 from two entries must give
    // 260. With no entries the four sums are 0, still at QZMP_OK.
    uint32_t sums[4] = {};
    for (size_t e = 0; e < entries; ++e)
        for (size_t k = 0; k < 4; ++k) sums[k] += getU8(reply, first + entryBytes * e + counts + k);
    MemoryEdc edc;
    edc.edcCounter0 = Sv<uint32_t>(QZMP_OK, sums[0]);
    edc.edcCounter1 = Sv<uint32_t>(QZMP_OK, sums[1]);
    edc.edcCounter2 = Sv<uint32_t>(QZMP_OK, sums[2]);
    edc.edcCounter3 = Sv<uint32_t>(QZMP_OK, sums[3]);
    return edc;
}

Sv<PcieSlotInfo> decodePcieSlot(const uint8_t *reply, size_t name, size_t nameBytes) {
    const uint32_t slot = getU32(reply, 0);
    // Both tests are needed: slot 0 with a name is a real slot, and a nonzero slot with an empty
    // name is returned with empty text.
    if (slot == 0 && reply[name] == 0) return Sv<PcieSlotInfo>(QZMP_NOT_FOUND);
    PcieSlotInfo info;
    info.slotId.set(slot);
    info.slotName.set(fixedText(reply + name, nameBytes));
    return Sv<PcieSlotInfo>(QZMP_OK, std::move(info));
}

}  // namespace qzmp
