// Identity texts the access point derives when the driver gives none: the
// efuse identity of a chip and the UUID made from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/mkis_records.h"
#include "platform/cml/common/state.h"

namespace qzmp {

// The four identity values that a chip's efuse encodes.
struct Efuse {
    Sv<uint32_t> deviceId;   // PCI device id
    Sv<uint32_t> chipCodeA;  // field 3 << 5 | field 2
    Sv<uint32_t> chipCodeB;  // field 1
    Sv<uint64_t> chipCodeC;  // field 0
};

// Decodes efuse words by the chip family's layout (lorm, wb1, wb2); other
// families have none and answer state 6.
Sv<Efuse> decodeEfuse(DevArch arch, const EfuseData &data);

// SHA-1 (FIPS 180-1).
class Sha1 {
public:
    Sha1();
    void update(const void *data, size_t length);
    std::array<uint8_t, 20> digest();
    static void transform(uint32_t state[5], const uint8_t block[64]);

private:
    uint32_t state_[5];
    uint64_t length_ = 0;
    uint8_t buffer_[64];
    size_t used_ = 0;
};

// The first 32 hexadecimal digits of the SHA-1 digest of `text` in 8-4-4-4-12 form.
std::string sha1Uuid(const std::string &text);

namespace linux_ {

// The 64 bits of x as "0"/"1" characters, most significant first.
std::string bits64(uint64_t x);
// k = (A << 22) | (B << 10) | rotl64(C, 32)
uint64_t efuseChipKey(uint32_t chipCodeA, uint32_t chipCodeB, uint64_t chipCodeC);
// "00000000-0000-0000-0000-" and the misc node number in 12 hexadecimal digits.
std::string zeroUuid(uint64_t intId);
// UUID of a GPU from its chip key (the zero UUID for key 0).
std::string chipUuid(uint64_t chipKey, uint64_t intId);
// UUID of an MPC instance from its parent chip's key, its instance id and profile id.
std::string mpcInstanceUuid(uint64_t chipKey, uint64_t intId, uint32_t mpcInstanceId, int32_t profileId);

}  // namespace linux_

}  // namespace qzmp
