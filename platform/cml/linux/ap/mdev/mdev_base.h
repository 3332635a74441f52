// The kernel's mediated-device tree in sysfs as the library reads it (it never
// writes it):
//   /sys/class/mdev_bus/<sbdf>/mdev_supported_types/<typeId>/{name,device_api,
//       description,available_instances}
//   /sys/class/mdev_bus/<sbdf>/<uuid>                    one per device on that parent
//   /sys/bus/mdev/devices/<uuid> -> the device directory, holding the link
//       mdev_type and qzgpu_vgpu/vgpu_id
// Every operation reads the tree afresh and keeps nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cml/common/state.h"
#include "platform/cml/linux/fs_helper.h"

namespace qzmp::linux_ {

inline const std::string MDEV_BUS_CLASS_DIR = "/sys/class/mdev_bus";
inline const std::string MDEV_DEVICES_DIR = "/sys/bus/mdev/devices";
inline const std::string MDEV_SUPPORTED_TYPES = "mdev_supported_types";
inline const std::string MDEV_TYPE_LINK = "mdev_type";
inline const std::string MDEV_VGPU_DIR = "qzgpu_vgpu";
inline const std::string MDEV_AVAILABLE_INSTANCES = "available_instances";
inline const std::string MDEV_NAME = "name";
inline const std::string MDEV_DEVICE_API = "device_api";
inline const std::string MDEV_DESCRIPTION = "description";
inline const std::string MDEV_VGPU_ID = "vgpu_id";

// Names of type directories, matched whole.
inline const std::string MDEV_TYPE_ID_PATTERN = "qzgpu-[0-9]*";

class StartUpAnswers;

// The mediated-device bus is present: /sys/class/mdev_bus exists (asked
// through a start-up's answers when one is given).
bool isMdevBusPresent(StartUpAnswers *answers = nullptr);
// The file's text without trailing white space; state 8 when it cannot be read
// or is empty.
Sv<std::string> readFileTrimmed(const std::string &path);
// Canonical logical path: 0, or -1 with `out` unchanged.
int realPath(const std::string &path, std::string &out);
// Whole matches of the type-id and UUID patterns, each compiled once.
const FsHelper::Matcher &mdevTypeIdMatcher();
const FsHelper::Matcher &mdevUuidMatcher();
bool isMdevTypeId(const std::string &text);
bool isMdevUuid(const std::string &text);

class MdevBase {
public:
    // `answers`: the start-up's, while one builds the object; else null.
    explicit MdevBase(std::string p, StartUpAnswers *answers = nullptr) : path(std::move(p)), answers_(answers) {}

    std::string getPath() const { return path; }

    // The UUID-named directories and links of `dir`, sorted bytewise; state 1
    // when it cannot be opened.
    static Sv<std::vector<std::string>> listUuids(const std::string &dir);

protected:
    const std::string path;
    StartUpAnswers *const answers_;
};

}  // namespace qzmp::linux_
