// Reading a PCI function's sysfs attributes: ids, link speeds and widths and the
// configuration header, and the PCIe facts of a GPU told from them when the
// driver cannot report them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/cml/common/mkis/mkis_records.h"
#include "platform/cml/common/state.h"

namespace qzmp::linux_ {

// One PCI function and the attribute file opened last through it.
struct PciSysfsDev {
    int32_t fd = -1;   // descriptor of the attribute opened last; -1 when none
    int32_t pos = -1;  // position after the last read; 0 right after an open, -1 after a failed read
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
};

struct PciSysfsInfo {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint32_t subsystemVendorId = 0;
    uint32_t subsystemId = 0;
    float maxLinkSpeed = 0;  // GT/s
    float curLinkSpeed = 0;
    uint32_t maxLinkWidth = 0;  // lanes
    uint32_t curLinkWidth = 0;
    uint32_t maxGen = 0;
    uint32_t curGen = 0;
    uint32_t revisionId = 0;
};

// The reader of one PCI function, for one query.
class PciAccess {
public:
    // `sbdf` as sysfs names PCI functions, e.g. 0000:3b:00.0.
    explicit PciAccess(const std::string &sbdf);
    ~PciAccess();
    PciAccess(const PciAccess &) = delete;
    PciAccess &operator=(const PciAccess &) = delete;

    // Resets the record and parses the address; opens nothing.
    static void initDev(PciSysfsDev &dev, const std::string &sbdf);
    // Opens /sys/bus/pci/devices/<address>/<attr> in place of the descriptor held
    // before: 0, or 1 when it cannot be opened.
    static int sysFsInit(PciSysfsDev &dev, const std::string &attr);
    // Opens `attr` afresh and reads up to `length` bytes from `offset`: 0, or 1
    // when it cannot be opened, positioned or read.  The record's `pos` ends at
    // offset + the bytes read, so a caller that needs all `length` bytes checks it.
    static int readConfig(PciSysfsDev &dev, const std::string &attr, int64_t offset, void *buffer, size_t length);
    static void closeFd(PciSysfsDev &dev);

    // Every fact of PciSysfsInfo: 0, or 1 at the first step that fails (logged).
    int getPciInfo(PciSysfsInfo &info);

    const std::unordered_map<uint32_t, uint32_t> &genTable() const { return genTable_; }
    const PciSysfsDev &dev() const { return dev_; }
    const std::string &sbdf() const { return sbdf_; }

private:
    int getPciVendorAndDeviceId(PciSysfsInfo &info);
    int getPciMaxLinkSpeed(PciSysfsInfo &info);
    int getPciCurLinkSpeed(PciSysfsInfo &info);
    int getPciMaxLinkWidth(PciSysfsInfo &info);
    int getPciCurLinkWidth(PciSysfsInfo &info);
    int getPciSubSysVendorAndDeviceId(PciSysfsInfo &info);
    int getPciRevisionId(PciSysfsInfo &info);
    int getPciBitWidthAndTotalBarMemory();
    int getPciGen(float speed, uint32_t &gen) const;

    int readLinkSpeed(const std::string &attr, float &speed);
    int readLinkWidth(const std::string &attr, uint32_t &width);
    int readHeader(unsigned char (&header)[64]);

    std::unordered_map<uint32_t, uint32_t> genTable_;
    PciSysfsDev dev_;
    std::string sbdf_;
};

// The eleven PCIe facts of a function, each at state 0.
PcieInfo toPcieInfo(const PciSysfsInfo &info);

// The PCIe facts of the GPU that owns misc node qzgpu.<miscNumber>, read from
// sysfs: state 1 with every field at state 6 when no bound function owns the
// node or a fact cannot be read; state 0 with all eleven fields otherwise.
// (The operating-system side of the access point, AccessOs, serves it.)
Sv<PcieInfo> getPcieInfoFromOs(uint64_t miscNumber);

}  // namespace qzmp::linux_
