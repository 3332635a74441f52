// Fakes of the device model's neighbours: an access port that answers every
// command from a script and logs what reached it, an enumerator and an
// environment.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cml/core_model.h"
#include "platform/cml/model_manager.h"
#include "sdk/log.h"
#include "tests/support/log_capture.h"

namespace modeltest {

using namespace qzmp;

// What every fake port of one test shares: scripted answers by command name
// and the log of commands and initialisations in their order.
struct Script {
    // The key is the command's type name as mkis_commands.def spells it, since exec() passes the
    // stringized CMD to run().
    std::map<std::string, std::any> answers;  // command name -> Sv<Result>
    QzmpReturn initState = QZMP_OK;
    std::map<uint64_t, QzmpReturn> initStateById;  // by intId, ahead of initState
    std::vector<std::string> calls;                // "intId:Command"
    // Filled before the scripted state is looked up, so failed initialisations are listed too.
    std::vector<uint64_t> inits;
    // Ports constructed and not yet destroyed; counted without the mutex.
    unsigned live = 0;
    // Runs once inside the next command, before it answers.
    std::function<void()> duringCommand;
    // Commands of two threads log side by side.
    std::mutex mutex;

    // Cmd cannot be deduced from `v`, so the caller names it. A `name` that differs from the .def
    // spelling is not found by run(), and the command falls back to its unscripted answer.
    template <typename Cmd>
    void answer(Sv<typename Cmd::Result> v, const char *name) {
        answers[name] = std::move(v);
    }
    // Reads `calls` without the mutex, so ask once the threads that issue commands have finished.
    std::vector<std::string> callsOf(uint64_t id) const {
        std::vector<std::string> out;
        // The colon keeps id 1 from matching the entries of id 12: "1:" is no prefix of "12:...".
        const std::string prefix = std::to_string(id) + ":";
        for (const auto &c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
        return out;
    }
};

class FakePort final : public AccessPort {
public:
    FakePort(const DevCuid &cuid, std::shared_ptr<Script> script) : cuid_(cuid), script_(std::move(script)) {
        ++script_->live;
    }
    ~FakePort() override { --script_->live; }
    const DevCuid &getCuid() const override { return cuid_; }
    const DevDesc &getDevDesc() const override { return desc_.value; }
    QzmpReturn getDevDescState() const override { return desc_.state; }
    // A scripted failure returns before desc_ is touched, so the descriptor keeps its earlier
    // state; success marks it QZMP_OK and fills in only the sbdf.
    Sv<int> init() override {
        {
            const std::lock_guard<std::mutex> lock(script_->mutex);
            script_->inits.push_back(cuid_.intId);
        }
        const auto it = script_->initStateById.find(cuid_.intId);
        const QzmpReturn s = it != script_->initStateById.end() ? it->second : script_->initState;
        if (s != QZMP_OK) return Sv<int>(s, 0);
        desc_.state = QZMP_OK;
        desc_.value.sbdf = sbdfToString(cuid_.sbdf);
        return Sv<int>::ok(0);
    }

// Expands to one exec() override per entry of the command list, so a command added there is faked
// without a change here. The variadic part swallows the columns that are not needed.
#define MKIS_COMMAND(OP, CMD, ...) \
    Sv<CMD::Result> exec(const CMD &, const CMD::Param &) override { return run<CMD>(#CMD); }
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND

private:
    template <typename Cmd>
    Sv<typename Cmd::Result> run(const char *name) {
        // The hook is moved out under the lock but runs outside it: the mutex is not recursive, so
        // a hook that issues a command itself would otherwise deadlock. Clearing the member first
        // also keeps that inner command from running the hook again.
        std::function<void()> hook;
        {
            const std::lock_guard<std::mutex> lock(script_->mutex);
            hook = std::move(script_->duringCommand);
            script_->duringCommand = nullptr;
        }
        if (hook) hook();
        // Members are read after the hook: a port freed meanwhile shows here.
        {
            const std::lock_guard<std::mutex> lock(script_->mutex);
            script_->calls.push_back(std::to_string(cuid_.intId) + ":" + name);
        }
        const auto it = script_->answers.find(name);
        if (it == script_->answers.end()) {
            // Without a script the descriptor query answers what init() left. The branch must be
            // constexpr, as desc_ has the result type of this command only.
            if constexpr (std::is_same_v<Cmd, QueryDevDescCmd>) return desc_;
            return Sv<typename Cmd::Result>(QZMP_NOT_SUPPORTED, typename Cmd::Result{});
        }
        // Copies the answer, so it serves repeated commands; throws std::bad_any_cast when the
        // stored type is not exactly this Sv<Result>.
        return std::any_cast<Sv<typename Cmd::Result>>(it->second);
    }

    DevCuid cuid_;
    std::shared_ptr<Script> script_;
    Sv<DevDesc> desc_;
};

// The factory holds the script by shared pointer, so ports made later still log to it and see
// answers changed in the meantime.
inline AccessPortFactory fakePorts(const std::shared_ptr<Script> &script) {
    return [script](const DevCuid &cuid) -> std::shared_ptr<AccessPort> {
        return std::make_shared<FakePort>(cuid, script);
    };
}

class FakeEnumerator final : public ModelEnumeratorBase {
public:
    explicit FakeEnumerator(Sv<DevCuidSet> pcie, Sv<DevCuidSet> mpci = Sv<DevCuidSet>::ok({}))
        : pcie_(std::move(pcie)), mpci_(std::move(mpci)) {}
    Sv<DevCuidSet> enumeratePcie() override { return pcie_; }
    // Keeps only the sbdf of the latest call; the answer is the same for whichever device is
    // asked.
    Sv<DevCuidSet> enumerateMpci(const std::string &sbdf) override {
        mpciAsked = sbdf;
        return mpci_;
    }
    Sv<DevCuidSet> enumerateVirt(const std::string &) override { return Sv<DevCuidSet>::ok({}); }
    std::string mpciAsked;

private:
    Sv<DevCuidSet> pcie_;
    Sv<DevCuidSet> mpci_;
};

class FakeEnvironment final : public EnvironmentBase {
public:
    Sv<std::string> getDriverVersion() override { return Sv<std::string>::ok("2.4.1"); }
    Sv<DriverMode> getDriverMode() override { return Sv<DriverMode>::ok(DriverMode{}); }
    // Only pid 7 has a name; other pids give QZMP_NOT_FOUND.
    Sv<std::string> getProcessName(uint32_t pid) override {
        return pid == 7 ? Sv<std::string>::ok("worker") : Sv<std::string>(QZMP_NOT_FOUND, "");
    }
};

// Devices made with the default bus share one sbdf and differ by intId, which is what Script keys
// on; pass `bus` to place them apart.
inline DevCuid cuidOf(DevType type, DevArch arch, uint64_t intId, uint32_t bus = 0x3b) {
    DevCuid c;
    c.type = type;
    c.arch = arch;
    c.sbdf = makeSbdf(0, bus, 0, 0);
    c.intId = intId;
    return c;
}

// With the defaults both enumerations succeed and find no device.
inline std::shared_ptr<ModelManager> fakeManager(const std::shared_ptr<Script> &script,
                                                 Sv<DevCuidSet> pcie = Sv<DevCuidSet>::ok({}),
                                                 Sv<DevCuidSet> mpci = Sv<DevCuidSet>::ok({})) {
    return std::make_shared<ModelManager>(std::make_unique<FakeEnumerator>(std::move(pcie), std::move(mpci)),
                                          std::make_shared<FakeEnvironment>(), fakePorts(script));
}

// Collects the lines the library logs while a test runs (debug and above).
using LogCapture = qztest::DebugLogCapture;

}  // namespace modeltest
