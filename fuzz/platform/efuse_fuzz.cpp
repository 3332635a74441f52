// Efuse words as the driver reports them: every field of both layouts, the
// identity decoded per chip family, and the UUID made from it.
#include <cstddef>
#include <cstdint>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/common/efuse/efuse_base.h"
#include "platform/cml/linux/ap/access_point.h"
#include "platform/cml/linux/ap/device_uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    const auto arch = static_cast<qzmp::DevArch>(in.u8() % 6);
    qzmp::EfuseData efuse;
    switch (in.u8() % 3) {  // the start bit the library asked for, or any
    case 0: efuse.startBit = 0; break;
    case 1: efuse.startBit = qzmp::kEfuseIdentityStartBit; break;
    default: efuse.startBit = in.u32(); break;
    }
    efuse.bitCount = in.u32();
    while (in.left() >= 4 && efuse.words.size() < 256) efuse.words.push_back(in.u32());

    const qzmp::WbxEfuse wbx(efuse);
    const qzmp::LormEfuse lorm(efuse);
    for (qzmp::EfuseField field = 0; field < 16; ++field) {
        (void)wbx.getField(field);
        (void)lorm.getField(field);
    }
    const auto id = qzmp::decodeEfuse(arch, efuse);
    if (id.state == qzmp::QZMP_OK) {
        const uint64_t key =
            qzmp::linux_::efuseChipKey(id.value.chipCodeA.value, id.value.chipCodeB.value, id.value.chipCodeC.value);
        (void)qzmp::linux_::chipUuid(key, 0);
        (void)qzmp::linux_::mpcInstanceUuid(key, 0, 1, 2);
    }
    return 0;
}
