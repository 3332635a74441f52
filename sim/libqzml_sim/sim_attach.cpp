#include "sim/libqzml_sim/sim_attach.h"

#include <exception>
#include <memory>
#include <mutex>

#include "sim/libqzml_sim/sim_node.h"

namespace {

std::mutex gMutex;
std::unique_ptr<qzdemo::SimulatedNode> gNode;

// Removes a node still attached when the library is unloaded (or the process
// ends).  Made after the first node, and so after the host statics that a
// node restores on its way out, it is destroyed before them.
struct DetachAtUnload {
    ~DetachAtUnload() { qzsimDetach(); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int qzsimAttach(unsigned int gpus) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gNode || gpus == 0 || gpus > QZSIM_MAX_GPUS) return -1;
    try {
        gNode = std::make_unique<qzdemo::SimulatedNode>(gpus);
        static DetachAtUnload detachAtUnload;
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

extern "C" __attribute__((visibility("default"))) void qzsimDetach(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    gNode.reset();
}
