/*
 * Serialises the global settings and the list of instances into the GPU and MSS configuration
 * blocks, each a fixed header followed by one record per instance. The setters only store values;
 * the bytes are made when a block is asked for. The base class zeroes the output and then calls
 * the derived writer, which fills in its own layout. Both writers share the helpers for the
 * instance fields and the flag byte.
 */
#include "src/pfm/dumper/pfm_config_buffer.h"

#include <cstring>

#include "sdk/wire_bytes.h"

namespace pfm::proto {
namespace {

constexpr uint8_t kStartCommand = 3;

// The 36 bytes of an instance that both blocks' records hold, the GPU block's after
// the core id: wrapper, instance, group word, the descriptor and buffer addresses,
// the reserved half and the stride.
void putInstanceFields(unsigned char *p, const ProtoInstanceConfig &c, uint64_t baseAddress) {
    qzsdk::putU32(p, 0, c.driverWrapper);
    qzsdk::putU32(p, 4, c.driverInstance);
    qzsdk::putU32(p, 8, c.groupWord);
    // The stored offsets count from the start of the PFM memory; adding the base turns them into
    // GPU addresses.
    qzsdk::putU64(p, 12, baseAddress + c.descriptorOffset);
    qzsdk::putU64(p, 20, baseAddress + c.bufferOffset);
    qzsdk::putU32(p, 28, c.reservedHalf);
    qzsdk::putU32(p, 32, c.strideUnits);
}

// Bits 0-4 of the flag byte; bits 5-7 of what is already there are kept.
uint8_t flagByte(uint8_t old, uint32_t bit0, const ProtoGlobalConfig &g, bool bit1) {
    // With old 0xE0, bit0 1, bit1 set and only flagBit1 on, the result is 0xE0 + 1 + 2 + 8 = 0xEB.
    // A bit0 argument of 2 counts as 0, since only its lowest bit is taken.
    uint8_t v = static_cast<uint8_t>(old & 0xE0u);
    v |= static_cast<uint8_t>(bit0 & 1u);
    v |= static_cast<uint8_t>((bit1 ? 1u : 0u) << 1);
    v |= static_cast<uint8_t>((g.flagBit0 ? 1u : 0u) << 2);
    v |= static_cast<uint8_t>((g.flagBit1 ? 1u : 0u) << 3);
    v |= static_cast<uint8_t>((g.flagBit2 ? 1u : 0u) << 4);
    return v;
}

}  // namespace

void PfmConfigBuffer::setPfmGlobalConfig(const ProtoGlobalConfig &config) { global_ = config; }
ProtoGlobalConfig PfmConfigBuffer::getPfmGlobalConfig() const { return global_; }
void PfmConfigBuffer::setPfmInstanceConfigs(const std::vector<ProtoInstanceConfig> &configs) { instances_ = configs; }
std::vector<ProtoInstanceConfig> PfmConfigBuffer::getPfmInstanceConfigs() const { return instances_; }

std::string PfmConfigBuffer::getConfigData() const {
    if (instances_.empty()) return {};
    std::string out(getConfigSizeBytes(), '\0');
    writeConfigData(reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

void PfmConfigBuffer::writeConfigData(unsigned char *out) const {
    if (instances_.empty()) return;
    // The block starts from zero bytes: the flag bytes keep bits of what is there.
    std::memset(out, 0, getConfigSizeBytes());
    saveConfigsIntoBuffer(out);
}

uint32_t GpuPfmConfigBuffer::getConfigSizeBytes() const {
    // Two instances take 104 + 2 * 232 = 568 bytes.
    return kHeaderBytes + kRecordBytes * static_cast<uint32_t>(instances_.size());
}

// Leaves header bytes it does not name as they were, so a direct caller must clear the buffer
// first, as writeConfigData does.
void GpuPfmConfigBuffer::saveConfigsIntoBuffer(unsigned char *out) const {
    out[8] = static_cast<uint8_t>((out[8] & 0xF8u) | kStartCommand);
    qzsdk::putU32(out, 24, 255);
    qzsdk::putU32(out, 32, global_.firmwareParamA);
    // Counted in units of 4096 bytes and rounded down: 8192 gives 2, and so does 10000.
    qzsdk::putU32(out, 36, static_cast<uint32_t>(global_.bytesPerInstance >> 12));
    qzsdk::putU32(out, 40, global_.firmwareParamB);
    out[76] = flagByte(out[76], global_.triggerMode, global_, global_.mssEnable != 0);
    // The offset of the first record from the start of the block.
    qzsdk::putU64(out, 80, kHeaderBytes);
    qzsdk::putU32(out, 88, static_cast<uint32_t>(instances_.size()));
    qzsdk::putU32(out, 92, 0);
    qzsdk::putU64(out, 96, baseAddress_ + kickinfoOffset_);
    unsigned char *rec = out + kHeaderBytes;
    for (const ProtoInstanceConfig &c : instances_) {
        qzsdk::putU32(rec, 0, c.coreId);
        putInstanceFields(rec + 4, c, baseAddress_);
        // The shared fields end at byte 40 of the record; the other 192 bytes are cleared here
        // whatever the buffer held.
        std::memset(rec + 40, 0, kRecordBytes - 40);
        rec += kRecordBytes;
    }
}

uint32_t MssPfmConfigBuffer::getConfigSizeBytes() const {
    return kHeaderBytes + kRecordBytes * static_cast<uint32_t>(instances_.size());
}

void MssPfmConfigBuffer::setPfmGlobalConfig(const ProtoGlobalConfig &config) {
    global_ = config;
    // The stored copy is changed, so getPfmGlobalConfig then returns a trigger mode of 0 and not
    // the one passed in.
    if (global_.mssEnable != 0) global_.triggerMode = 0;
}

void MssPfmConfigBuffer::saveConfigsIntoBuffer(unsigned char *out) const {
    qzsdk::putU32(out, 0, 1);
    qzsdk::putU32(out, 8, 555);
    qzsdk::putU32(out, 16, global_.firmwareParamA);
    qzsdk::putU32(out, 20, static_cast<uint32_t>(global_.bytesPerInstance >> 12));
    qzsdk::putU32(out, 24, global_.firmwareParamB);
    // Applies the setter's rule again, so the written block keeps it however global_ was filled.
    uint32_t trigger = global_.mssEnable != 0 ? 0u : global_.triggerMode;
    // Bit 1 is always set in this block, while the GPU block takes it from mssEnable.
    out[28] = flagByte(out[28], trigger, global_, true);
    qzsdk::putU32(out, 32, static_cast<uint32_t>(instances_.size()));
    unsigned char *rec = out + kHeaderBytes;
    for (const ProtoInstanceConfig &c : instances_) {
        // Records here have no core id, so the shared 36 bytes fill the whole record.
        putInstanceFields(rec, c, baseAddress_);
        rec += kRecordBytes;
    }
}

}  // namespace pfm::proto
