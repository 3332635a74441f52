#include "platform/cml/core_model.h"

#include <utility>

#include "platform/cml/common/access_released.h"
#include "platform/cml/linux/ap/access_point.h"
#include "sdk/call_epoch.h"

namespace qzmp {

namespace {

template <typename Cmd>
Sv<typename Cmd::Result> runOn(linux_::AccessPoint &ap, const typename Cmd::Param &param) {
    if constexpr (kAccessPointServes<Cmd>) {
        return ap.doExec<Cmd>(param);
    } else {
        (void)ap;
        (void)param;
        return Sv<typename Cmd::Result>();
    }
}

class LinuxAccessPort final : public AccessPort {
public:
    explicit LinuxAccessPort(const DevCuid &cuid) : ap_(cuid) {}
    const DevCuid &getCuid() const override { return ap_.getCuid(); }
    const DevDesc &getDevDesc() const override { return ap_.getDevDesc(); }
    QzmpReturn getDevDescState() const override { return ap_.getDevDescState(); }
    std::shared_ptr<const DevDesc> sharedDevDesc() const override { return ap_.sharedDevDesc(); }
    Sv<std::shared_ptr<const DevDesc>> execSharedDevDesc() override {
        return Sv<std::shared_ptr<const DevDesc>>(ap_.getDevDescState(), ap_.sharedDevDesc());
    }
    Sv<int> init() override { return ap_.init(); }
    void answerStartUpFrom(std::shared_ptr<const linux_::StartUpSlot> slot) override {
        ap_.answerStartUpFrom(std::move(slot));
    }

#define MKIS_COMMAND(OP, CMD, ...) \
    Sv<CMD::Result> exec(const CMD &, const CMD::Param &param) override { return runOn<CMD>(ap_, param); }
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND

private:
    linux_::AccessPoint ap_;
};

}  // namespace

AccessPortFactory linuxAccessPortFactory() {
    return [](const DevCuid &cuid) -> std::shared_ptr<AccessPort> { return std::make_shared<LinuxAccessPort>(cuid); };
}

CoreModel::CoreModel(const DevCuid &cuid, AccessPortFactory factory, std::shared_ptr<std::recursive_mutex> reopenLock)
    : CoreModel(cuid,
                std::make_shared<const AccessPortFactory>(factory ? std::move(factory) : linuxAccessPortFactory()),
                std::move(reopenLock)) {}

CoreModel::CoreModel(const DevCuid &cuid, std::shared_ptr<const AccessPortFactory> factory,
                     std::shared_ptr<std::recursive_mutex> reopenLock)
    : cuid_(cuid),
      factory_(factory && *factory ? std::move(factory)
                                   : std::make_shared<const AccessPortFactory>(linuxAccessPortFactory())),
      reopenLock_(reopenLock ? std::move(reopenLock) : std::make_shared<std::recursive_mutex>()) {
    desc_.store(defaultDevDesc());
    publish((*factory_)(cuid_));
}

CoreModel::~CoreModel() = default;

void CoreModel::keepDescription(const AccessPort &port) const { desc_.store(port.sharedDevDesc()); }

Sv<int> CoreModel::init() {
    const auto ap = port();
    if (!ap) {
        initState_.store(QZMP_NOT_INITIALIZED);
        return Sv<int>(QZMP_NOT_INITIALIZED, 0);
    }
    auto result = ap->init();
    initState_.store(result.state);
    if (result.state == QZMP_OK) keepDescription(*ap);
    return result;
}

void CoreModel::publish(std::shared_ptr<AccessPort> ap) const {
    current_.store(ap.get(), std::memory_order_seq_cst);
    port_.store(std::move(ap));
}

std::shared_ptr<AccessPort> CoreModel::unpublish() const {
    current_.store(nullptr, std::memory_order_seq_cst);
    auto closed = port_.load();
    port_.store(nullptr);
    return closed;
}

void CoreModel::reset() {
    std::shared_ptr<AccessPort> closed;
    {
        // After a re-opening in progress; the access point closes after the
        // lock, once no command borrows it.
        const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
        reopenPending_.store(false);
        closed = unpublish();
    }
    qzsdk::CallEpoch::release(std::move(closed));
}

void CoreModel::reinit(const DevCuid &cuid) {
    {
        const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
        reopen(cuid);
    }
    releaseReplaced();
}

void CoreModel::reinitLocked(const DevCuid &cuid) { reopen(cuid); }

std::shared_ptr<AccessPort> CoreModel::takeReplaced() {
    const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
    return std::move(replaced_);
}

void CoreModel::releaseReplaced() { qzsdk::CallEpoch::release(takeReplaced()); }

void CoreModel::reopen(const DevCuid &cuid) const {
    // Commands may still borrow an open access point: it is kept until the
    // caller, out of the lock, releases it.
    if (auto open = unpublish()) {
        open->replacedBefore_ = std::move(replaced_);
        replaced_ = std::move(open);
    }
    // The new access point is initialised before commands can reach it.
    try {
        auto ap = (*factory_)(cuid);
        const auto result = ap->init();
        initState_.store(result.state);
        if (result.state == QZMP_OK) keepDescription(*ap);
        publish(std::move(ap));
        // After the store: a command that finds the mark cleared finds the
        // access point.
        reopenPending_.store(false);
    } catch (...) {
        // Memory ran out half way: the next command opens it again.
        reopenPending_.store(true);
        throw;
    }
}

std::shared_ptr<AccessPort> CoreModel::reopenOrThrow() const {
    // A released access stays closed until its owner's reinit: no lock.
    if (!reopenPending_.load()) {
        if (auto ap = port()) return ap;
        throw AccessReleased{};
    }
    // A re-opening that threw is tried again under the lock of every
    // re-opening: a command that comes while another one re-opens waits and
    // answers from that access point, and a release waits for it.
    const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
    if (auto ap = port()) return ap;
    if (!reopenPending_.load()) throw AccessReleased{};
    reopen(cuid_);
    if (auto ap = port()) return ap;
    throw AccessReleased{};
}

template <typename Cmd>
Sv<typename Cmd::Result> CoreModel::run(AccessPort &ap, const typename Cmd::Param &param) {
    if (ap.getDevDescState() != QZMP_OK) return Sv<typename Cmd::Result>(QZMP_NOT_INITIALIZED, typename Cmd::Result{});
    return ap.exec(Cmd{}, param);
}

template <typename Cmd>
Sv<typename Cmd::Result> CoreModel::dispatch(const typename Cmd::Param &param) const {
    // The access point is borrowed for the command: whoever closes it waits
    // for the command's section to end before it frees it.
    const qzsdk::CallSection section;
    if (AccessPort *ap = current_.load(std::memory_order_seq_cst)) return run<Cmd>(*ap, param);
    // Released by another device's reset or partitioning change, or being
    // opened again: the query must not go on (see AccessReleased).  A
    // re-opening gives the command a reference of its own.
    const auto opened = reopenOrThrow();
    return run<Cmd>(*opened, param);
}

Sv<std::shared_ptr<const DevDesc>> CoreModel::queryDevDescShared() const {
    using R = Sv<std::shared_ptr<const DevDesc>>;
    // As dispatch<QueryDevDescCmd>, with the port's description shared.
    const auto answer = [](AccessPort &ap) {
        if (ap.getDevDescState() != QZMP_OK) return R(QZMP_NOT_INITIALIZED, defaultDevDesc());
        return ap.execSharedDevDesc();
    };
    const qzsdk::CallSection section;
    if (AccessPort *ap = current_.load(std::memory_order_seq_cst)) return answer(*ap);
    const auto opened = reopenOrThrow();
    return answer(*opened);
}

#define MKIS_COMMAND(OP, CMD, ...) template Sv<CMD::Result> CoreModel::dispatch<CMD>(const CMD::Param &) const;
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND

}  // namespace qzmp
