/*
 * Joins two sources into GPU and node descriptions: total memory from the management library, and
 * instances from the sGPU manager. newDescriber hands out a describer whose DescribeGPU goes
 * straight to getGPU, while DescribeNode first has newNodeWithLogger map all devices and then
 * calls getGPU for those with an sGPU directory. Each set-up step makes its own Interface,
 * initialises it and shuts it down again before the sGPU manager is asked. A failed query ends the
 * whole description, so a caller gets a complete result or an error.
 */
#include "gpulib/describe/describe.h"

#include <fmt/format.h>

namespace describe {

using gpulib::qzml::Interface;
using gpulib::qzml::MemoryInfo;
using qztk::Error;
using qztk::Result;

namespace {

class gpu : public GPU {
 public:
  gpu(std::shared_ptr<Interface> qzml, sgpu::LoggerPtr logger)
      : qzml_(std::move(qzml)), gpuInfo_(std::make_shared<GPUInfo>()), logger_(std::move(logger)) {}
  GPUInfo& GetInfo() override { return *gpuInfo_; }

  std::shared_ptr<Interface> qzml_;
  std::shared_ptr<GPUInfo> gpuInfo_;
  sgpu::LoggerPtr logger_;
};

class node : public Node {
 public:
  node(std::shared_ptr<Interface> qzml, sgpu::LoggerPtr logger)
      : qzml_(std::move(qzml)), nodeInfo_(std::make_shared<NodeInfo>()), logger_(std::move(logger)) {}
  NodeInfo& GetInfo() override { return *nodeInfo_; }

  std::shared_ptr<Interface> qzml_;
  std::shared_ptr<NodeInfo> nodeInfo_;
  sgpu::LoggerPtr logger_;
};

// Shuts the library down on every way out of a step; the result is ignored.
struct ShutdownGuard {
  // A reference, so the Interface must outlive the guard; both users keep it alive through the
  // node or gpu object, which is declared before the guard or already moved into the result.
  Interface& qzml;
  ~ShutdownGuard() { (void)qzml.Shutdown(); }
};

// Needs an initialised library. The handle is looked up afresh and dropped on return, so none
// survives the caller's Shutdown.
Result<MemoryInfo> getGPUMemoryInfo(uint32_t index, Interface& qzml) {
  auto device = qzml.DeviceGetHandleByIndex(index);
  if (device.err) return qztk::errorf("error getting device handle for device {}: {}", index, device.err);
  auto info = device.value->GetMemoryInfo();
  if (info.err) return qztk::errorf("error getting memory info for device {}: {}", index, info.err);
  return MemoryInfo{info.value.Total, info.value.Used};
}

class describer : public Describer {
 public:
  describer(sgpu::LoggerPtr logger, std::shared_ptr<sgpu::manager> mgr, sgpu::FsPtr fs, InterfaceFactory qzml)
      : logger_(std::move(logger)), sgpuManager_(std::move(mgr)), fs_(std::move(fs)), qzml_(std::move(qzml)) {
    // Calling an empty std::function throws, so a missing factory is replaced here once and the
    // steps can call qzml_() unchecked.
    if (!qzml_) qzml_ = [] { return std::make_shared<gpulib::qzml::qzmlLib>(); };
  }

  Result<std::shared_ptr<GPU>> DescribeGPU() override { return getGPU(sgpuManager_->GetOption().GPUIndex); }
  Result<std::shared_ptr<Node>> DescribeNode() override;

 private:
  Result<std::shared_ptr<node>> newNodeWithLogger();
  Result<std::shared_ptr<gpu>> newGPUWithLogger(uint32_t index);
  Result<std::shared_ptr<GPU>> getGPU(uint32_t index);

  sgpu::LoggerPtr logger_;
  std::shared_ptr<sgpu::manager> sgpuManager_;
  sgpu::FsPtr fs_;
  InterfaceFactory qzml_;
};

Result<std::shared_ptr<node>> describer::newNodeWithLogger() {
  auto n = std::make_shared<node>(qzml_(), logger_);
  Interface& qzml = *n->qzml_;
  if (Error e = qzml.Init()) return qztk::errorf("error initializing QZML: {}", e);
  // Placed after the Init check, so a failed Init is not followed by a Shutdown.
  ShutdownGuard guard{qzml};
  auto count = qzml.DeviceGetCount();
  if (count.err) return qztk::errorf("error getting device count: {}", count.err);
  // A node without devices is an error here, whereas one whose devices all lack an sGPU directory
  // later gives an empty map and success.
  if (count.value == 0) return Error::make("no devices found");
  NodeInfo& info = n->GetInfo();
  info.GpuCount = count.value;
  info.GpuMap.clear();
  logger_->debugf("GPU count: {}", count.value);
  for (uint32_t i = 0; i < info.GpuCount; ++i) {
    auto mem = getGPUMemoryInfo(i, qzml);
    if (!mem) return qztk::errorf("error getting memory info for device {}: {}", i, mem.error());
    auto g = std::make_shared<GPUInfo>();
    g->Id = i;
    g->TotalMemory = mem->Total;
    // Every index from 0 to GpuCount - 1 gets an entry; DescribeNode relies on this when it
    // dereferences the entries.
    info.GpuMap[i] = std::move(g);
  }
  return n;
}

Result<std::shared_ptr<gpu>> describer::newGPUWithLogger(uint32_t index) {
  auto g = std::make_shared<gpu>(qzml_(), logger_);
  Interface& qzml = *g->qzml_;
  if (Error e = qzml.Init()) return qztk::errorf("error initializing QZML: {}", e);
  ShutdownGuard guard{qzml};
  auto mem = getGPUMemoryInfo(index, qzml);
  if (!mem) return qztk::errorf("error getting memory info for device {}: {}", index, mem.error());
  // Doubled braces are fmt's escape for literal ones, so the text reads like "GPU0 memory info:
  // {Total:8 Used:2}".
  logger_->debugf("GPU{} memory info: {{Total:{} Used:{}}}", index, mem->Total, mem->Used);
  g->gpuInfo_ = std::make_shared<GPUInfo>();
  g->gpuInfo_->Id = index;
  g->gpuInfo_->TotalMemory = mem->Total;
  return g;
}

Result<std::shared_ptr<GPU>> describer::getGPU(uint32_t index) {
  auto g = newGPUWithLogger(index);
  if (!g) return qztk::errorf("failed to create gpu instance: {}", g.error());
  auto list = sgpuManager_->listScalableGPUInstances(index);
  if (!list) return list.error();
  GPUInfo& info = (*g)->GetInfo();
  info.AllocatedMemory = 0;
  // Summed before the move below, which takes the instances out of the list.
  for (const auto& inst : *list) info.AllocatedMemory += inst->GetProcfsInstance().MemorySize;
  info.Instances = std::move(*list);
  return std::shared_ptr<GPU>(*g);
}

Result<std::shared_ptr<Node>> describer::DescribeNode() {
  auto n = newNodeWithLogger();
  if (!n) return qztk::errorf("failed to create node instance: {}", n.error());
  NodeInfo& info = (*n)->GetInfo();
  // The count is copied because GpuCount changes meaning at the end, from devices found to devices
  // kept.
  const uint32_t count = info.GpuCount;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A GPU without this directory is not served by the sGPU module, so it is dropped and not
    // reported as an error.
    if (!fs_->stat(sgpu::gpuDir(i))) {
      info.GpuMap.erase(i);
      continue;
    }
    auto g = getGPU(i);
    if (!g) return g.error();
    GPUInfo& entry = *info.GpuMap[i];
    // Only the instance data is taken over; TotalMemory stays as the node set-up read it.
    entry.Instances = (*g)->GetInfo().Instances;
    entry.AllocatedMemory = (*g)->GetInfo().AllocatedMemory;
    ++kept;
  }
  // With three devices and no directory for index 1, the count becomes 2 and the keys are 0 and 2,
  // so readers should walk the map and not count from 0 to GpuCount.
  info.GpuCount = kept;
  return std::shared_ptr<Node>(*n);
}

}  // namespace

std::shared_ptr<Describer> newDescriber(sgpu::LoggerPtr logger, std::shared_ptr<sgpu::manager> sgpuManager,
                                        sgpu::FsPtr fs, InterfaceFactory qzml) {
  return std::make_shared<describer>(std::move(logger), std::move(sgpuManager), std::move(fs), std::move(qzml));
}

}  // namespace describe
