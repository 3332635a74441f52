/*
 * Keeps at most one simulated node per process behind two C entry points that share a mutex; a
 * second attach fails until a detach.
 */
#include "tools/demo/sim_attach.h"

#include <exception>
#include <memory>
#include <mutex>

#include "tools/demo/sim_node.h"

namespace {

std::mutex gMutex;
std::unique_ptr<qzdemo::SimulatedNode> gNode;

}  // namespace

extern "C" __attribute__((visibility("default"))) int qzsimAttach(unsigned int gpus) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gNode || gpus == 0 || gpus > QZSIM_MAX_GPUS) return -1;
    try {
        gNode = std::make_unique<qzdemo::SimulatedNode>(gpus);
    } catch (const std::exception &) {
        // No std::exception crosses the C boundary; gNode stays empty, so attaching can be
        // retried.
        return -1;
    }
    return 0;
}

extern "C" __attribute__((visibility("default"))) void qzsimDetach(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    gNode.reset();
}
