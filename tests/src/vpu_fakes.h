// A device whose video feature answers from a scripted port: the core spec
// records that the feature reads once, and the per-core utilisation, clocks,
// session states and session metrics it asks at every call.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cml/core_model.h"
#include "platform/fol/device_object.h"
#include "platform/fol/objects/vpu_feat_obj.h"
#include "src/device.h"
#include "src/vpu.h"
#include "tests/support/feat_fakes.h"

namespace vputest {

using namespace qzmp;
using feattest::ScriptedPort;

// One core: type (0 decoder, 1 encoder), threads, sessions, maximum clock.
inline VpuCoreSpecData core(uint32_t type, uint32_t threads, uint32_t sessions, uint32_t maxClock = 1000) {
    VpuCoreSpecData c;
    c.type = Sv<VpuCoreType>::ok(static_cast<VpuCoreType>(type));
    c.threadCount = Sv<uint32_t>::ok(threads);
    c.maxInstanceCount = Sv<uint32_t>::ok(sessions);
    c.maxClock = Sv<uint32_t>::ok(maxClock);
    return c;
}

template <typename T>
std::vector<Sv<T>> okEach(const std::vector<T> &values) {
    std::vector<Sv<T>> out;
    for (const auto &v : values) out.push_back(Sv<T>::ok(v));
    return out;
}

// Per core, the slot states: 1 at every listed slot of a core with `slots` slots.
inline std::vector<std::vector<Sv<VpuSsInstState>>> activeSlots(const std::vector<std::vector<uint32_t>> &perCore,
                                                                uint32_t slots = 32) {
    std::vector<std::vector<Sv<VpuSsInstState>>> out;
    for (const auto &active : perCore) {
        uint32_t width = slots;
        for (uint32_t k : active) width = std::max(width, k + 1);
        std::vector<Sv<VpuSsInstState>> states(width, Sv<VpuSsInstState>::ok(static_cast<VpuSsInstState>(0)));
        for (uint32_t k : active) states[k] = Sv<VpuSsInstState>::ok(static_cast<VpuSsInstState>(1));
        out.push_back(std::move(states));
    }
    return out;
}

// A device object that holds a core model over `port` and, when asked, a
// video feature built on it; its model name is given.
class VpuObject final : public DeviceObj {
public:
    VpuObject(const DevCuid &cuid, const std::shared_ptr<ScriptedPort> &port, bool withFeature, std::string name)
        : DeviceObj(cuid, nullptr), name_(std::move(name)) {
        auto p = port;
        coreModel =
            std::make_shared<CoreModel>(cuid, [p](const DevCuid &) -> std::shared_ptr<AccessPort> { return p; });
        coreModel->init();
        if (withFeature) vpuFeat = std::make_shared<VpuFeatObj>(coreModel);
    }
    Sv<int> initFeatObjs() override { return Sv<int>::ok(0); }
    Sv<std::string> getDeviceName() override { return Sv<std::string>::ok(name_); }

private:
    std::string name_;
};

// A scripted API device.  Script the port (at least the core specs) before
// build(): the feature reads the specs when it is made.
struct Rig {
    explicit Rig(DevType type = DEV_TYPE_PHY) : type(type) {
        DevCuid cuid;
        cuid.type = type;
        cuid.arch = DEV_ARCH_WB2;
        port = std::make_shared<ScriptedPort>(cuid);
    }

    void specs(Sv<std::vector<VpuCoreSpecData>> answer) { FEAT_ALWAYS(*port, QueryVpuCoreSpecsCmd, answer); }
    void specs(const std::vector<VpuCoreSpecData> &cores) { specs(Sv<std::vector<VpuCoreSpecData>>::ok(cores)); }
    void utilization(const std::vector<float> &perCore) {
        FEAT_ALWAYS(*port, QueryVpuUtilizationCmd, Sv<std::vector<Sv<float>>>::ok(okEach(perCore)));
    }
    void clocks(const std::vector<uint32_t> &perCore) {
        FEAT_ALWAYS(*port, QueryVpuClocksCmd, Sv<std::vector<Sv<uint32_t>>>::ok(okEach(perCore)));
    }
    void sessions(const std::vector<std::vector<uint32_t>> &perCore, uint32_t slots = 32) {
        FEAT_ALWAYS(*port, QueryVpuSessionStatesCmd,
                    Sv<std::vector<std::vector<Sv<VpuSsInstState>>>>::ok(activeSlots(perCore, slots)));
    }

    qzml::Vpu &build(bool withFeature = true, const std::string &modelName = "QZV Test") {
        DevCuid cuid;
        cuid.type = type;
        cuid.arch = DEV_ARCH_WB2;
        object = std::make_shared<VpuObject>(cuid, port, withFeature, modelName);
        device = qzml::Device::create("vpu-test", nullptr, type, object, nullptr);
        return *device->components<qzml::Vpu>().front();
    }

    DevType type;
    std::shared_ptr<ScriptedPort> port;
    std::shared_ptr<VpuObject> object;
    std::shared_ptr<qzml::Device> device;
};

}  // namespace vputest
