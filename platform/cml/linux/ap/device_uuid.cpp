/*
 * Turns efuse words into identity values, and identity values into UUID text. decodeEfuse picks a
 * field layout by chip family and joins raw fields into a device id and three chip codes.
 * efuseChipKey packs such codes into one 64-bit key, which chipUuid and mpcInstanceUuid write out
 * as binary digits and hash through Sha1. A key of 0 means there is no chip identity, and the UUID
 * is then made from the node number instead.
 */
#include "platform/cml/linux/ap/device_uuid.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/cml/common/efuse/efuse_base.h"
#include "platform/cml/linux/constants.h"
#include "sdk/log.h"

namespace qzmp {

namespace {

Sv<Efuse> allUnsupported() { return Sv<Efuse>(QZMP_NOT_SUPPORTED, Efuse{}); }

// Takes only the first value of a field. A field that reads well but holds no value counts as a
// failure, and *out then keeps what it had.
bool readField(const EfuseBase &e, EfuseField f, uint64_t *out) {
    auto r = e.getField(f);
    if (r.state != QZMP_OK || r.value.value.empty()) return false;
    *out = r.value.value[0];
    return true;
}

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Sv<Efuse> decodeEfuse(DevArch arch, const EfuseData &data) {
    std::unique_ptr<EfuseBase> efuse;
    Efuse out;
    if (arch == DEV_ARCH_LORM) {
        efuse = std::make_unique<LormEfuse>(data);
        uint64_t f4 = 0, f5 = 0;
        if (!readField(*efuse, 4, &f4) || !readField(*efuse, 5, &f5)) return allUnsupported();
        // Doubling f4 frees the lowest bit for f5: f4 = 3 and f5 = 1 give code 7.
        uint32_t code = static_cast<uint32_t>(f4 * 2 | f5);
        auto it = linux_::lormEfuseCodeToDeviceId.find(code);
        // A code missing from the table is no error: deviceId stays unset and the chip codes are
        // still decoded.
        if (it != linux_::lormEfuseCodeToDeviceId.end()) out.deviceId.set(it->second);
    } else if (arch == DEV_ARCH_WB1 || arch == DEV_ARCH_WB2) {
        efuse = std::make_unique<WbxEfuse>(data);
        uint64_t f8 = 0, low = 0, f9 = 0;
        // Field 8 selects where the low part of the id comes from: field 7 when it is nonzero,
        // field 6 otherwise.
        if (!readField(*efuse, 8, &f8) || !readField(*efuse, f8 != 0 ? 7 : 6, &low) || !readField(*efuse, 9, &f9))
            return allUnsupported();
        // The lowest three bits of field 9 are dropped and the rest moves above the low byte: f9 =
        // 0x2A and low = 0x31 give 0x531.
        out.deviceId.set(static_cast<uint32_t>(((f9 >> 3) << 8) | low));
    } else {
        QZ_LOG_AT(__FILE_NAME__, __LINE__, "doExec<qzmp::QueryEfuseCmd>", qzsdk::LOG_ERROR)
            << "AccessPoint::doExec<QueryEfuseCmd>(): Unsupported arch = " << static_cast<uint32_t>(arch);
        return allUnsupported();
    }

    uint64_t f1 = 0, f0 = 0, f2 = 0, f3 = 0;
    // From here on a failed read still hands back the values decoded so far, under an outer state
    // of not supported, so the inner states tell which ones are usable.
    if (!readField(*efuse, 1, &f1)) return Sv<Efuse>(QZMP_NOT_SUPPORTED, Efuse{out.deviceId, {}, {}, {}});
    out.chipCodeB.set(static_cast<uint32_t>(f1));
    if (!readField(*efuse, 0, &f0)) return Sv<Efuse>(QZMP_NOT_SUPPORTED, Efuse{out.deviceId, {}, out.chipCodeB, {}});
    out.chipCodeC.set(f0);
    if (!readField(*efuse, 2, &f2) || !readField(*efuse, 3, &f3)) return Sv<Efuse>(QZMP_NOT_SUPPORTED, out);
    // For example, f3 = 2 and f2 = 3 give 67.
    out.chipCodeA.set(static_cast<uint32_t>(f3 << 5 | f2));
    return Sv<Efuse>(QZMP_OK, out);
}

// ---------------------------------------------------------------------------

Sha1::Sha1() : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, buffer_{} {}

void Sha1::transform(uint32_t s[5], const uint8_t block[64]) {
    uint32_t w[80];
    // Words are assembled byte by byte as big-endian, so the result does not depend on the host's
    // byte order.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
}

// Runs transform whenever the buffer reaches 64 bytes, so used_ is below 64 between calls and
// input may arrive in pieces of any size.
void Sha1::update(const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    length_ += length;
    while (length > 0) {
        size_t take = std::min(length, sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, p, take);
        used_ += take;
        p += take;
        length -= take;
        if (used_ == sizeof buffer_) {
            transform(state_, buffer_);
            used_ = 0;
        }
    }
}

// The padding goes through update and changes the state, so an object gives one valid digest and
// must not be fed or asked again.
std::array<uint8_t, 20> Sha1::digest() {
    // Must be taken before the padding, because update adds the padding bytes to length_ as well.
    uint64_t bitLength = length_ * 8;
    uint8_t pad = 0x80;
    update(&pad, 1);
    // Zeros stop at byte 56 to leave room for the length. After a 60-byte text the marker makes
    // 61, so three zeros complete that block and 56 more go into the next.
    uint8_t zero = 0;
    while (used_ != 56) update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
    update(len, 8);
    std::array<uint8_t, 20> out{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    return out;
}

std::string sha1Uuid(const std::string &text) {
    Sha1 sha;
    sha.update(text.data(), text.size());
    auto d = sha.digest();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : d) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xf]);
    }
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

namespace linux_ {

std::string bits64(uint64_t x) {
    std::string s(64, '0');
    for (int i = 0; i < 64; ++i)
        if (x >> (63 - i) & 1) s[i] = '1';
    return s;
}

uint64_t efuseChipKey(uint32_t a, uint32_t b, uint64_t c) {
    uint64_t rot = (c << 32) | (c >> 32);
    // With a = 1, b = 1 and c = 1 the key is 0x100400400. It is 0 only when all three inputs are
    // 0, which is what the UUID functions test for.
    return static_cast<uint64_t>(a) << 22 | static_cast<uint64_t>(b) << 10 | rot;
}

std::string zeroUuid(uint64_t intId) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "00000000-0000-0000-0000-%012lx", static_cast<unsigned long>(intId));
    return buf;
}

std::string chipUuid(uint64_t chipKey, uint64_t intId) {
    return chipKey == 0 ? zeroUuid(intId) : sha1Uuid(bits64(chipKey));
}

std::string mpcInstanceUuid(uint64_t chipKey, uint64_t intId, uint32_t mpcInstanceId, int32_t profileId) {
    if (chipKey == 0) return zeroUuid(intId);
    // Instance 2 with profile 5 gives 0x200000005; its 64 digits follow the chip key's 64 in the
    // hashed text.
    uint64_t a = static_cast<uint64_t>(mpcInstanceId) << 32 | static_cast<uint64_t>(static_cast<int64_t>(profileId));
    return sha1Uuid(bits64(chipKey) + bits64(a));
}

}  // namespace linux_

}  // namespace qzmp
