/*
 * Sets up a simulated node with one GPU, whose performance monitor runs against a fake driver
 * library, and feeds samples to that library. open() comes first: it loads the fake, describes the
 * node, then initialises the library and starts the monitor. Each later pushSamples() hands every
 * instance the same sample, which the constructor built once.
 */
#include "bench/pfm_node.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "src/pfm/platform/pfm_host.h"

#define PFM_STR2(x) #x
// The extra level lets QZ_PCI_VENDOR_ID expand before it is turned into text; PFM_STR2 alone would
// yield the macro's name.
#define PFM_STR(x) PFM_STR2(x)

namespace qzbench {

namespace {

constexpr unsigned kGroup = 1;  // the group of the busy metric
constexpr uint32_t kWord = 22;  // the group's counter in the sample

}  // namespace

// The fake driver library's controls, from the copy the engine loads (by path).
struct PfmNode::Firmware {
    void *handle = nullptr;
    void (*reset)() = nullptr;
    int (*instanceCount)() = nullptr;
    int (*pushSample)(int index, const void *sample, uint32_t stride) = nullptr;

    bool open() {
        // Loading a path already loaded in the process returns the same object, so these functions
        // act on the state the engine uses. The handle is not closed here, which keeps the
        // pointers valid.
        handle = dlopen(QZ_BENCH_DRIVER_LIBRARY, RTLD_NOW);
        if (handle == nullptr) return false;
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "simdrm_reset"));
        instanceCount = reinterpret_cast<int (*)()>(dlsym(handle, "simdrm_instance_count"));
        pushSample = reinterpret_cast<int (*)(int, const void *, uint32_t)>(dlsym(handle, "simdrm_push_sample"));
        return reset != nullptr && instanceCount != nullptr && pushSample != nullptr;
    }
};

PfmNode::PfmNode() : firmware_(std::make_unique<Firmware>()), written_(kStride, 0) {
    const uint32_t value = 100, cycles = 2000;
    // Word 22 starts at offset 22 * 4 = 88; the cycle count fills the last four bytes of the
    // stride.
    std::memcpy(&written_[kWord * 4], &value, 4);
    std::memcpy(&written_[kStride - 4], &cycles, 4);
}

PfmNode::~PfmNode() {
    // Each step is guarded because open() may have stopped halfway; the monitor and the sample go
    // before the library they came from.
    if (started_) qzmlDeviceStopPfm(device);
    if (sample != nullptr) qzmlPfmSampleFree(sample);
    if (library != nullptr) qzmlLibraryShutDown(library);
    pfm::host::setDriverLibrary("");
}

const char *PfmNode::open(unsigned cores) {
    quietConsole();
    if (!firmware_->open()) return "the fake driver library did not load";
    pfm::host::setDriverLibrary(QZ_BENCH_DRIVER_LIBRARY);
    node_.disableVpu("1\n");
    node_.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
    kernel_->gpu(0).offer(8, 1, 2).handle(
        8, 2, qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x10}));
    node_.install(kernel_);
    char text[160];
    std::snprintf(text, sizeof text, "bus=pci vendor=%s chip=0x301 cores=%u\n", PFM_STR(QZ_PCI_VENDOR_ID), cores);
    node_.file("/dev/dri/renderD128", text);
    firmware_->reset();
    // The chain stops at the first failure, leaving started_ false and whatever was already
    // created in the members for the destructor.
    if (qzmlLibraryInit(&library) != QZML_SUCCESS ||
        qzmlLibraryInitDeviceByIndex(library, 0, &device) != QZML_SUCCESS ||
        qzmlPfmSampleAlloc(&sample) != QZML_SUCCESS || qzmlDeviceStartPfm(device, kGroup) != QZML_SUCCESS)
        return "the monitor did not start on the simulated GPU";
    started_ = true;
    return nullptr;
}

// Valid only after open() has loaded the fake, since the pointer is null until then.
int PfmNode::cells() const { return firmware_->instanceCount(); }

void PfmNode::pushSamples() const {
    for (int i = 0, n = cells(); i < n; ++i) firmware_->pushSample(i, written_.data(), kStride);
}

}  // namespace qzbench
