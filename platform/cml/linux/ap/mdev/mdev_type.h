// A parent GPU of mediated devices and the vGPU types it offers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/mdev/mdev_base.h"

namespace qzmp {

// One vGPU type as its type directory describes it.  A numeric field whose
// option the description lacks keeps state 6.
struct MdevVirtType {
    Sv<std::string> typeId;
    Sv<std::string> name;
    Sv<std::string> deviceApi;
    Sv<uint32_t> frameBuffer;
    Sv<uint32_t> maxEncodeNum;
    Sv<uint32_t> maxDecodeNum;
    Sv<uint32_t> maxResolutionWidth;
    Sv<uint32_t> maxResolutionHeight;
    Sv<uint32_t> maxVirtualDisplay;
    Sv<uint32_t> maxInstances;
};

namespace linux_ {

// A parent GPU: /sys/class/mdev_bus/<sbdf>.
class MdevPhysical : public MdevBase {
public:
    explicit MdevPhysical(const std::string &sbdf, StartUpAnswers *answers = nullptr);
    virtual ~MdevPhysical() = default;

    std::string getSbdf() const { return sbdf; }

    // Type ids offered, sorted bytewise (qzgpu-10 before qzgpu-2); state 6
    // without the mdev bus, 1 when the type directory cannot be opened.
    Sv<std::vector<std::string>> getSupportedTypeIds() const;
    // Those of them with free instances.
    Sv<std::vector<std::string>> getAvailableTypeIds() const;
    // Free instances of one type; state 9 for a text that is not a type id
    // (nothing is read), 8 for an unreadable count, 1 for one that is no number.
    Sv<uint32_t> getAvailableInstances(const std::string &typeId) const;
    // UUIDs of the mdev devices made on this parent, sorted; state 6 without the
    // mdev bus.
    Sv<std::vector<std::string>> listMdevUuids();

private:
    Sv<std::vector<std::string>> listTypeIds(bool availableOnly) const;

    const std::string sbdf;
};

// One type of one parent: /sys/class/mdev_bus/<sbdf>/mdev_supported_types/<typeId>.
// A type id that is not a whole match of the type-id pattern names no
// directory: every read then gives state 9 without touching the tree.
class MdevType : public MdevBase {
public:
    MdevType(const std::string &sbdf, const std::string &typeId);
    virtual ~MdevType() = default;

    std::string getSbdf() const { return sbdf; }
    std::string getTypeId() const { return typeId; }

    Sv<std::string> readName();
    Sv<std::string> readDeviceApi();
    Sv<std::string> readDescription();
    // The type's identity and its description decoded.
    Sv<MdevVirtType> decode();

private:
    Sv<std::string> readAttr(const std::string &attr);

    const std::string sbdf;
    const std::string typeId;
    const bool valid;
};

}  // namespace linux_
}  // namespace qzmp
