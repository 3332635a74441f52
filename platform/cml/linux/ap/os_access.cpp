#include "platform/cml/linux/ap/os_access.h"

#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

Sv<bool> AccessOs::isVpuEnable() {
    const std::string path = MODULE_PARAM_DIR + "/" + DISABLE_VPU_PARAM;
    std::string text;
    if (FsHelper::read(path, text) < 0) {
        QZ_LOGE << "read from " << path << " failed";
        return Sv<bool>(QZMP_FILE_READ_FAILED, false);
    }
    QZ_LOGI << DISABLE_VPU_PARAM << " parameter read from file value is " << text;
    text = trimSpace(text);
    struct stat st {};
    bool driverPresent = Host::stat(VDE_DRIVER_DIR, &st) == 0;
    return Sv<bool>::ok(driverPresent && text == "0");
}

std::string AccessOs::getPciBdfFromSysfs(const std::string &miscName) {
    static const std::string addrPattern = "^[0-9a-fA-F]{4,8}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-9a-fA-F]{1}$";
    // Appended piece by piece: "^" + std::string(...) trips GCC 12's -Wrestrict.
    std::string nodePattern = "^";
    nodePattern += escapeRegex(miscName);
    nodePattern += '$';
    std::string found;
    FsHelper::iterEntries(
        PCI_DRIVER_DIR,
        [&](const dirent &e) {
            const std::string name = e.d_name;
            if (!FsHelper::matchNoThrow(name, addrPattern, true)) return true;
            if (!FsHelper::hasEntry(PCI_DRIVER_DIR + "/" + name + "/" + "misc", nodePattern, ENTRY_DIR)) return true;
            found = name;
            return false;
        },
        ENTRY_LINK | ENTRY_OTHER);
    return found;
}

Sv<std::string> AccessOs::getDrmDevPath(const std::string &sbdf, const std::string &prefix) {
    std::string name;
    FsHelper::searchEntry(PCI_DRIVER_DIR + "/" + sbdf + "/" + DRM_DIR, prefix + "[0-9]+", FsHelper::anyEntry, name,
                          ENTRY_DIR, true);
    if (name.empty()) return Sv<std::string>(QZMP_FAILURE, std::string());
    return Sv<std::string>::ok(DEV_DIR + "/" + DRI_DIR + "/" + name);
}

}  // namespace qzmp::linux_
