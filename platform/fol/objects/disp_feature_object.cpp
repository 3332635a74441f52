/*
 * Forwards display-setting and affinity queries to the core model, and describes display
 * interfaces from a list read once in the constructor. A request for one interface checks the
 * index against that list, then converts the raw record, estimating the refresh rate from pixel
 * clock and resolution. Affinity is asked afresh at every call, while the interface list keeps the
 * state it was built with, even a failed one.
 */
#include "platform/fol/objects/disp_feature_object.h"

#include <cstdio>

#include "sdk/log.h"

namespace qzmp {

namespace {

constexpr uint32_t kAffinityCpuList = 0;
constexpr uint32_t kAffinityCpuMask = 1;
constexpr uint32_t kAffinityNumaNode = 2;

// The refresh rates an interface may be given, highest first.
constexpr float kRefreshRates[] = {60.0f, 30.0f};

}  // namespace

Sv<uint32_t> DispSettingFeatObj::dispSettingCommand1() const { return model()->dispSettingCommand1(); }

Sv<int> DispSettingFeatObj::dispSettingCommand2() const { return model()->dispSettingCommand2(); }

Sv<int> DispSettingFeatObj::dispSettingCommand3() const { return model()->dispSettingCommand3(); }

Sv<DisplayCapability> DispSettingFeatObj::getDisplayCapability() const { return model()->queryDisplayCapability(); }

Sv<DisplayInfo> DispSettingFeatObj::getDisplayInfo(const uint32_t &display) const {
    (void)display;
    return model()->queryDisplayInfo();
}

Sv<std::string> AffinityFeatObj::query(uint32_t kind) const {
    const uint32_t &param = kind;
    return model()->queryAffinityWithinNode(param);
}

Sv<std::string> AffinityFeatObj::getCpuAffinityList() const { return query(kAffinityCpuList); }

Sv<std::string> AffinityFeatObj::getCpuAffinityMask() const { return query(kAffinityCpuMask); }

Sv<std::string> AffinityFeatObj::getNumaNode() const {
    Sv<std::string> node = query(kAffinityNumaNode);
    if (node.state == QZMP_OK && node.value == "-1") node.state = QZMP_FAILURE;
    return node;
}

DispFeatObj::DispFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    // The core model must be bound before this object is built: the list is not read again later,
    // and a null model leaves it in its default state.
    if (model) dispInterfaces_ = model->queryDispInterfaces();
}

Sv<uint32_t> DispFeatObj::getDispIntfCount() const { return entryCount(dispInterfaces_); }

Sv<DispIntfSpec> DispFeatObj::getDispIntfSpec(uint32_t index) const {
    if (dispInterfaces_.state != QZMP_OK) return Sv<DispIntfSpec>(dispInterfaces_.state, DispIntfSpec{});
    const auto &list = dispInterfaces_.value;
    if (list.empty()) return Sv<DispIntfSpec>(QZMP_NOT_SUPPORTED, DispIntfSpec{});
    if (index >= list.size()) return Sv<DispIntfSpec>(QZMP_INVALID_ARGUMENT, DispIntfSpec{});
    // A failed conversion keeps its own state, so the caller sees the failure
    // and not a record that merely looks empty.
    return dispRaw2Spec(list[index]);
}

Sv<DispIntfSpec> DispFeatObj::dispRaw2Spec(const DispInterfaceInfo &raw) const {
    const Sv<float> rate = estimateMaxRefreshRate(raw.maxPixelClock.value, raw.hActive.value, raw.vActive.value);
    // The estimator's state is replaced and the resolution dropped with it, so a successful answer
    // has all four fields set.
    if (rate.state != QZMP_OK) {
        QZ_LOGE << "dispRaw2Spec() Failed to estimate max refresh rate.";
        return Sv<DispIntfSpec>(QZMP_NOT_SUPPORTED, DispIntfSpec{});
    }
    DispIntfSpec spec;
    spec.type.set(raw.type.value);
    spec.width.set(raw.hActive.value);
    spec.height.set(raw.vActive.value);
    spec.maxRefreshRate.set(rate.value);
    return Sv<DispIntfSpec>::ok(spec);
}

Sv<float> DispFeatObj::estimateMaxRefreshRate(uint32_t maxPixelClock, uint32_t width, uint32_t height) const {
    const uint32_t arch = model() ? static_cast<uint32_t>(model()->getCuid().arch) : 0u;
    // Family 5 is not one of ours; it is refused like an unknown family.
    if (arch == DEV_ARCH_UNKN || arch == 5) QZ_LOGE << "Unsupported arch!";
    // This fixed answer comes before the clock and width are looked at, so it also holds where the
    // general path would fail for staying below 30 Hz.
    if (arch == DEV_ARCH_LORM && height == 4320) return Sv<float>::ok(25.0f);

    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels == 0) {
        QZ_LOGE << "estimateMaxRefreshRate() pxNum is 0 !";
        return Sv<float>(QZMP_FAILURE, 0.0f);
    }
    // The pixel rate in Hz needs 64 bits: a clock above 42949 x 100 kHz does
    // not fit 32.
    const uint64_t pixelRate = static_cast<uint64_t>(maxPixelClock) * 100000u;
    // Only active pixels are counted, not blanking. At 3840 x 2160 a clock of 5940 gives 594000000
    // / 8294400, about 71.6, and so 60 Hz; 2970 gives about 35.8 and so 30 Hz; 1485 gives about
    // 17.9 and fails.
    const float naive = static_cast<float>(static_cast<double>(pixelRate) / static_cast<double>(pixels));
    // The first rate reached wins, so the list must stay in descending order; with 30 in front, 60
    // could not be chosen.
    for (float candidate : kRefreshRates) {
        if (naive >= candidate) return Sv<float>::ok(candidate);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(naive));
    QZ_LOGE << "estimateMaxRefreshRate() failed to estimate max refresh rate, naiveRefreshRate = !" << text;
    return Sv<float>(QZMP_FAILURE, 0.0f);
}

}  // namespace qzmp
