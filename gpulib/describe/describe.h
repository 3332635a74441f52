// What the describe command shows: every GPU of the node that the sGPU
// module serves, with its total memory (from the management library), the
// memory given to its sGPU instances and the instances themselves.
//
// Each step loads and unloads the library around its own queries: the node
// set-up once, then once per GPU that has an sGPU directory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "gpulib/describe/qzml.h"
#include "gpulib/sgpu/sgpu.h"
#include "internal/base/error.h"

namespace describe {

struct GPUInfo {
  uint32_t Id = 0;               // library device index and sGPU procfs number
  uint64_t AllocatedMemory = 0;  // sum of the instances' memory sizes
  uint64_t TotalMemory = 0;      // bytes
  std::vector<sgpu::InstancePtr> Instances;
};

struct NodeInfo {
  uint32_t GpuCount = 0;
  // Keys are the indexes of the GPUs kept; they are not renumbered.
  std::map<uint32_t, std::shared_ptr<GPUInfo>> GpuMap;
};

class GPU {
 public:
  virtual ~GPU() = default;
  virtual GPUInfo& GetInfo() = 0;
};

class Node {
 public:
  virtual ~Node() = default;
  virtual NodeInfo& GetInfo() = 0;
};

class Describer {
 public:
  virtual ~Describer() = default;
  // The GPU of the manager's option.
  virtual qztk::Result<std::shared_ptr<GPU>> DescribeGPU() = 0;
  virtual qztk::Result<std::shared_ptr<Node>> DescribeNode() = 0;
};

// Makes the library view of one step; production gives a qzmlLib.
using InterfaceFactory = std::function<std::shared_ptr<gpulib::qzml::Interface>()>;

std::shared_ptr<Describer> newDescriber(sgpu::LoggerPtr logger, std::shared_ptr<sgpu::manager> sgpuManager,
                                        sgpu::FsPtr fs, InterfaceFactory qzml = {});

}  // namespace describe
