// A core model over a scripted access port: each command answers through a
// handler that sees the command's parameter record, and every command that
// reaches the port is logged (with the domain, sensor or fan it asked for).
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/core_model.h"

namespace feattest {

using namespace qzmp;

class ScriptedPort final : public AccessPort {
public:
    explicit ScriptedPort(const DevCuid &cuid) : cuid_(cuid) {}
    const DevCuid &getCuid() const override { return cuid_; }
    const DevDesc &getDevDesc() const override { return desc; }
    QzmpReturn getDevDescState() const override { return descState; }
    Sv<int> init() override { return Sv<int>::ok(0); }

#define MKIS_COMMAND(OP, CMD, ...) \
    Sv<CMD::Result> exec(const CMD &, const CMD::Param &param) override { return run<CMD>(#CMD, param); }
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND

    template <typename Cmd>
    using Handler = std::function<Sv<typename Cmd::Result>(const typename Cmd::Param &)>;

    // Answers `Cmd` through `handler` from now on.
    template <typename Cmd>
    void on(const char *name, Handler<Cmd> handler) {
        handlers_[name] = std::move(handler);
    }
    // Answers `Cmd` with `answer` whatever its parameter.
    template <typename Cmd>
    void always(const char *name, Sv<typename Cmd::Result> answer) {
        on<Cmd>(name, [answer](const typename Cmd::Param &) { return answer; });
    }

    DevDesc desc;
    // Any state but 0 makes the core model refuse every command.
    QzmpReturn descState = QZMP_OK;
    std::vector<std::string> calls;

private:
    static std::string argOf(const QueryClockParam &p) { return ":" + std::to_string(p.domain); }
    static std::string argOf(const QueryVoltageParam &p) { return ":" + std::to_string(p.domain); }
    static std::string argOf(const QueryTemperParam &p) { return ":" + std::to_string(p.sensor); }
    static std::string argOf(const QueryFanSpeedParam &p) {
        return ":" + std::to_string(p.fanIndex) + "," + std::to_string(p.kind);
    }
    static std::string argOf(const PowerLimitType &p) { return ":" + std::to_string(p); }
    static std::string argOf(const QueryProcGpuUtilParam &p) { return ":" + std::to_string(p.selector); }
    static std::string argOf(const ResetGpuHwErrorCountsParam &p) { return ":" + std::to_string(p.counterType); }
    template <typename P>
    static std::string argOf(const P &) {
        return "";
    }

    template <typename Cmd>
    Sv<typename Cmd::Result> run(const char *name, const typename Cmd::Param &param) {
        calls.push_back(std::string(name) + argOf(param));
        const auto it = handlers_.find(name);
        if (it == handlers_.end()) return Sv<typename Cmd::Result>(QZMP_NOT_SUPPORTED, typename Cmd::Result{});
        return std::any_cast<Handler<Cmd>>(it->second)(param);
    }

    DevCuid cuid_;
    std::map<std::string, std::any> handlers_;
};

// Readings by domain or sensor number; a number not listed answers 6.
template <typename T>
struct Readings {
    std::map<uint32_t, Sv<T>> byKey;
    Sv<T> operator()(uint32_t key) const {
        const auto it = byKey.find(key);
        return it == byKey.end() ? Sv<T>(QZMP_NOT_SUPPORTED, T{}) : it->second;
    }
};

// One device: its scripted port and the core model over it, initialised.
struct Device {
    Device(DevType type, DevArch arch) {
        DevCuid cuid;
        cuid.type = type;
        cuid.arch = arch;
        port = std::make_shared<ScriptedPort>(cuid);
        auto p = port;
        model = std::make_shared<CoreModel>(cuid, [p](const DevCuid &) -> std::shared_ptr<AccessPort> { return p; });
        model->init();
    }
    std::shared_ptr<ScriptedPort> port;
    std::shared_ptr<CoreModel> model;
};

#define FEAT_ON(port, Cmd, handler) (port).on<Cmd>(#Cmd, handler)
#define FEAT_ALWAYS(port, Cmd, answer) (port).always<Cmd>(#Cmd, answer)

}  // namespace feattest
