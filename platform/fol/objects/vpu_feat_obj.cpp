/*
 * Answers questions about the video-engine cores from two sources: the records the constructor
 * stores in coreSpecs_, and fresh queries to the core model. Core count, specs and maximum clocks
 * come from the stored records; the other getters ask the model at each call. The list getters
 * stop at the first failing core or slot and return its state with what was gathered before it.
 */
#include "platform/fol/objects/vpu_feat_obj.h"

namespace qzmp {

namespace {

// One value per core; the first core in a failure state ends the walk.
template <typename T>
Sv<std::vector<T>> perCore(const Sv<std::vector<Sv<T>>> &answer) {
    if (answer.state != QZMP_OK) return Sv<std::vector<T>>(answer.state, {});
    std::vector<T> values;
    values.reserve(answer.value.size());
    for (const auto &core : answer.value) {
        // With four cores and core 2 failing, the caller gets the failure state and the values of
        // cores 0 and 1.
        if (core.state != QZMP_OK) return Sv<std::vector<T>>(core.state, std::move(values));
        values.push_back(core.value);
    }
    return Sv<std::vector<T>>::ok(std::move(values));
}

}  // namespace

VpuFeatObj::VpuFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    // With a null model the query is skipped and coreSpecs_ stays default-constructed.
    if (model) coreSpecs_ = model->queryVpuCoreSpecs();
}

Sv<uint32_t> VpuFeatObj::getCoreCount() const { return entryCount(coreSpecs_); }

Sv<VpuCoreSpecData> VpuFeatObj::getCoreSpec(uint32_t core) const {
    if (coreSpecs_.state != QZMP_OK) return Sv<VpuCoreSpecData>(coreSpecs_.state, VpuCoreSpecData{});
    // Cores count from 0: with two records, core 1 is answered and core 2 gives
    // QZMP_INVALID_ARGUMENT.
    if (core < coreSpecs_.value.size()) return Sv<VpuCoreSpecData>::ok(coreSpecs_.value[core]);
    return Sv<VpuCoreSpecData>(QZMP_INVALID_ARGUMENT, VpuCoreSpecData{});
}

Sv<VpuSsMetrics> VpuFeatObj::getSessionMetrics(uint32_t core, uint32_t session) const {
    const QueryVpuSsMetricsParam param{core, session};
    return model()->queryVpuSsMetrics(param);
}

Sv<std::vector<float>> VpuFeatObj::getUtilization() const { return perCore(model()->queryVpuUtilization()); }

Sv<std::vector<uint32_t>> VpuFeatObj::getClocks() const { return perCore(model()->queryVpuClocks()); }

Sv<std::vector<uint32_t>> VpuFeatObj::getMaxClocks() const {
    using R = Sv<std::vector<uint32_t>>;
    if (coreSpecs_.state != QZMP_OK) return R(coreSpecs_.state, {});
    std::vector<uint32_t> clocks;
    for (const auto &spec : coreSpecs_.value) {
        if (spec.maxClock.state != QZMP_OK) return R(spec.maxClock.state, std::move(clocks));
        clocks.push_back(spec.maxClock.value);
    }
    return R::ok(std::move(clocks));
}

Sv<std::vector<std::vector<uint32_t>>> VpuFeatObj::getSessionStates() const {
    using R = Sv<std::vector<std::vector<uint32_t>>>;
    const auto answer = model()->queryVpuSessionStates();
    if (answer.state != QZMP_OK) return R(answer.state, {});
    std::vector<std::vector<uint32_t>> result(answer.value.size());
    for (size_t i = 0; i < answer.value.size(); ++i) {
        const auto &slots = answer.value[i];
        for (size_t j = 0; j < slots.size(); ++j) {
            // The outer list keeps its full length even on failure; cores not reached have empty
            // lists.
            if (slots[j].state != QZMP_OK) return R(slots[j].state, result);
            // Stores the slot's index, not its state: slots 1, 0, 1 give the list 0, 2.
            if (slots[j].value == 1) result[i].push_back(static_cast<uint32_t>(j));
        }
    }
    return R::ok(std::move(result));
}

}  // namespace qzmp
