// Discovery of the devices the library manages, from the file system alone: the
// PCI functions bound to the driver, the driver's misc nodes in /dev, the device
// names it publishes under /proc/driver/vesk, and the mediated-device tree.
// Nothing is kept between calls; every call scans afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"

namespace qzmp {

namespace linux_ {
class HeldDir;
class StartUpAnswers;
class StartUpSlot;
}  // namespace linux_

using DevCuidSet = std::unordered_set<DevCuid>;

// The enumerator interface; the base answers "not supported" to everything.
class ModelEnumeratorBase {
public:
    virtual ~ModelEnumeratorBase() = default;

    // Keys of every PCIe GPU bound to the driver.
    virtual Sv<DevCuidSet> enumeratePcie();
    // Key of one PCI function (address text as sysfs names it).
    virtual Sv<DevCuid> enumeratePcie(const std::string &sbdf);
    // Keys of the MPC instances of an MPC parent.
    virtual Sv<DevCuidSet> enumerateMpci(const std::string &sbdf);
    // Keys of the active virtual GPUs made on a GPU.
    virtual Sv<DevCuidSet> enumerateVirt(const std::string &sbdf);
    // Whether the mediated device `uuid` exists.
    virtual bool hasMdevDevice(const std::string &uuid);
    // Where the enumerator finds the answers of a running start-up (see
    // StartUpAnswers); one that keeps nothing ignores it.
    virtual void answerStartUpFrom(std::shared_ptr<const linux_::StartUpSlot>) {}
};

namespace linux_ {

// Whole matches of the enumerator's fixed name patterns, read character by
// character: each answers as a whole match of its pattern does, and none
// allocates.
bool isMiscNodeName(std::string_view text);    // qzgpu\.[0-9]+
bool isPciAddressName(std::string_view text);  // PCI_ADDR_PATTERN
bool isProcGpuEntry(std::string_view text);    // gpu[0-9]+

class ModelEnumerator final : public ModelEnumeratorBase {
public:
    // Every result that is not state 0 carries an empty set or an all-zero key.

    // States: 2 no misc node in /dev or no driver directory (a driver directory
    // without any bound function gives 0 and no key), 1 a device whose key
    // cannot be built or another failure to open the driver directory.  SR-IOV
    // virtual functions and devices whose own node is missing from /dev are
    // left out.
    Sv<DevCuidSet> enumeratePcie() override;
    // Type 1 or 2 whatever the driver mode; state 6 for an SR-IOV virtual function.
    Sv<DevCuid> enumeratePcie(const std::string &sbdf) override;
    // Type-3 keys with the parent's address and family; state 9 for a function
    // with fewer than two misc nodes.
    Sv<DevCuidSet> enumerateMpci(const std::string &sbdf) override;
    // Type-4 keys with the parent's address and family and the vGPU id; state 6
    // without the mediated-device bus.
    Sv<DevCuidSet> enumerateVirt(const std::string &sbdf) override;
    bool hasMdevDevice(const std::string &uuid) override;
    void answerStartUpFrom(std::shared_ptr<const StartUpSlot> slot) override { startUp_ = std::move(slot); }

    // The reads below go through a running start-up's answers, and walk from
    // the held driver directory `from` when one is given (see HeldDir).

    // Chip family from the function's device id file.
    Sv<DevArch> getPcieDevArch(const std::string &sbdf, HeldDir *from = nullptr);
    // Key {type, family, packed address, number of `miscName`}.
    Sv<DevCuid> genDevCuid(DevType type, const std::string &sbdf, const std::string &miscName, HeldDir *from = nullptr);
    // Key of the mediated device `uuid` on parent `sbdf`.
    Sv<DevCuid> genVirtCuid(const std::string &sbdf, const std::string &uuid);
    // The function's misc node names, its own node first (told apart from its
    // MPC instances' through procfs when it has several); state 6 for an SR-IOV
    // virtual function.
    Sv<std::vector<std::string>> getPcieDevMiscNames(const std::string &sbdf, HeldDir *from = nullptr);
    // The misc node names in `dir` whose entry kind `mask` admits, by ascending
    // number (qzgpu.9 before qzgpu.10).
    static Sv<std::vector<std::string>> getDevNamesCommon(const std::string &dir, int mask, HeldDir *from = nullptr);
    // The misc node names that /proc/driver/vesk/gpuN/devname give.  The set is
    // left as it was when the directory cannot be opened; a devname that cannot
    // be read ends the scan with the names read before it.
    static void getDeviceNameFromProc(std::unordered_set<std::string> &names, StartUpAnswers *answers = nullptr);

private:
    // The running start-up's answers, or null.
    StartUpAnswers *answers() const;

    std::shared_ptr<const StartUpSlot> startUp_;
};

}  // namespace linux_
}  // namespace qzmp
