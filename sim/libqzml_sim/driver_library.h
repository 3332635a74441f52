// The user-mode driver library that the sim build gives the performance monitor: the
// fake of sim/drm, built beside libqzml_sim.so as libqzml_sim_drm.so, and its
// firmware's clock, which the simulated node's pauses drive.
//
//   qzdemo::DriverLibrary driver;   // finds the fake beside the sim build
//   driver.drive(node);             // the engine loads it; the node's pauses pass its time
//   driver.release();               // the engine's own library name again
#pragma once

#include <cstdint>
#include <string>

namespace qzdemo {

class SimulatedNode;

class DriverLibrary {
public:
    // Loads the fake from the directory of the sim build (its real path, behind any
    // link it was loaded through); nothing when it is not there.  The fake stays
    // loaded for the process (it is linked so).
    DriverLibrary();
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    // Points the engine at the fake and lets every pause of `node` pass as time for its
    // firmware; false (nothing changed) when the fake was not found.
    bool drive(SimulatedNode &node);
    // Gives the engine back its own library name.
    void release();

private:
    std::string path_;
    void *handle_ = nullptr;
    void (*elapse_)(uint64_t nanoseconds) = nullptr;
};

}  // namespace qzdemo
