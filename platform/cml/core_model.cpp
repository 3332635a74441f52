#include "platform/cml/core_model.h"

#include <sys/single_threaded.h>

#include <thread>
#include <utility>

#include "platform/cml/common/access_released.h"
#include "platform/cml/linux/ap/access_point.h"

namespace qzmp {

namespace {

// A command counted in flight on one core model, on this thread's list of
// them (innermost first).  `port` is the access point it runs on; `deferred`
// holds that access point when this thread withdrew it meanwhile and this is
// the outermost of the thread's commands on it.
struct InFlightFrame {
    const CoreModel *model;
    const AccessPort *port;
    InFlightFrame *outer;
    std::shared_ptr<AccessPort> deferred;
};
thread_local InFlightFrame *tInnermostCommand = nullptr;

// With a single thread nothing runs beside the caller: the count needs no
// atomic read-modify-write (a thread started later starts after it).
bool coreModelAloneInProcess() { return __libc_single_threaded != 0; }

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
    Sv<int> init() override { return ap_.init(); }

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
    : cuid_(cuid),
      factory_(factory ? std::move(factory) : linuxAccessPortFactory()),
      reopenLock_(reopenLock ? std::move(reopenLock) : std::make_shared<std::recursive_mutex>()) {
    desc_.store(std::make_shared<const DevDesc>());
    setPort(factory_(cuid_));
}

CoreModel::~CoreModel() {
    // After the commands of other threads still in flight on the access point.
    setPort(nullptr);
}

void CoreModel::setPort(std::shared_ptr<AccessPort> ap) const {
    // Out of reach first: a command counted after this store finds no access
    // point published (the count and both accesses of published_ are
    // sequentially consistent), and one counted before ends before the wait.
    const AccessPort *const previous = published_.exchange(nullptr);
    uint32_t own = 0;
    InFlightFrame *holder = nullptr;
    for (InFlightFrame *f = tInnermostCommand; f != nullptr; f = f->outer) {
        if (f->model != this) continue;
        ++own;
        if (previous != nullptr && f->port == previous) holder = f;
    }
    while (inFlight_.load() != own) std::this_thread::yield();
    std::shared_ptr<AccessPort> old = port_.load();
    AccessPort *const next = ap.get();
    port_.store(std::move(ap));
    published_.store(next);
    // This thread's own commands on it still run: the outermost drops it.
    if (holder != nullptr && old) holder->deferred = std::move(old);
}

void CoreModel::keepDescription(const AccessPort &port) const {
    desc_.store(std::make_shared<const DevDesc>(port.getDevDesc()));
}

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

void CoreModel::reset() {
    std::shared_ptr<AccessPort> closed;
    {
        // After a re-opening in progress; the access point closes after the
        // lock.
        const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
        reopenPending_.store(false);
        closed = port_.load();
        setPort(nullptr);
    }
}

void CoreModel::reinit(const DevCuid &cuid) {
    const std::lock_guard<std::recursive_mutex> lock(*reopenLock_);
    reopen(cuid);
}

void CoreModel::reopen(const DevCuid &cuid) const {
    setPort(nullptr);
    // The new access point is initialised before commands can reach it.
    try {
        auto ap = factory_(cuid);
        const auto result = ap->init();
        initState_.store(result.state);
        if (result.state == QZMP_OK) keepDescription(*ap);
        setPort(std::move(ap));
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

namespace {

// Counts one command in flight on `count` and on this thread's list for as
// long as it lives, however the command ends (an exception, a thread's
// cancellation unwind).
class InFlight {
public:
    InFlight(const CoreModel *model, std::atomic<uint32_t> &count)
        : count_(count), frame_{model, nullptr, tInnermostCommand, nullptr} {
        if (coreModelAloneInProcess())
            count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            count_.fetch_add(1);
        tInnermostCommand = &frame_;
    }
    ~InFlight() {
        tInnermostCommand = frame_.outer;
        if (coreModelAloneInProcess())
            count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        else
            count_.fetch_sub(1, std::memory_order_release);
        // frame_.deferred, an access point this thread withdrew while this
        // command ran on it, goes here.
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

    void runsOn(const AccessPort *port) { frame_.port = port; }

private:
    std::atomic<uint32_t> &count_;
    InFlightFrame frame_;
};

template <typename Cmd>
Sv<typename Cmd::Result> runCommand(AccessPort &ap, const typename Cmd::Param &param) {
    if (ap.getDevDescState() != QZMP_OK) return Sv<typename Cmd::Result>(QZMP_NOT_INITIALIZED, typename Cmd::Result{});
    return ap.exec(Cmd{}, param);
}

}  // namespace

template <typename Cmd>
Sv<typename Cmd::Result> CoreModel::dispatch(const typename Cmd::Param &param) const {
    {
        // Counted before the access point is read: it stays until the count
        // is dropped (see setPort).
        InFlight counted(this, inFlight_);
        if (AccessPort *ap = published_.load()) {
            counted.runsOn(ap);
            return runCommand<Cmd>(*ap, param);
        }
    }
    // None published: released by another device's reset or partitioning
    // change, or being opened again, and the query must not go on (see
    // AccessReleased); or being replaced right now.  Outside the count, with
    // this command's own reference: the access point lives until it returns.
    auto ap = port();
    if (!ap) ap = reopenOrThrow();
    return runCommand<Cmd>(*ap, param);
}

#define MKIS_COMMAND(OP, CMD, ...) template Sv<CMD::Result> CoreModel::dispatch<CMD>(const CMD::Param &) const;
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND

}  // namespace qzmp
