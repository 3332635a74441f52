// The access point of one platform device: the only place where the device's
// kernel contexts are opened and its description is read and cached, and the
// one door through which every device command reaches the kernel or the
// operating system.
//
//   AccessPoint ap(cuid);
//   if (ap.init().state == QZMP_OK) {
//       auto desc = ap.doExec<QueryDevDescCmd>();
//       auto temp = ap.doExec<QueryTemperatureCmd>(QueryTemperParam{0});
//   }
//
// The contexts are held through shared ownership.  Every command takes its own
// reference to the render context for as long as it runs, so a command that
// closes or replaces it on one thread never frees what another thread still
// uses; the misc context stays as init left it until the access point goes.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/dev_desc.h"
#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/access_point_cmds.h"
#include "platform/cml/linux/ap/kernel_context.h"
#include "platform/cml/linux/startup_answers.h"
#include "sdk/shared_slot.h"

namespace qzmp {

class AccessPointBase {
public:
    virtual ~AccessPointBase() = default;
    virtual const DevCuid &getCuid() const = 0;
    virtual const DevDesc &getDevDesc() const = 0;
    virtual Sv<int> init() = 0;
};

// The efuse window that holds the identity fields.
inline constexpr uint32_t kEfuseIdentityStartBit = 2048;
inline constexpr uint32_t kEfuseIdentityBitCount = 1024;

namespace linux_ {

// The logical path of the kernel event-report file of the device with this
// internal id.
std::string eventReportPath(uint64_t intId);

class AccessPoint final : public AccessPointBase {
public:
    explicit AccessPoint(const DevCuid &cuid, KernelContextFactory factory = defaultKernelContextFactory());
    ~AccessPoint() override;
    AccessPoint(const AccessPoint &) = delete;
    AccessPoint &operator=(const AccessPoint &) = delete;

    const DevCuid &getCuid() const override { return cuid_; }
    // The cached description, whatever its state.  It is replaced only while
    // the access point initialises, and never changed once made: the core
    // model and the device object share it (sharedDevDesc) rather than copy it.
    const DevDesc &getDevDesc() const override { return *desc_; }
    std::shared_ptr<const DevDesc> sharedDevDesc() const { return desc_; }
    // 0 once the description is cached; the core model refuses commands before.
    QzmpReturn getDevDescState() const { return descState_; }

    // Opens the contexts and caches the description; 0 when initialised.  A
    // failed initialisation of a device with a misc node of its own leaves the
    // access point as constructed.
    Sv<int> init() override;

    // Where a start-up that builds this access point keeps its answers: its
    // kept requests, module parameter and host-wide stats are asked through
    // them while that start-up runs.  Set before init, by the model manager.
    void answerStartUpFrom(std::shared_ptr<const StartUpSlot> slot) { startUp_ = std::move(slot); }

    // Runs one command.
    template <typename Cmd>
    Sv<typename Cmd::Result> doExec(const typename Cmd::Param &param);
    template <typename Cmd>
    requires std::is_same_v<typename Cmd::Param, NoParam> Sv<typename Cmd::Result> doExec() {
        return doExec<Cmd>(NoParam{});
    }

private:
    Sv<int> initPhysical();
    Sv<int> initVirt();
    Sv<int> initMiscContext();
    Sv<int> initRenderContext();
    Sv<int> checkFwVersion();
    Sv<int> completeUuid(DevDesc &desc);

    const std::shared_ptr<MiscContext> &miscContext() const { return miscContext_; }
    std::shared_ptr<RenderContext> renderContext() const;
    // The render context for a render command: null when the device has none,
    // AccessReleased while this device's reset is reopening it.
    std::shared_ptr<RenderContext> renderContextForCommand() const;
    void setMiscContext(std::shared_ptr<MiscContext> ctx);
    void setRenderContext(std::shared_ptr<RenderContext> ctx);

    template <typename Cmd>
    Sv<typename Cmd::Result> miscCommand(const MiscContext &ctx, const typename Cmd::Param &param);
    template <typename Cmd>
    Sv<typename Cmd::Result> vgpuCommand(const std::shared_ptr<MiscContext> &ctx);
    template <typename Cmd>
    Sv<typename Cmd::Result> mdevCommand(const typename Cmd::Param &param);
    Sv<PcieInfo> pcieInfoFromOs() const;
    Sv<std::string> affinity(uint32_t type) const;

    // The running start-up's answers, or null.
    StartUpAnswers *startUpAnswers() const { return startUp_ ? startUp_->get() : nullptr; }
    // The request's command run without the start-up's answers.
    template <typename Cmd>
    Sv<typename Cmd::Result> execNow(const typename Cmd::Param &param);

    const DevCuid cuid_;
    const KernelContextFactory factory_;
    std::shared_ptr<const StartUpSlot> startUp_;
    // The description and its state; the default (every field at state 6)
    // until init caches one.
    std::shared_ptr<const DevDesc> desc_;
    QzmpReturn descState_ = QZMP_NOT_SUPPORTED;
    void setDesc(Sv<DevDesc> desc);
    void clearDesc();
    // The misc context is set only by init, before the description becomes
    // valid, and dropped only by the destructor or by an init that fails.  An
    // access point is initialised before commands can reach it (the model
    // manager publishes a core model after its init, and a re-initialisation
    // publishes the new access point after its init), and a command holds the
    // access point, so it reads the context without a reference or a lock of
    // its own.
    std::shared_ptr<MiscContext> miscContext_;
    // Commands close and reopen the render context while others run: each
    // command takes its own reference; the slot guards only the pointer.
    qzsdk::SharedSlot<RenderContext> renderContext_;
    // Counts the ends and starts of the reset's window in which the render
    // context is closed and opened again: odd while one is open.
    std::atomic<uint32_t> renderReopenings_{0};
};

}  // namespace linux_

}  // namespace qzmp
