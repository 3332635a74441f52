// The one owner of the operating-system services and of the per-device core
// models: one core model per device identity, made on first request and kept
// until the manager goes.  Around a GPU reset or an MPC change it closes the
// kernel access of every other device and opens it again afterwards.
//
// The release of other devices, one rule for every change (a reset, an MPC
// mode or configuration change, the batch configuration's changes): each
// change in flight holds every device that its releaseOthers closed, the
// model counting its holders, and a device stays closed while at least one
// change holds it.  A change's end drops exactly the holds it took: a device
// is opened again (logged "reinit device " and its id) when its last hold
// ends through reinitOtherModelFile; a hold ended through keepReleased (an
// accepted MPC change) opens nothing, so a device whose last hold ends so
// stays closed until a later change of another device ends its own hold
// with re-opening.  A model made after a release is open and counts no hold.
// A change whose own device another change holds closed meets its released
// access like any command (AccessReleased) and still ends only its own
// holds.  No change waits for another: the counts change under the manager's
// lock, and nothing is opened, freed or logged while it is held (the rule of
// what a call holds and waits for is written in src/handles.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

    // The holds of one change on the devices it released.  Moved to the
    // end that the change chooses; one dropped un-ended ends as by
    // reinitOtherModelFile, and an exception there marks the device to be
    // opened by its next command.
    class OthersReleased {
    public:
        OthersReleased() = default;
        OthersReleased(OthersReleased &&other) noexcept : held_(std::exchange(other.held_, {})) {}
        OthersReleased &operator=(OthersReleased &&other) noexcept;
        ~OthersReleased();

    private:
        friend class ModelManager;
        std::vector<std::pair<DevCuid, std::shared_ptr<CoreModel>>> held_;
    };

    // Closes the kernel access of every cached core model but `cuid`'s, each
    // held by the change until its end (see the rule above).
    [[nodiscard]] OthersReleased releaseOthers(const DevCuid &cuid);
    // Ends the change's holds, and opens again each device that no other
    // change holds, one by one.  A re-opening that throws (memory ran out)
    // does not keep the others closed: the next command of that device
    // tries it again, and the first exception passes on after every hold
    // has ended.
    void reinitOtherModelFile(OthersReleased released);
    // Ends the change's holds and opens nothing.
    void keepReleased(OthersReleased released);

private:
    const std::shared_ptr<linux_::StartUpSlot> startUp_ = std::make_shared<linux_::StartUpSlot>();
    std::unique_ptr<linux_::StartUpAnswers> startUpAnswers_;  // while a start-up runs
    std::unique_ptr<ModelEnumeratorBase> enumerator_;
    std::shared_ptr<EnvironmentBase> environment_;
    // Shared by every core model made here.
    std::shared_ptr<const AccessPortFactory> accessPorts_;
    std::unordered_map<DevCuid, std::shared_ptr<CoreModel>> models_;
    // Guards the map and is the re-open lock of every core model made here:
    // a hold, the end of a hold and a command's retry of a re-opening that
    // threw run one after the other.
    const std::shared_ptr<std::recursive_mutex> mapMutex_ = std::make_shared<std::recursive_mutex>();
};

}  // namespace qzmp
