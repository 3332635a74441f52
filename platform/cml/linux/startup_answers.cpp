#include "platform/cml/linux/startup_answers.h"

#include <cerrno>
#include <new>

#include "platform/cml/linux/ap/mdev/mdev_base.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

namespace {

// The node's parameter file, read by every GPU's objects.
bool hostWideFile(const std::string &path) { return path == "/etc/qzparams"; }

// Whether the host has mediated devices and the video driver: asked by every
// GPU's access point.
bool hostWideDir(const std::string &path) { return path == MDEV_BUS_CLASS_DIR || path == VDE_DRIVER_DIR; }

}  // namespace

const StartUpAnswers::File *StartUpAnswers::file(const std::string &path) const {
    if (asking_) return nullptr;
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

void StartUpAnswers::keepFile(const std::string &path, const std::string &text, int64_t rc) {
    if (rc > 0 && !asking_) files_.insert_or_assign(path, File{text, rc});
}

void StartUpAnswers::keepAbsent(const std::string &path) noexcept {
    if (asking_ || !hostWideFile(path)) return;
    const int err = errno;
    try {
        files_.insert_or_assign(path, File{std::string(), -1});
    } catch (const std::bad_alloc &) {
        // Not kept: the next read asks the host again.
    }
    errno = err;
}

int StartUpAnswers::stat(const std::string &path, struct stat *st) {
    if (asking_ || !hostWideDir(path)) return Host::stat(path, st);
    if (const auto it = stats_.find(path); it != stats_.end()) {
        // As the call did: the record on success, errno on failure.
        if (it->second.rc == 0)
            *st = it->second.st;
        else
            errno = it->second.err;
        return it->second.rc;
    }
    const int rc = Host::stat(path, st);
    const int err = errno;
    try {
        stats_.insert_or_assign(path, Stat{rc, err, *st});
    } catch (const std::bad_alloc &) {
        // Not kept: the next stat asks the host again.
    }
    errno = err;
    return rc;
}

int statThrough(StartUpAnswers *answers, const std::string &path, struct stat *st) {
    return answers != nullptr ? answers->stat(path, st) : Host::stat(path, st);
}

}  // namespace qzmp::linux_
