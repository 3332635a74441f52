#include "platform/cml/model_manager.h"

#include <exception>
#include <utility>
#include <vector>

#include "sdk/log.h"

namespace qzmp {

ModelManager::ModelManager()
    : ModelManager(std::make_unique<linux_::ModelEnumerator>(), std::make_shared<linux_::Environment>(),
                   linuxAccessPortFactory()) {}

ModelManager::ModelManager(std::unique_ptr<ModelEnumeratorBase> enumerator,
                           std::shared_ptr<EnvironmentBase> environment, AccessPortFactory accessPorts)
    : enumerator_(std::move(enumerator)), environment_(std::move(environment)) {
    // Every access point made here finds the running start-up's answers.
    if (!accessPorts) accessPorts = linuxAccessPortFactory();
    accessPorts_ = std::make_shared<const AccessPortFactory>(
        [ports = std::move(accessPorts), slot = startUp_](const DevCuid &cuid) {
            std::shared_ptr<AccessPort> port = ports(cuid);
            if (port) port->answerStartUpFrom(slot);
            return port;
        });
    if (enumerator_) enumerator_->answerStartUpFrom(startUp_);
}

ModelManager::~ModelManager() {
    std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
    models_.clear();
}

Sv<int> ModelManager::init() { return Sv<int>::ok(0); }

void ModelManager::beginStartUp() {
    startUpAnswers_ = std::make_unique<linux_::StartUpAnswers>();
    startUp_->set(startUpAnswers_.get());
}

void ModelManager::endStartUp() {
    startUp_->set(nullptr);
    startUpAnswers_.reset();
}

std::shared_ptr<EnvironmentBase> ModelManager::getEnvironment() { return environment_; }

Sv<DevCuidSet> ModelManager::listPcieCuids() { return enumerator_->enumeratePcie(); }

Sv<DevCuidSet> ModelManager::listMpcInstCuids(const std::string &sbdf) { return enumerator_->enumerateMpci(sbdf); }

Sv<DevCuidSet> ModelManager::listVirtDevCuids(const std::string &sbdf) { return enumerator_->enumerateVirt(sbdf); }

Sv<std::shared_ptr<CoreModel>> ModelManager::getCoreModel(const DevCuid &cuid) {
    {
        std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
        const auto it = models_.find(cuid);
        if (it != models_.end()) return Sv<std::shared_ptr<CoreModel>>(it->second->initState(), it->second);
    }
    // Made and initialised out of the lock, since that logs: callers that ask
    // for one model at once may each make one, and every caller gets the one
    // kept first.
    auto model = std::make_shared<CoreModel>(cuid, accessPorts_, mapMutex_);
    const auto state = model->init().state;
    std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
    const auto kept = models_.emplace(cuid, model);
    if (!kept.second) return Sv<std::shared_ptr<CoreModel>>(kept.first->second->initState(), kept.first->second);
    return Sv<std::shared_ptr<CoreModel>>(state, std::move(model));
}

namespace {

using Held = std::vector<std::pair<DevCuid, std::shared_ptr<CoreModel>>>;

// Ends every hold of `held`, opening again, when `reopen`, the devices whose
// last hold it was; the first exception passes on afterwards.
void endHolds(Held held, bool reopen) {
    std::exception_ptr first;
    for (const auto &[key, model] : held) {
        const auto since = model->endHold(reopen);
        if (!since) continue;
        // Out of every lock: the line goes to the caller's log callback.
        try {
            QZ_LOG_AT(__FILE_NAME__, __LINE__, "operator()", qzsdk::LOG_INFO) << "reinit device " << key.intId;
            model->reopenFrom(*since);
        } catch (...) {
            model->reopenLater(*since);
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace

ModelManager::OthersReleased &ModelManager::OthersReleased::operator=(OthersReleased &&other) noexcept {
    if (this != &other) {
        OthersReleased ended(std::move(*this));
        held_ = std::exchange(other.held_, {});
    }
    return *this;
}

ModelManager::OthersReleased::~OthersReleased() {
    if (held_.empty()) return;
    try {
        endHolds(std::move(held_), true);
    } catch (...) {
        // Each device whose opening threw opens at its next command.
    }
}

ModelManager::OthersReleased ModelManager::releaseOthers(const DevCuid &cuid) {
    Held others;
    {
        std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
        others.reserve(models_.size());
        for (const auto &entry : models_)
            if (entry.first != cuid) others.emplace_back(entry.first, entry.second);
    }
    // Out of the lock: each access point goes on this thread after its own.
    for (const auto &entry : others) entry.second->hold();
    OthersReleased released;
    released.held_ = std::move(others);
    return released;
}

void ModelManager::reinitOtherModelFile(OthersReleased released) { endHolds(std::exchange(released.held_, {}), true); }

void ModelManager::keepReleased(OthersReleased released) { endHolds(std::exchange(released.held_, {}), false); }

}  // namespace qzmp
