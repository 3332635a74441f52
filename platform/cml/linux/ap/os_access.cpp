/*
 * Answers three questions by reading the driver's directories and parameter files: whether the
 * video unit is enabled, which PCI address belongs to a misc device, and which DRM node a PCI
 * function has. The functions keep no state about devices, so each call looks at the file system
 * or, for the video unit, at the start-up answers it was given. Only paths and compiled name
 * patterns are kept between calls. The address found by the misc name lookup has the form the DRM
 * lookup expects as its `sbdf`.
 */
#include "platform/cml/linux/ap/os_access.h"

#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/linux/host.h"
#include "platform/cml/linux/startup_answers.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

Sv<bool> AccessOs::isVpuEnable(StartUpAnswers *answers) {
    // Built on the first call and then reused; as a local static its initialisation is also
    // thread-safe.
    static const std::string path = MODULE_PARAM_DIR + "/" + DISABLE_VPU_PARAM;
    std::string text;
    if (FsHelper::read(path, text, answers) < 0) {
        QZ_LOGE << "read from " << path << " failed";
        return Sv<bool>(QZMP_FILE_READ_FAILED, false);
    }
    QZ_LOGI << DISABLE_VPU_PARAM << " parameter read from file value is " << text;
    // Sysfs texts usually end in a newline, so "0\n" must be trimmed before it can equal "0".
    text = trimSpace(text);
    struct stat st {};
    bool driverPresent = statThrough(answers, VDE_DRIVER_DIR, &st) == 0;
    // A missing driver directory gives false with a good state, which differs from the unreadable
    // parameter above, where the state is an error.
    return Sv<bool>::ok(driverPresent && text == "0");
}

std::string AccessOs::getPciBdfFromSysfs(const std::string &miscName) {
    static const std::string addrPattern = "^[0-9a-fA-F]{4,8}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-9a-fA-F]{1}$";
    // The driver's directory also holds entries such as "bind" and "module". The pattern lets
    // through only addresses like 0000:3b:00.0.
    static const FsHelper::Matcher isAddress(addrPattern, true);
    // The function whose misc directory holds a directory of exactly that
    // name: the same test as a whole match of the name with every special
    // character escaped, without compiling it.
    const auto hasNode = [&miscName](const std::string &dir) {
        bool found = false;
        FsHelper::iterEntries(
            dir,
            [&](const dirent &e) {
                // The callback's result says whether to go on, so the walk ends at the first equal
                // name.
                found = miscName == e.d_name;
                return !found;
            },
            ENTRY_DIR);
        return found;
    };
    std::string found;
    FsHelper::iterEntries(
        PCI_DRIVER_DIR,
        [&](const dirent &e) {
            const std::string name = e.d_name;
            if (!isAddress(name)) return true;
            if (!hasNode(PCI_DRIVER_DIR + "/" + name + "/" + "misc")) return true;
            found = name;
            // Stops at the first function that has the node; `found` stays empty when the walk
            // runs out.
            return false;
        },
        ENTRY_LINK | ENTRY_OTHER);
    return found;
}

Sv<std::string> AccessOs::getDrmDevPath(const std::string &sbdf, const std::string &prefix) {
    // The two node kinds' patterns are kept; another prefix is compiled for the call.
    static const std::string cardPattern = CARD_PREFIX + "[0-9]+";
    static const std::string renderPattern = RENDER_PREFIX + "[0-9]+";
    const std::string dir = PCI_DRIVER_DIR + "/" + sbdf + "/" + DRM_DIR;
    std::string name;
    if (prefix == CARD_PREFIX) {
        static const FsHelper::Matcher isCard(cardPattern, true);
        FsHelper::searchEntry(dir, isCard, FsHelper::anyEntry, name, ENTRY_DIR);
    } else if (prefix == RENDER_PREFIX) {
        static const FsHelper::Matcher isRender(renderPattern, true);
        FsHelper::searchEntry(dir, isRender, FsHelper::anyEntry, name, ENTRY_DIR);
    } else {
        FsHelper::searchEntry(dir, prefix + "[0-9]+", FsHelper::anyEntry, name, ENTRY_DIR, true);
    }
    // The search leaves `name` empty both when the directory has no fitting entry and when it
    // gives none at all; the caller sees the same failure.
    if (name.empty()) return Sv<std::string>(QZMP_FAILURE, std::string());
    return Sv<std::string>::ok(DEV_DIR + "/" + DRI_DIR + "/" + name);
}

}  // namespace qzmp::linux_
