// The one owner of the operating-system services and of the per-device core
// models: one core model per device identity, made on first request and kept
// until the manager goes.  Around a GPU reset it closes the kernel access of
// every other device and reopens it afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"
#include "platform/cml/core_model.h"
#include "platform/cml/linux/environment.h"
#include "platform/cml/linux/model_enumerator.h"
#include "platform/cml/linux/startup_answers.h"

namespace qzmp {

class ModelManager {
public:
    // The Linux enumerator, environment and access points.
    ModelManager();
    ModelManager(std::unique_ptr<ModelEnumeratorBase> enumerator, std::shared_ptr<EnvironmentBase> environment,
                 AccessPortFactory accessPorts);
    virtual ~ModelManager();
    ModelManager(const ModelManager &) = delete;
    ModelManager &operator=(const ModelManager &) = delete;

    Sv<int> init();

    // The library's start-up: from begin to end, the enumerator, the access
    // points made meanwhile and the device objects read through one
    // StartUpAnswers that the manager holds; end lets it go (each is called
    // by the one thread of the start-up).  Outside, every request reaches the
    // driver or the file.
    void beginStartUp();
    void endStartUp();
    // The running start-up's answers, or null.
    linux_::StartUpAnswers *startUpAnswers() const { return startUp_->get(); }
    std::shared_ptr<EnvironmentBase> getEnvironment();

    Sv<DevCuidSet> listPcieCuids();
    Sv<DevCuidSet> listMpcInstCuids(const std::string &sbdf);
    Sv<DevCuidSet> listVirtDevCuids(const std::string &sbdf);

    // The core model of `cuid`, with the state of its initialisation: a core
    // model whose initialisation failed keeps answering that failure.
    Sv<std::shared_ptr<CoreModel>> getCoreModel(const DevCuid &cuid);

    // Closes the kernel access of every cached core model but `cuid`'s.
    void releaseOthers(const DevCuid &cuid);
    // Reopens the kernel access of every cached core model but `cuid`'s.
    void reinitOtherModelFile(const DevCuid &cuid);

private:
    const std::shared_ptr<linux_::StartUpSlot> startUp_ = std::make_shared<linux_::StartUpSlot>();
    std::unique_ptr<linux_::StartUpAnswers> startUpAnswers_;  // while a start-up runs
    std::unique_ptr<ModelEnumeratorBase> enumerator_;
    std::shared_ptr<EnvironmentBase> environment_;
    // Shared by every core model made here.
    std::shared_ptr<const AccessPortFactory> accessPorts_;
    std::unordered_map<DevCuid, std::shared_ptr<CoreModel>> models_;
    // Guards the map and is the re-open lock of every core model made here:
    // a release, a reinit of the others and a command's retry of a re-opening
    // that threw run one after the other.
    const std::shared_ptr<std::recursive_mutex> mapMutex_ = std::make_shared<std::recursive_mutex>();
};

}  // namespace qzmp
