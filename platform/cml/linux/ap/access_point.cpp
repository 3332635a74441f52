/*
 * Brings one device from its identity to a usable state: it opens the kernel contexts, reads or
 * composes the description, and caches both for the commands. init() picks one of two paths by
 * device type; the description's state turns to 0 only once the misc context behind it is in
 * place, and that state is what marks the device as ready. Some steps of the initialisation are
 * commands themselves, run through doExec, so the misc context has to be set before them. The
 * render context alone may change after init: a reset runs initRenderContext() again while other
 * threads use the slot.
 */
#include "platform/cml/linux/ap/access_point.h"

#include <string>
#include <utility>

#include "platform/cml/common/access_released.h"
#include "platform/cml/common/mkis/mkis_provider.h"
#include "platform/cml/linux/ap/device_desc_os.h"
#include "platform/cml/linux/ap/device_uuid.h"
#include "platform/cml/linux/ap/mdev/mdev_virtual.h"
#include "platform/cml/linux/ap/os_access.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/environment.h"
#include "platform/cml/linux/fs_helper.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

// For results that carry no value: callers read the state, and the value is a constant 0.
Sv<int> stateOnly(QzmpReturn s) { return Sv<int>(s, 0); }

// Converts states and types to a plain integer before they reach the log stream, so the log shows
// their number.
uint32_t u32(uint32_t v) { return v; }

// The firmware part whose version is checked.
constexpr char kRtosPart[] = "rtos";
// Lowest versions that checkFwVersion() accepts without a log entry; an equal version passes.
constexpr uint32_t kMinRtosLorm = 703;
constexpr uint32_t kMinRtosWbx = 20001;

// The name of a DRM render node, renderD<N>, whole: the one kind of node the
// render context opens.
const FsHelper::Matcher &isRenderNodeName() {
    // Built on the first call and then shared by every access point; the language makes that first
    // construction safe between threads.
    static const FsHelper::Matcher matcher(RENDER_PREFIX + "[0-9]+", true);
    return matcher;
}

}  // namespace

// The description starts as the default object, not as null, so getDevDesc() can dereference it
// before init().
AccessPoint::AccessPoint(const DevCuid &cuid, KernelContextFactory factory)
    : cuid_(cuid), factory_(std::move(factory)), desc_(defaultDevDesc()) {}

// The description is invalidated before the contexts go, which keeps the rule that a valid
// description has its misc context behind it.
AccessPoint::~AccessPoint() {
    clearDesc();
    setMiscContext(nullptr);
    setRenderContext(nullptr);
}

// miscContext() is inline in the header: every misc command reads it.

std::shared_ptr<RenderContext> AccessPoint::renderContext() const { return renderContext_.load(); }

// Tells "no render context" from "being reopened" without a lock. The count must be read before
// the slot: with count 2, a reset may start (3) and empty the slot, so the load gives null, and
// the second read of 3 differs from 2 and throws. Were the first read made after the load, a
// window that ended in between would show 4 twice and pass for an absent context.
std::shared_ptr<RenderContext> AccessPoint::renderContextForCommand() const {
    const uint32_t before = renderReopenings_.load();
    auto ctx = renderContext_.load();
    // Null inside a reset's window, or with a window opened or closed since
    // the count was read: the context is being reopened, not absent.
    if (!ctx && ((before & 1u) != 0 || renderReopenings_.load() != before)) throw AccessReleased{};
    // A context that was still in the slot is returned even inside a window; the caller's
    // reference keeps it alive until its command ends.
    return ctx;
}

void AccessPoint::setMiscContext(std::shared_ptr<MiscContext> ctx) {
    // The previous context goes here; its last reference closes the node.
    const auto old = std::exchange(miscContext_, std::move(ctx));
}

// The previous context is released after the slot's lock.
void AccessPoint::setRenderContext(std::shared_ptr<RenderContext> ctx) { renderContext_.store(std::move(ctx)); }

// Makes a new object rather than changing the current one, because holders of sharedDevDesc() may
// still be reading that.
void AccessPoint::setDesc(Sv<DevDesc> desc) {
    desc_ = std::make_shared<const DevDesc>(std::move(desc.value));
    descState_ = desc.state;
}

void AccessPoint::clearDesc() {
    desc_ = defaultDevDesc();
    descState_ = QZMP_NOT_SUPPORTED;
}

// Does nothing once the description is valid; after a failure it can be called again and runs the
// whole path anew.
Sv<int> AccessPoint::init() {
    if (descState_ == QZMP_OK) return stateOnly(QZMP_OK);
    if (cuid_.type == DEV_TYPE_MDEV) return initVirt();
    return initPhysical();
}

// A virtual device works through the nodes of its parent, found by the parent's PCI address. The
// description is set as the last step, so a failure anywhere before leaves its state invalid
// although contexts may already be kept.
Sv<int> AccessPoint::initVirt() {
    static const std::string miscPattern = "qzgpu\\.[0-9]+";
    static const FsHelper::Matcher isMisc(miscPattern, true);
    const std::string parent = sbdfToString(cuid_.sbdf);
    const uint32_t vgpuId = static_cast<uint32_t>(cuid_.intId);

    const std::string miscDir = PCI_DRIVER_DIR + "/" + parent + MISC_SUFFIX;
    std::string miscName;
    int rc = FsHelper::searchEntry(miscDir, isMisc, FsHelper::anyEntry, miscName, ENTRY_DIR);
    if (rc < 0 || miscName.empty()) {
        QZ_LOGE << "search from " << miscDir << "failed. return value is " << rc << "miscName is" << miscName;
        return stateOnly(QZMP_FAILURE);
    }
    QZ_LOGI << "virtual device sbdf " << parent << " vgpu id " << cuid_.intId << " use misc name " << miscName;

    // A failed attempt keeps its contexts; the next one opens them again.
    auto misc = miscContext();
    if (!misc && factory_.misc) {
        misc = factory_.misc(miscName);
        setMiscContext(misc);
    }
    // Starts as a failure so that a missing factory, or one that returned null, ends like a
    // context that could not be initialised.
    uint32_t err = MKIS_FAILURE;
    if (misc) {
        err = misc->init().state;
        if (err == MKIS_OK) err = misc->postInit().state;
    }
    if (err != MKIS_OK) {
        QZ_LOGE << "Misc context init failed, state = " << err;
        return stateOnly(toQzmpReturn(err));
    }

    const std::string drmDir = PCI_DRIVER_DIR + "/" + parent + "/" + DRM_DIR;
    std::string renderName;
    rc = FsHelper::searchEntry(drmDir, isRenderNodeName(), FsHelper::anyEntry, renderName, ENTRY_DIR);
    if (rc < 0 || renderName.empty()) {
        QZ_LOGE << "search from " << drmDir << "failed. return value is " << rc << "renderName is" << renderName;
        return stateOnly(QZMP_FAILURE);
    }

    // A state other than 0 counts as disabled here: the render context is skipped and the
    // initialisation goes on.
    const auto vpu = AccessOs::isVpuEnable(startUpAnswers());
    if (vpu.state == QZMP_OK && vpu.value && factory_.render) {
        auto render = renderContext();
        if (!render) {
            render = factory_.render(renderName, cuid_.arch, vgpuId);
            setRenderContext(render);
        }
        QZ_LOGI << "virtual device sbdf " << parent << " vgpu id " << cuid_.intId << " use render name " << renderName;
        err = MKIS_FAILURE;
        if (render) {
            err = render->init().state;
            if (err == MKIS_OK) err = render->postInit().state;
        }
        if (err != MKIS_OK) {
            QZ_LOGE << "Render context init failed, state = " << err;
            return stateOnly(toQzmpReturn(err));
        }
    }

    const auto uuid = MdevVirtual::getUuid(parent, vgpuId);
    if (uuid.state != QZMP_OK) {
        QZ_LOGE << "Get vgpu uuid failed, state = " << u32(uuid.state);
        return stateOnly(uuid.state);
    }
    // No mediated device of the parent carries the vGPU id (any more).
    if (uuid.value.empty()) {
        QZ_LOGE << "Get vgpu uuid failed, state = " << u32(QZMP_NOT_FOUND);
        return stateOnly(QZMP_NOT_FOUND);
    }

    // Copies the default description, since the cached one is const, and fills in what is known of
    // a virtual device; the remaining fields keep their defaults. The uuid matters beyond display:
    // the vGPU commands find their mediated device by it.
    Sv<DevDesc> desc(QZMP_OK, *desc_);
    desc.value.uuid = uuid.value;
    desc.value.sbdf = parent;
    desc.value.mpcCapable.set(false);
    desc.value.linkCapable.set(false);
    setDesc(std::move(desc));
    return stateOnly(QZMP_OK);
}

// The order is fixed: the render step reads the render path from the description that the misc
// step caches, and the firmware check runs a command through the misc context. The result of that
// check is dropped, so outdated or unreadable firmware is logged but does not stop the device from
// initialising.
Sv<int> AccessPoint::initPhysical() {
    auto misc = initMiscContext();
    if (misc.state != QZMP_OK) return misc;
    auto render = initRenderContext();
    if (render.state != QZMP_OK) {
        // Never keep a valid description without the misc context behind it.
        clearDesc();
        setMiscContext(nullptr);
        return render;
    }
    (void)checkFwVersion();
    return stateOnly(QZMP_OK);
}

// Works on a local context and description and puts them in place at the end, so an early return
// releases the new context by itself.
Sv<int> AccessPoint::initMiscContext() {
    setMiscContext(nullptr);
    const std::string nodeName = DRIVER_NAME + "." + std::to_string(cuid_.intId);
    std::shared_ptr<MiscContext> ctx = factory_.misc ? factory_.misc(nodeName) : nullptr;

    uint32_t err = MKIS_FAILURE;
    if (ctx) {
        err = ctx->init().state;
        if (err == MKIS_OK) err = ctx->postInit().state;
    }
    if (err != MKIS_OK) {
        QZ_LOGE << "misc context init failed, state = " << err;
        return stateOnly(toQzmpReturn(err));
    }
    ctx->setDevArch(cuid_.arch);

    // Failing to look up the interface ends the initialisation, whereas a call that is made and
    // fails falls back to the operating system below.
    const auto intf = ctx->getIntf<QueryDevDesc>();
    if (intf.state != MKIS_OK) {
        QZ_LOGE << "get description failed, state = " << u32(intf.state);
        return stateOnly(toQzmpReturn(intf.state));
    }
    Sv<DevDesc> desc = intf.value.callable() ? intf.value.callable()() : Sv<DevDesc>();
    if (desc.state != QZMP_OK) {
        QZ_LOGW << "Failed to query device desc from kmd, next to get info from os instead";
        desc = getDeviceDescFromOs(nodeName);
        if (desc.state != QZMP_OK) {
            QZ_LOGE << "query device desc from os failed.";
            return stateOnly(desc.state);
        }
    }

    if (desc.value.uuid.empty()) {
        // The efuse and profile commands below run through the new context.
        setMiscContext(ctx);
        // The uuid is completed on the local description, before it is cached, because a cached
        // description never changes.
        auto done = completeUuid(desc.value);
        if (done.state != QZMP_OK) {
            // Takes back the context set for these commands, so that the failure leaves the access
            // point without one.
            setMiscContext(nullptr);
            return done;
        }
    }

    // The context first: a valid description always has its context behind it.
    setMiscContext(std::move(ctx));
    setDesc(std::move(desc));
    return stateOnly(QZMP_OK);
}

// Needs the misc context in place. In guest mode it succeeds and leaves the uuid empty; when the
// mode cannot be read, it goes on as for a host.
Sv<int> AccessPoint::completeUuid(DevDesc &desc) {
    Environment env(startUpAnswers());
    const auto mode = env.getDriverMode();
    if (mode.state == QZMP_OK && mode.value == DRIVER_MODE_GUEST) return stateOnly(QZMP_OK);

    const auto efuse = doExec<QueryEfuseCmd>();
    if (efuse.state != QZMP_OK) {
        QZ_LOGE << "get efuse failed";
        return stateOnly(efuse.state);
    }
    const uint64_t key =
        efuseChipKey(efuse.value.chipCodeA.value, efuse.value.chipCodeB.value, efuse.value.chipCodeC.value);

    // An MPCI device's uuid also takes in its instance id and profile id, so this branch needs one
    // more command; other types use the chip key and internal id alone.
    if (cuid_.type == DEV_TYPE_MPCI) {
        const auto profile = doExec<QueryMpcProfileCmd>();
        if (profile.state != QZMP_OK) return stateOnly(profile.state);
        desc.uuid = mpcInstanceUuid(key, cuid_.intId, desc.mpcInstanceId, static_cast<int32_t>(profile.value.id.value));
    } else {
        desc.uuid = chipUuid(key, cuid_.intId);
    }
    return stateOnly(QZMP_OK);
}

// Runs from init and again from a reset, which only logs a failure here and returns its own
// result. State 0 does not promise a context: a device of type MPCP, a disabled VPU or a missing
// render factory all succeed with the slot empty.
Sv<int> AccessPoint::initRenderContext() {
    setRenderContext(nullptr);
    const auto vpu = AccessOs::isVpuEnable(startUpAnswers());
    if (cuid_.type == DEV_TYPE_MPCP || vpu.state != QZMP_OK || !vpu.value) {
        QZ_LOGI << "not init render context, device type is " << u32(cuid_.type) << " vpu enable state is "
                << u32(vpu.state) << " vpu enable value is " << u32(vpu.value ? 1 : 0);
        return stateOnly(QZMP_OK);
    }
    // A library without a render provider opens no render context.
    if (!factory_.render) return stateOnly(QZMP_OK);

    const std::string &path = desc_->renderPath.value;
    const size_t slash = path.rfind('/');
    // The part after the last slash: "/dev/dri/renderD128" gives "renderD128", and a path without
    // a slash is taken whole. A path that ends in a slash gives an empty name, which the matcher
    // below rejects.
    const std::string nodeName = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only a render node renderD<N> of the DRM directory is opened, read-write:
    // a description without one, or whose path names anything else (the DRM
    // directory itself, a primary node card0, a name of the driver's choosing),
    // opens nothing, and the context counts as failed, as when the node cannot
    // be opened.
    std::shared_ptr<RenderContext> ctx;
    if (desc_->renderPath.state == QZMP_OK && isRenderNodeName()(nodeName))
        ctx = factory_.render(nodeName, cuid_.arch, 0);

    uint32_t err = MKIS_FAILURE;
    if (ctx) {
        err = ctx->init().state;
        if (err == MKIS_OK) err = ctx->postInit().state;
    }
    if (err != MKIS_OK) {
        QZ_LOGE << "render context init failed, state = " << err;
        return stateOnly(toQzmpReturn(err));
    }
    // Stored only after both init steps succeeded, so a command never picks up a half-initialised
    // context from the slot.
    setRenderContext(std::move(ctx));
    return stateOnly(QZMP_OK);
}

// Needs the misc context and the cached description. A version that cannot be read or judged is a
// failure, while one that is too old is only logged and still returns 0.
Sv<int> AccessPoint::checkFwVersion() {
    const std::string &gpuPath = desc_->gpuPath.value;
    const auto fw = doExec<QueryFwVersionsCmd>();
    if (fw.state != QZMP_OK) {
        QZ_LOGE << gpuPath << " read fw version failed, state = " << u32(fw.state);
        return stateOnly(QZMP_FAILURE);
    }
    const uint32_t arch = cuid_.arch;
    uint32_t version = 0;
    // Compares architectures by number, so it depends on the order of the constants. Those above
    // DEV_ARCH_WB2 keep version 0; giving one of them a minimum in the switch means widening this
    // test too, or every device of it is reported as outdated.
    if (arch <= DEV_ARCH_WB2) {
        const auto it = fw.value.find(kRtosPart);
        if (it == fw.value.end() || it->second.state != QZMP_OK) {
            QZ_LOGE << gpuPath << "get rtos version failed";
            return stateOnly(QZMP_FAILURE);
        }
        version = it->second.value;
    }
    uint32_t minimum = 0;
    switch (arch) {
    case DEV_ARCH_UNKN:
    case DEV_ARCH_JD1: return stateOnly(QZMP_OK);
    case DEV_ARCH_LORM: minimum = kMinRtosLorm; break;
    case DEV_ARCH_WB1:
    case DEV_ARCH_WB2: minimum = kMinRtosWbx; break;
    default:
        QZ_LOGE << gpuPath << " arch is " << arch << " not supported. Fw version cannot be validated!";
        return stateOnly(QZMP_FAILURE);
    }
    // For DEV_ARCH_LORM, 702 is logged as out of date and 703 is not.
    if (version < minimum) {
        QZ_LOGE << gpuPath << " arch is " << arch << "rtos version is " << version
                << " fw version is out-of-date, please update qzbios!";
    }
    return stateOnly(QZMP_OK);
}

}  // namespace qzmp::linux_
