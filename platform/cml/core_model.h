// The per-device command front.  Every feature object and device object
// reaches its device through one core model, which owns the device's access
// point and refuses every command (state 5, nothing sent) while the device's
// description is not valid.
//
//   CoreModel model(cuid);
//   if (model.init().state == QZMP_OK) {
//       auto status = model.queryGpuStatus();
//       auto clock = model.queryClock(QueryClockParam{2});
//   }
//
// What a call holds and what it waits for is the library's one rule, written
// in src/handles.h; here it means: a command takes its own reference to the
// access point and keeps it until it returns, so a reset sequence that drops
// or replaces the access point on another thread never frees what the command
// still uses and never waits for it: the last holder frees it, on its own
// thread, after its command.  No command waits for another thread's command,
// and no lock of the model (the re-open lock, the manager's) is held while an
// access point is opened, initialised (both log) or freed: a thread inside its
// log callback holds none of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/dev_desc.h"
#include "platform/cml/common/state.h"
#include "platform/cml/core_model_cmds.h"
#include "platform/cml/linux/ap/access_point_cmds.h"
#include "sdk/shared_slot.h"

namespace qzmp {

namespace linux_ {
class StartUpSlot;
}

// What the core model needs of an access point: its identity, its cached
// description with that description's state, its one-time initialisation and
// one run operation per command of the command table.
class AccessPort {
public:
    virtual ~AccessPort() = default;
    virtual const DevCuid &getCuid() const = 0;
    virtual const DevDesc &getDevDesc() const = 0;
    virtual QzmpReturn getDevDescState() const = 0;
    // The description to keep beyond the port: a port whose description never
    // changes once made shares it, any other gives a copy.
    virtual std::shared_ptr<const DevDesc> sharedDevDesc() const {
        return std::make_shared<const DevDesc>(getDevDesc());
    }
    virtual Sv<int> init() = 0;
    // Where the port finds the answers of a start-up that builds it (see
    // StartUpAnswers); a port that keeps nothing ignores it.
    virtual void answerStartUpFrom(std::shared_ptr<const linux_::StartUpSlot>) {}

#define MKIS_COMMAND(OP, CMD, ...) virtual Sv<CMD::Result> exec(const CMD &, const CMD::Param &) = 0;
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND
    // QueryDevDescCmd's answer with the description shared: a port whose
    // description never changes once made shares it, any other copies its
    // answer.
    virtual Sv<std::shared_ptr<const DevDesc>> execSharedDevDesc() {
        auto answer = exec(QueryDevDescCmd{}, NoParam{});
        return Sv<std::shared_ptr<const DevDesc>>(answer.state,
                                                  std::make_shared<const DevDesc>(std::move(answer.value)));
    }
};

using AccessPortFactory = std::function<std::shared_ptr<AccessPort>(const DevCuid &)>;

// The Linux access point behind the interface above.
AccessPortFactory linuxAccessPortFactory();

class CoreModel {
public:
    // `reopenLock` is the lock every re-opening of the device takes (the model
    // manager's); without one the model has a lock of its own.
    explicit CoreModel(const DevCuid &cuid, AccessPortFactory factory = linuxAccessPortFactory(),
                       std::shared_ptr<std::recursive_mutex> reopenLock = nullptr);
    // The same with a factory that the model shares with its owner (the
    // model manager's, one for all its models); a null one is the Linux
    // access point's.
    CoreModel(const DevCuid &cuid, std::shared_ptr<const AccessPortFactory> factory,
              std::shared_ptr<std::recursive_mutex> reopenLock);
    virtual ~CoreModel();
    CoreModel(const CoreModel &) = delete;
    CoreModel &operator=(const CoreModel &) = delete;

    // The device's identity; unchanged by reset and reopen.
    const DevCuid &getCuid() const { return cuid_; }
    // The description as the access point read it when it last initialised
    // (default, every field at state 6, before that).  The caller shares the
    // copy it is given: a re-opening on another thread puts a new copy in
    // place and never frees one that a caller still holds.
    std::shared_ptr<const DevDesc> getDevDesc() const { return desc_.load(); }

    // Opens the kernel contexts and reads the description, once.
    Sv<int> init();
    // The state of the last initialisation (6 before the first).
    QzmpReturn initState() const { return initState_.load(); }
    // The access held closed by changes of other devices (their resets and
    // MPC changes, see ModelManager::releaseOthers): each such change holds
    // it once, and it stays closed until the last hold has ended.  hold()
    // counts a hold and closes the access: commands throw AccessReleased
    // until it is open again.
    void hold();
    // Ends one hold of hold(): when it was the last one and `reopen` says so,
    // the release mark to open the device again from (with reopenFrom), else
    // nothing.  A last hold ended without `reopen` leaves the access closed
    // until a later change's last hold ends with it.
    std::optional<uint64_t> endHold(bool reopen);
    // Opens the access again after the last hold has ended (`since` from
    // endHold): a new access point, initialised before commands can reach it,
    // its result kept in initState().  When that throws (memory ran out), the
    // exception passes on and the next command tries the re-opening again.
    // The access point is opened out of every lock; a hold meanwhile wins,
    // and the new one is dropped.
    void reopenFrom(uint64_t since) { open(cuid_, since); }
    // A released access that its owner could not open again after release
    // mark `since`: the next command tries, unless the access was released
    // again meanwhile.
    void reopenLater(uint64_t since);

    // Runs one command: state 5 and the default value while the description
    // is not valid, else the access point's answer unchanged.  While the
    // access is held closed it throws AccessReleased: the access is gone and nothing may be
    // answered from it.  After a re-opening that threw, the command opens the
    // device again itself, as reopenFrom does, and answers from that access point
    // even when a release comes meanwhile (which keeps the device closed);
    // commands that come meanwhile each open one, and the last one opened
    // stays.
    template <typename Cmd>
    Sv<typename Cmd::Result> dispatch(const typename Cmd::Param &param) const;
    // queryDevDesc() with the description the port shares (see
    // AccessPort::sharedDevDesc) rather than a copy: the same state, and the
    // default description with any state but 0.
    Sv<std::shared_ptr<const DevDesc>> queryDevDescShared() const;

#define MKIS_COMMAND(OP, CMD, ...) \
    Sv<CMD::Result> OP(const CMD::Param &param) const { return dispatch<CMD>(param); } \
    template <typename C = CMD> \
    requires std::is_same_v<typename C::Param, NoParam> Sv<typename C::Result> OP() \
    const { return dispatch<C>(NoParam{}); }
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND

private:
    std::shared_ptr<AccessPort> port() const { return port_.load(); }
    template <typename Cmd>
    static Sv<typename Cmd::Result> run(AccessPort &ap, const typename Cmd::Param &param);
    // The access point opened again after a re-opening that threw (by this
    // command, or by another one meanwhile), or AccessReleased.
    std::shared_ptr<AccessPort> reopenOrThrow() const;
    // Opens and initialises an access point for `cuid` out of every lock,
    // then, under the re-open lock, puts it in place unless a hold came
    // after release `since`; the access point either way (a command that
    // opened it answers from it).
    std::shared_ptr<AccessPort> open(const DevCuid &cuid, uint64_t since) const;
    void keepDescription(const AccessPort &port) const;

    const DevCuid cuid_;
    const std::shared_ptr<const AccessPortFactory> factory_;
    // Taken for the changes of the access state (a release, and putting an
    // access point in place after its opening), never while one opens,
    // logs or goes.
    const std::shared_ptr<std::recursive_mutex> reopenLock_;
    // The access state: commands (const) open it again after a re-opening
    // that threw.
    mutable qzsdk::SharedSlot<AccessPort> port_;
    // The releases so far, under the re-open lock: an opening that a release
    // overtook puts nothing in place.
    mutable uint64_t releases_ = 0;
    // The holds of changes of other devices not yet ended, under the re-open
    // lock.
    uint64_t holds_ = 0;
    mutable std::atomic<QzmpReturn> initState_{QZMP_NOT_SUPPORTED};
    mutable std::atomic<bool> reopenPending_{false};
    // The current description; older ones live only as long as their holders.
    mutable qzsdk::SharedSlot<const DevDesc> desc_;
};

}  // namespace qzmp
