// Device nodes that the sGPU kernel module makes on request.
//
// The client never makes a node itself: it writes "<path>:<major>:<minor>:1"
// (make) or ":0" (remove) to the module's mknod command file and then checks
// with a status query that the node is there or gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/fs.h"
#include "internal/logger/leveled.h"

namespace device {

inline constexpr std::string_view kMknodPath = "/proc/sgpu_km/mknod";

class Manager {
 public:
  virtual ~Manager() = default;
  // Asks the module to remove the node when it exists.
  virtual qztk::Error CleanUp(std::string_view path, uint64_t major, uint64_t minor) = 0;
  // Asks the module to make the node unless the path exists (of any kind).
  virtual qztk::Error Ensure(std::string_view path, uint64_t major, uint64_t minor) = 0;
};

// The node manager; every message goes to `logger`.
std::unique_ptr<Manager> NewManager(std::shared_ptr<qztk::logger::LeveledLogger> logger,
                                    std::shared_ptr<qztk::FileSystem> fs);

// The node command for the path and numbers: make (true) or remove.
std::string nodeCommand(std::string_view path, uint64_t major, uint64_t minor, bool make);

}  // namespace device
