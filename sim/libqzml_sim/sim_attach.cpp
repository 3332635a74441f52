#include "sim/libqzml_sim/sim_attach.h"

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "include/qzml.h"
#include "sim/libqzml_sim/driver_library.h"
#include "sim/libqzml_sim/node_controls.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/tree_owner.h"

#define QZSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A device reset that the node's own thread asks of the library and that the
// driver holds once it has taken it.
struct HeldReset {
    unsigned gpu = 0;
    QzmlLibrary *library = nullptr;
    std::thread thread;
    std::atomic<bool> finished{false};
    QzmlReturn code = QZML_SUCCESS;
};

std::mutex gMutex;
std::unique_ptr<qzdemo::SimulatedNode> gNode;
std::unique_ptr<HeldReset> gReset;

// Removes a node still attached when the library is unloaded (or the process
// ends).  Made after the first node, and so after the host statics that a
// node restores on its way out and the engine's setting of its driver library
// that the detach puts back, it is destroyed before them.
struct DetachAtUnload {
    ~DetachAtUnload() { qzsimDetach(); }
};

bool onNode(unsigned gpu) { return gNode && gpu < gNode->gpuCount(); }

// The performance monitor's driver library, found at the first attach.
qzdemo::DriverLibrary &driverLibrary() {
    static qzdemo::DriverLibrary library;
    return library;
}

// Lets the held reset go on and waits for its call to return: its code.
QzmlReturn endReset() {
    gNode->controls().releaseReset();
    gReset->thread.join();
    const QzmlReturn code = gReset->code;
    qzmlLibraryShutDown(gReset->library);
    gReset.reset();
    return code;
}

}  // namespace

QZSIM_EXPORT int qzsimAttach(unsigned int gpus) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gNode || gpus == 0 || gpus > QZSIM_MAX_GPUS) return -1;
    try {
        qzsim::removeTreesOfGoneOwners(qzsim::treeParent());
        gNode = std::make_unique<qzdemo::SimulatedNode>(gpus);
        gNode->controls();
        driverLibrary().drive(*gNode);
        static DetachAtUnload detachAtUnload;
    } catch (const std::exception &) {
        gNode.reset();
        return -1;
    }
    return 0;
}

QZSIM_EXPORT void qzsimDetach(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gReset) endReset();
    if (gNode) driverLibrary().release();
    gNode.reset();
}

QZSIM_EXPORT int qzsimRaiseEvent(unsigned int gpu, unsigned int eventType, const void *data, unsigned int size) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!onNode(gpu)) return -1;
    return gNode->raiseEvent(gpu, eventType, data, size) ? 0 : -1;
}

QZSIM_EXPORT int qzsimResetStart(unsigned int gpu) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!onNode(gpu) || gReset) return -1;
    auto reset = std::make_unique<HeldReset>();
    reset->gpu = gpu;
    if (qzmlLibraryInit(&reset->library) != QZML_SUCCESS) return -1;
    QzmlDevice *device = nullptr;
    if (qzmlLibraryInitDeviceByPciSbdf(reset->library, gNode->pciAddress(gpu).c_str(), &device) != QZML_SUCCESS) {
        qzmlLibraryShutDown(reset->library);
        return -1;
    }
    qzdemo::NodeControls &controls = gNode->controls();
    HeldReset &r = *reset;
    // The hold takes only the reset of the node's own thread, armed before
    // the thread sends it: a reset of the same GPU from an agent's thread
    // goes on as usual.
    std::promise<void> armed;
    try {
        r.thread = std::thread([&r, &controls, device, go = armed.get_future()] {
            go.wait();
            r.code = qzmlDeviceReset(device);
            r.finished.store(true);
            controls.resetNotify();
        });
    } catch (const std::exception &) {
        qzmlLibraryShutDown(r.library);
        return -1;
    }
    try {
        controls.holdNextReset(gpu, r.thread.get_id());
    } catch (const std::exception &) {
        // Not armed: the reset goes on unheld, and the start answers -1 below.
    }
    armed.set_value();
    gReset = std::move(reset);
    if (controls.awaitHeldReset([&r] { return r.finished.load(); })) return 0;
    endReset();
    return -1;
}

QZSIM_EXPORT int qzsimResetEnd(unsigned int gpu) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!onNode(gpu) || !gReset || gReset->gpu != gpu) return -1;
    return static_cast<int>(endReset());
}

QZSIM_EXPORT int qzsimTakeAccess(unsigned int gpu) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!onNode(gpu)) return -1;
    return gNode->controls().takeAccess(gpu, true) ? 0 : -1;
}

QZSIM_EXPORT int qzsimGiveAccess(unsigned int gpu) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!onNode(gpu)) return -1;
    return gNode->controls().takeAccess(gpu, false) ? 0 : -1;
}

namespace {

// Unbinds (false) or binds again (true) the GPU on the attached node: 0, or -1.
int setBound(unsigned int gpu, bool bound) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!onNode(gpu)) return -1;
    try {
        return (bound ? gNode->bind(gpu) : gNode->unbind(gpu)) ? 0 : -1;
    } catch (const std::exception &) {
        return -1;
    }
}

}  // namespace

QZSIM_EXPORT int qzsimUnbind(unsigned int gpu) { return setBound(gpu, false); }

QZSIM_EXPORT int qzsimBind(unsigned int gpu) { return setBound(gpu, true); }
