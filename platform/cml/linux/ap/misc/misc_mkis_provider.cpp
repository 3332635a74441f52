/*
 * Connects to a GPU's kernel node and works out which interface protocol to speak with it. init()
 * opens the node, probes the driver's version, picks the accessor for the agreed major and loads
 * the interface list that accessor reports. If neither probe works, a built-in list is loaded and
 * there is no accessor, which the later calls allow for. The accessor works on the provider's
 * descriptor and kernel I/O object, so init() has to come before postInit(), the probes and the
 * architecture setter.
 */
#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/constants.h"
#include "sdk/log.h"
#include "sdk/wire_bytes.h"

namespace qzmp::linux_ {

namespace {

// Majors this side accepts. init() gives any agreed major other than 0 the V1 accessor, so
// widening the range also calls for a new branch there.
constexpr VersionRange kLocalProtocolRange{0, 1};

}  // namespace

MiscMkisProvider::MiscMkisProvider(std::string nodeName) : nodeName_(std::move(nodeName)) {}

MiscMkisProvider::~MiscMkisProvider() {
    // The accessor was given this descriptor, so it goes before the descriptor is closed. io_ is
    // null if init() never ran.
    accessor_.reset();
    if (fd_ >= 0 && io_) io_->close(fd_);
}

MkisSv<int> MiscMkisProvider::init() {
    // The accessor and the list may change below: no handle negotiated
    // before outlives them.
    dropKeptHandles();
    io_ = Host::kernelIo();
    fd_ = io_->open(DEV_DIR + "/" + nodeName_, O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        // Saved at once, because the logging calls below may change errno.
        const int err = errno;
        QZ_LOGE << "open " << nodeName_ << " failed. value is " << static_cast<int32_t>(fd_) << " errno is "
                << static_cast<int32_t>(err);
        return MkisSv<int>(MKIS_FAILURE, 0);
    }
    const auto probe = getMkisProbe();
    if (probe.state != MKIS_OK) {
        // A driver that answers neither probe still counts as initialised. accessor_ isn't created
        // on this path, so on a first init() postInit() has nothing to do and the architecture
        // isn't stored.
        QZ_LOGE << "get mkis probe failed. use default mkis list";
        loadList(mkisListDefault().value);
        return MkisSv<int>(MKIS_OK, 0);
    }
    remoteMajor_ = probe.value.currentMajor;
    remoteMinor_ = probe.value.currentMinor;
    // The remote side is passed as a range with equal ends, so its current major is the sole
    // candidate; the older version in the probe plays no part in this choice.
    const auto major = versionStrategy({remoteMajor_, remoteMajor_}, kLocalProtocolRange);
    if (major.state != MKIS_OK) return MkisSv<int>(major.state, 0);
    if (major.value == 0) {
        accessor_ = std::make_unique<MiscKernelAccessorV0>(fd_, io_);
    } else {
        accessor_ = std::make_unique<MiscKernelAccessorV1>(fd_, io_);
    }
    // The whole probe record is handed over because it also carries the interface count, which
    // just the V0 probe fills in.
    auto listed = accessor_->sharedMkisList(probe.value);
    // Accessors report in the QZMP state set and the provider in the MKIS one, so the state is
    // translated here instead of being passed on.
    if (listed.state != QZMP_OK) return MkisSv<int>(MKIS_FAILURE, 0);
    loadList(std::move(listed.value));
    return MkisSv<int>(MKIS_OK, 0);
}

MkisSv<int> MiscMkisProvider::postInit() {
    // Success, not failure: without an accessor there is no further setup to perform.
    if (!accessor_) return MkisSv<int>(MKIS_OK, 0);
    const auto r = accessor_->postInit(*this);
    return MkisSv<int>(r.state == QZMP_OK ? MKIS_OK : MKIS_FAILURE, 0);
}

MkisSv<MiscIntfList> MiscMkisProvider::mkisListDefault() const {
    QZ_LOGD << "Faking mkis list for legacy driver !";
    MiscIntfList list;
    // Seven entries, ids 0 to 6, each with the single version 0.
    for (uint32_t id = 0; id <= 6; ++id) list.emplace(static_cast<MiscMkisIntfName>(id), VersionRange{0, 0});
    return MkisSv<MiscIntfList>(MKIS_OK, std::move(list));
}

void MiscMkisProvider::setAccessorParam(uint32_t arch) {
    // The value is dropped when no accessor exists, so a call made before init() has no effect and
    // getAccessorParam() goes on returning 0.
    if (accessor_) accessor_->setDevArch(arch);
}

uint32_t MiscMkisProvider::getAccessorParam() const { return accessor_ ? accessor_->getDevArch() : 0; }

MkisSv<MkisProbe> MiscMkisProvider::getMkisProbeV1() {
    // The buffer must match the size encoded in the request number, since the kernel may fill all
    // 12 bytes. Just the first eight are decoded, as four 16-bit numbers.
    uint8_t rec[12] = {};
    if (io_->ioctl(fd_, kMkisProbeV1Ioctl, rec) != 0) return MkisSv<MkisProbe>(MKIS_FAILURE);
    MkisProbe p;
    p.currentMajor = qzsdk::getU16(rec, 0);
    p.currentMinor = qzsdk::getU16(rec, 2);
    p.oldMajor = qzsdk::getU16(rec, 4);
    p.oldMinor = qzsdk::getU16(rec, 6);
    return MkisSv<MkisProbe>(MKIS_OK, p);
}

MkisSv<MkisProbe> MiscMkisProvider::getMkisProbeV0() {
    uint8_t rec[16] = {};
    if (io_->ioctl(fd_, kMkisProbeV0Ioctl, rec) != 0) return MkisSv<MkisProbe>(MKIS_FAILURE);
    MkisProbe p;
    // This record has no separate older version, so both pairs get the same numbers. The interface
    // count follows at offset 4.
    p.currentMajor = p.oldMajor = qzsdk::getU16(rec, 0);
    p.currentMinor = p.oldMinor = qzsdk::getU16(rec, 2);
    p.intfCount = qzsdk::getU32(rec, 4);
    return MkisSv<MkisProbe>(MKIS_OK, p);
}

MkisSv<MkisProbe> MiscMkisProvider::getMkisProbe() {
    // The newer request goes first and the V0 one is tried after any failure, whatever its cause.
    // An error from here makes init() fall back to the built-in list.
    const auto v1 = getMkisProbeV1();
    if (v1.state == MKIS_OK) {
        const MkisProbe &p = v1.value;
        QZ_LOGI << "use V1 query remote mkis version success, remote mkis version info is "
                << "current major " << static_cast<int32_t>(p.currentMajor) << "current minor "
                << static_cast<int32_t>(p.currentMinor) << "old major " << static_cast<int32_t>(p.oldMajor)
                << "old minor " << static_cast<int32_t>(p.oldMinor);
        return v1;
    }
    QZ_LOGW << "use getMkisProbeV1 query remote mkis version failed, use v0 for a try";
    const auto v0 = getMkisProbeV0();
    if (v0.state != MKIS_OK) {
        QZ_LOGE << "use getMkisProbeV1 and V0 query remote mkis version all failed";
        return MkisSv<MkisProbe>(MKIS_FAILURE);
    }
    const MkisProbe &p = v0.value;
    QZ_LOGI << "use V0 query remote mkis version success, remote mkis version info is "
            << "current major " << static_cast<int32_t>(p.currentMajor) << "current minor "
            << static_cast<int32_t>(p.currentMinor) << "old major " << static_cast<int32_t>(p.oldMajor) << "old minor "
            << static_cast<int32_t>(p.oldMinor) << "interface count " << p.intfCount;
    return v0;
}

void setMiscProviderDevArch(const std::shared_ptr<MiscMkisProvider> &provider, uint32_t arch) {
    // A reference of its own keeps the provider alive until the call is done, even if the caller's
    // pointer is reset during it. A null provider is accepted and ignored.
    const std::shared_ptr<MiscMkisProvider> hold = provider;
    if (hold) hold->setAccessorParam(arch);
}

}  // namespace qzmp::linux_
