// Path, node-name and pattern texts shared by the Linux access code, and a
// small number map.  All are logical paths: the file-system view of the Host
// seam maps them when a file operation uses them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qzmp::linux_ {

// The family's PCI vendor id (a build setting).
inline constexpr uint16_t kPciVendorId = QZ_PCI_VENDOR_ID;

// Driver name; misc node names are this name, "." and a decimal number.
inline const std::string DRIVER_NAME = "qzgpu";

// Device nodes.
inline const std::string DEV_DIR = "/dev";
inline const std::string DRI_DIR = "dri";
inline const std::string DRM_DIR = "drm";
inline const std::string CARD_PREFIX = "card";
inline const std::string RENDER_PREFIX = "renderD";
inline const std::string ION_NAME = "ion";

// PCI bus and the driver's PCI directory.
inline const std::string PCI_BUS_DIR = "/sys/bus/pci";
inline const std::string PCI_DRIVER_DIR = PCI_BUS_DIR + "/drivers/qzgpu";

// The driver's procfs tree and the per-GPU event file.
inline const std::string PROC_DRIVER_DIR = "/proc/driver/vesk";
inline const std::string EVENT_REPORT_SUFFIX = "/event_report";

// Module parameters.
inline const std::string MODULE_PARAM_DIR = "/sys/module/qzgpu/parameters";
inline const std::string DRIVER_MODE_PARAM = "qzgpu_driver_mode";
inline const std::string DISABLE_VPU_PARAM = "disable_vpu";

// Platform drivers and the video engine driver.
inline const std::string PLATFORM_DRIVER_DIR = "/sys/bus/platform/drivers";
inline const std::string VDE_DRIVER_DIR = PLATFORM_DRIVER_DIR + "/qzgpu_vde";

// Misc subdirectory of a PCI function bound to the driver.
inline const std::string MISC_SUFFIX = "/misc";

// Regular-expression texts (ECMAScript).
inline const std::string UUID_PATTERN = "[0-9a-zA-Z]{8}-[0-9a-zA-Z]{4}-[0-9a-zA-Z]{4}-[0-9a-zA-Z]{4}-[0-9a-zA-Z]{12}";
inline const std::string PCI_ADDR_PATTERN = "[0-9a-zA-Z]{4,8}:[0-9a-zA-Z]{2}:[0-9a-zA-Z]{2}\\.[0-9a-zA-Z]{1}";

// Efuse code of a family-1 board to its PCI device id.
inline const std::map<uint32_t, uint32_t> lormEfuseCodeToDeviceId = {
    {15, 0x101}, {9, 0x102}, {13, 0x121}, {14, 0x105}, {5, 0x106}, {12, 0x122}, {8, 0x123},
};

}  // namespace qzmp::linux_
