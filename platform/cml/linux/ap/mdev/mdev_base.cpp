/*
 * Shared ground for reading mediated devices from sysfs: a check for the bus, small file and path
 * readers, and the two name matchers the directory searches use. The type and device classes build
 * their paths on MdevBase and pass results through these helpers as a value with a state. Apart
 * from the two matchers, built once on first use, nothing is kept between calls.
 */
#include "platform/cml/linux/ap/mdev/mdev_base.h"

#include <sys/stat.h>

#include <cctype>

#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/linux/host.h"
#include "platform/cml/linux/startup_answers.h"

namespace qzmp::linux_ {

bool isMdevBusPresent(StartUpAnswers *answers) {
    struct stat st {};
    return statThrough(answers, MDEV_BUS_CLASS_DIR, &st) == 0;
}

Sv<std::string> readFileTrimmed(const std::string &path) {
    std::string text;
    // A result below 1 covers an empty file too. A file holding just "\n" gets past this test and
    // yields an ok state with empty text.
    if (FsHelper::read(path, text) < 1) return Sv<std::string>(QZMP_FILE_READ_FAILED, std::string());
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    text.resize(end);
    return Sv<std::string>::ok(std::move(text));
}

int realPath(const std::string &path, std::string &out) {
    std::string resolved;
    // Resolving into a local first leaves the caller's string untouched on failure.
    if (Host::realpath(path, resolved) != 0) return -1;
    out = std::move(resolved);
    return 0;
}

const FsHelper::Matcher &mdevTypeIdMatcher() {
    static const FsHelper::Matcher m(MDEV_TYPE_ID_PATTERN, true);
    return m;
}

const FsHelper::Matcher &mdevUuidMatcher() {
    static const FsHelper::Matcher m(UUID_PATTERN, true);
    return m;
}

bool isMdevTypeId(const std::string &text) { return mdevTypeIdMatcher()(text); }

bool isMdevUuid(const std::string &text) { return mdevUuidMatcher()(text); }

Sv<std::vector<std::string>> MdevBase::listUuids(const std::string &dir) {
    std::vector<std::string> names;
    if (FsHelper::searchEntries(dir, mdevUuidMatcher(), FsHelper::anyEntry, names,
                                ENTRY_DIR | ENTRY_LINK | SORT_NAMES) != 0)
        return Sv<std::vector<std::string>>(QZMP_FAILURE, {});
    return Sv<std::vector<std::string>>::ok(std::move(names));
}

}  // namespace qzmp::linux_
