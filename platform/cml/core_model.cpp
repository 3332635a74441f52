#include "platform/cml/core_model.h"

#include <utility>

#include "platform/cml/common/access_released.h"
#include "platform/cml/linux/ap/access_point.h"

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
    port_.store((*factory_)(cuid_));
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

void CoreModel::hold() {
    std::shared_ptr<AccessPort> closed;  // goes after the lock
    const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
    ++holds_;
    ++releases_;
    reopenPending_.store(false);
    closed = port();
    port_.store(nullptr);
}

std::optional<uint64_t> CoreModel::endHold(bool reopen) {
    const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
    if (holds_ > 0) --holds_;
    if (holds_ != 0 || !reopen) return std::nullopt;
    return releases_;
}

void CoreModel::reopenLater(uint64_t since) {
    const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
    if (releases_ == since) reopenPending_.store(true);
}

std::shared_ptr<AccessPort> CoreModel::open(const DevCuid &cuid, uint64_t since) const {
    // The new access point is initialised before commands can reach it.
    std::shared_ptr<AccessPort> ap;
    Sv<int> result;
    try {
        ap = (*factory_)(cuid);
        result = ap->init();
    } catch (...) {
        // Memory ran out half way: the next command opens it again, unless
        // the access was released meanwhile.
        const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
        if (releases_ == since) reopenPending_.store(true);
        throw;
    }
    std::shared_ptr<AccessPort> replaced;  // goes after the lock
    const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
    // Released meanwhile: the access stays closed, and the access point
    // serves only the command that opened it.
    if (releases_ != since) return ap;
    initState_.store(result.state);
    if (result.state == QZMP_OK) keepDescription(*ap);
    replaced = port();
    port_.store(ap);
    // After the store: a command that finds the mark cleared finds the
    // access point.
    reopenPending_.store(false);
    return ap;
}

std::shared_ptr<AccessPort> CoreModel::reopenOrThrow() const {
    // A released access stays closed until the last change holding it
    // ends: no lock.
    if (!reopenPending_.load()) {
        if (auto ap = port()) return ap;
        throw AccessReleased{};
    }
    // A re-opening that threw is tried again by the command; a release
    // meanwhile keeps the access closed.
    uint64_t since = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
        if (auto ap = port()) return ap;
        if (!reopenPending_.load()) throw AccessReleased{};
        since = releases_;
    }
    return open(cuid_, since);
}

template <typename Cmd>
Sv<typename Cmd::Result> CoreModel::run(AccessPort &ap, const typename Cmd::Param &param) {
    if (ap.getDevDescState() != QZMP_OK) return Sv<typename Cmd::Result>(QZMP_NOT_INITIALIZED, typename Cmd::Result{});
    return ap.exec(Cmd{}, param);
}

template <typename Cmd>
Sv<typename Cmd::Result> CoreModel::dispatch(const typename Cmd::Param &param) const {
    // This command's own reference: the access point lives until it returns.
    auto ap = port();
    // Released by another device's reset or partitioning change, or being
    // opened again: the query must not go on (see AccessReleased).
    if (!ap) ap = reopenOrThrow();
    return run<Cmd>(*ap, param);
}

Sv<std::shared_ptr<const DevDesc>> CoreModel::queryDevDescShared() const {
    // As dispatch<QueryDevDescCmd>, with the port's description shared.
    auto ap = port();
    if (!ap) ap = reopenOrThrow();
    if (ap->getDevDescState() != QZMP_OK)
        return Sv<std::shared_ptr<const DevDesc>>(QZMP_NOT_INITIALIZED, defaultDevDesc());
    return ap->execSharedDevDesc();
}

#define MKIS_COMMAND(OP, CMD, ...) template Sv<CMD::Result> CoreModel::dispatch<CMD>(const CMD::Param &) const;
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND

}  // namespace qzmp
