/*
 * Brings up a render node in two steps. init opens the node, probes the driver's version, and then
 * either loads the driver's own interface list through a new accessor or, when the probe fails,
 * loads a built-in list without creating one. postInit and the accessor parameter calls therefore
 * cope with a null accessor. The descriptor and the I/O object that opened it stay with the
 * provider until destruction; the accessor only borrows the descriptor.
 */
#include "platform/cml/linux/ap/render/render_mkis_provider.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/cml/linux/constants.h"
#include "sdk/log.h"
#include "sdk/wire_bytes.h"

namespace qzmp::linux_ {

namespace {

// Major 0 is the only protocol offered; init sets the driver's major against this range.
constexpr VersionRange kRenderProtocolRange{0, 0};

std::string errnoText(int err) {
    char buf[256] = {};
    // The GNU form returns the text, which may or may not be `buf`.
    const char *text = strerror_r(err, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

RenderMkisProvider::RenderMkisProvider(std::string nodeName, uint32_t arch, uint32_t vgpuId)
    : vgpuId_(vgpuId), arch_(arch), nodeName_(std::move(nodeName)) {}

RenderMkisProvider::~RenderMkisProvider() {
    // The accessor still holds the descriptor, so it goes before the close.
    accessor_.reset();
    if (fd_ >= 0 && io_) io_->close(fd_);
}

MkisSv<int> RenderMkisProvider::init() {
    // The accessor and the list may change below: no handle negotiated
    // before outlives them.
    dropKeptHandles();
    io_ = Host::kernelIo();
    fd_ = io_->open(DEV_DIR + "/" + DRI_DIR + "/" + nodeName_, O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        // Saved at once, because the logging below may overwrite errno.
        const int err = errno;
        QZ_LOGE << "open " << nodeName_ << " failed. error is " << errnoText(err);
        return MkisSv<int>(MKIS_FAILURE, 0);
    }
    const auto probe = getMkisProbe();
    if (probe.state != MKIS_OK) {
        QZ_LOGE << "get mkis probe failed. error code is " << static_cast<int32_t>(probe.state)
                << " use default mkis list";
        // A driver that does not answer the probe is still accepted: init succeeds, with each
        // known interface listed under the range {0, 0}.
        loadList(mkisListDefault().value);
        return MkisSv<int>(MKIS_OK, 0);
    }
    remoteMajor_ = probe.value.currentMajor;
    remoteMinor_ = probe.value.currentMinor;
    // The driver names a single major, so it is passed as a range of one value: major 0 becomes
    // {0, 0}.
    const auto major = versionStrategy({remoteMajor_, remoteMajor_}, kRenderProtocolRange);
    if (major.state != MKIS_OK) return MkisSv<int>(major.state, 0);
    if (major.value != 0) {
        QZ_LOGE << "not supported mkis major version";
        return MkisSv<int>(MKIS_FAILURE, 0);
    }
    QZ_LOGI << "use mkis major 0 as protocol";
    accessor_ = std::make_unique<RenderKernelAccessor>(fd_, vgpuId_, arch_, io_);
    auto listed = accessor_->mkisList(probe.value);
    // The accessor reports in QZMP codes, so whatever its failure was, callers see MKIS_FAILURE.
    if (listed.state != QZMP_OK) return MkisSv<int>(MKIS_FAILURE, 0);
    loadList(std::move(listed.value));
    return MkisSv<int>(MKIS_OK, 0);
}

// Without an accessor there is no core table to load, which counts as success.
MkisSv<int> RenderMkisProvider::postInit() {
    if (!accessor_) return MkisSv<int>(MKIS_OK, 0);
    const auto r = accessor_->postInit();
    return MkisSv<int>(r.state == QZMP_OK ? MKIS_OK : MKIS_FAILURE, 0);
}

MkisSv<RenderIntfList> RenderMkisProvider::mkisListDefault() const {
    QZ_LOGD << "Faking mkis list for legacy driver !";
    RenderIntfList list;
    for (const RenderMkisIntfName id : kRenderIntfIds) list.emplace(id, VersionRange{0, 0});
    return MkisSv<RenderIntfList>(MKIS_OK, std::move(list));
}

void RenderMkisProvider::setAccessorParam(uint32_t arch) {
    if (accessor_) accessor_->setArch(arch);
}

uint32_t RenderMkisProvider::getAccessorParam() const { return accessor_ ? accessor_->getArch() : 0; }

MkisSv<MkisProbe> RenderMkisProvider::getMkisProbeV1() { return MkisSv<MkisProbe>(MKIS_FAILURE, MkisProbe{}); }

MkisSv<MkisProbe> RenderMkisProvider::getMkisProbeV0() {
    uint8_t rec[16] = {};
    const int ret = drmIoctlRetry(*io_, fd_, kRenderProbeIoctl, rec);
    if (ret != 0) return MkisSv<MkisProbe>(MKIS_FAILURE, MkisProbe{});
    MkisProbe p;
    // The major is in bytes 0-1, the minor in bytes 2-3 and the interface count in bytes 4-7. No
    // oldest version is read, so the current one stands for both.
    p.currentMajor = p.oldMajor = qzsdk::getU16(rec, 0);
    p.currentMinor = p.oldMinor = qzsdk::getU16(rec, 2);
    p.intfCount = qzsdk::getU32(rec, 4);
    return MkisSv<MkisProbe>(MKIS_OK, p);
}

MkisSv<MkisProbe> RenderMkisProvider::getMkisProbe() {
    QZ_LOGI << "through mkis1.0 query mkis version failed use mkis0.0 for a try";
    const auto v0 = getMkisProbeV0();
    if (v0.state != MKIS_OK) {
        QZ_LOGI << "through mkis0.0 query mkis version failed";
        return MkisSv<MkisProbe>(MKIS_FAILURE, MkisProbe{});
    }
    const MkisProbe &p = v0.value;
    QZ_LOGI << "use mkis0.0 to query remote mkis version success. current major version is "
            << static_cast<int32_t>(p.currentMajor) << "current minor version is "
            << static_cast<int32_t>(p.currentMinor) << "oldest major version is " << static_cast<int32_t>(p.oldMajor)
            << "oldest minor version is " << static_cast<int32_t>(p.oldMinor);
    return v0;
}

}  // namespace qzmp::linux_
