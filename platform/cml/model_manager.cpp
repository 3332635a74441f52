#include "platform/cml/model_manager.h"

#include <exception>
#include <utility>
#include <vector>

#include "sdk/call_epoch.h"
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
    auto model = std::make_shared<CoreModel>(cuid, accessPorts_, mapMutex_);
    const auto state = model->init().state;
    {
        std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
        models_.emplace(cuid, model);
    }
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
    std::exception_ptr first;
    {
        std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
        // A re-opening that throws (memory ran out) does not keep the others
        // closed: each is tried, and the first exception passes on afterwards.
        for (const auto &entry : models_) {
            if (entry.first == cuid) continue;
            try {
                QZ_LOG_AT(__FILE_NAME__, __LINE__, "operator()", qzsdk::LOG_INFO)
                    << "reinit device " << entry.first.intId;
                entry.second->reinitLocked(entry.first);
            } catch (...) {
                entry.second->reopenLater();
                if (!first) first = std::current_exception();
            }
        }
    }
    // Out of the lock: an access point that was still open before its
    // re-opening goes once no command borrows it.
    for (;;) {
        std::shared_ptr<const void> replaced;
        {
            std::lock_guard<std::recursive_mutex> lock(*mapMutex_);
            for (const auto &entry : models_)
                if ((replaced = entry.second->takeReplaced())) break;
        }
        if (!replaced) break;
        qzsdk::CallEpoch::release(std::move(replaced));
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace qzmp
