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

void ModelManager::releaseOthers(const DevCuid &cuid) {
    std::vector<DevCuid> keys;
    {
        std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
        keys.reserve(models_.size());
        for (const auto &entry : models_) keys.push_back(entry.first);
    }
    for (const auto &key : keys) {
        if (key == cuid) continue;
        std::shared_ptr<CoreModel> model;
        {
            std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
            const auto it = models_.find(key);
            if (it != models_.end()) model = it->second;
        }
        if (model) model->reset();
    }
}

void ModelManager::reinitOtherModelFile(const DevCuid &cuid) {
    // The models are re-opened out of the lock, which a re-opening never
    // holds while it logs.
    std::vector<std::pair<DevCuid, std::shared_ptr<CoreModel>>> others;
    {
        std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
        try {
            others.reserve(models_.size());
        } catch (...) {
            // No room for the list: each model opens again at its next
            // command.
            for (const auto &entry : models_)
                if (entry.first != cuid) entry.second->reopenLater();
            throw;
        }
        for (const auto &entry : models_)
            if (entry.first != cuid) others.emplace_back(entry.first, entry.second);
    }
    // A re-opening that throws (memory ran out) does not keep the others
    // closed: each is tried, and the first exception passes on afterwards.
    std::exception_ptr first;
    for (const auto &[key, model] : others) {
        try {
            QZ_LOG_AT(__FILE_NAME__, __LINE__, "operator()", qzsdk::LOG_INFO) << "reinit device " << key.intId;
            model->reinit(key);
        } catch (...) {
            model->reopenLater();
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace qzmp
