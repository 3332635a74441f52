/*
 * Builds a simulated node with two GPUs, a WB2 split into two MPC instances and a JD1 as its peer,
 * and opens the library on it for one row of a call table. The constructor describes the node's
 * files first, then fills the models that answer behind them; the same device numbers, 0, 1, 4 and
 * 5, tie the two halves together. For each row, setupOf() picks the device and whether a monitor
 * must run, open() fills a probe accordingly, and close() releases it.
 */
#include "tests/src/alloc/rich_node.h"

#include <cstdio>
#include <string>

#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "tests/src/c_call_table.h"
#include "tests/support/topology_node.h"

// Two steps are needed: the outer macro expands its argument before the inner one quotes it. With
// one step the render node's text would hold the name QZ_PCI_VENDOR_ID instead of its value.
#define RICH_NODE_STR2(x) #x
#define RICH_NODE_STR(x) RICH_NODE_STR2(x)

namespace richnode {

namespace {

// The id also serves as the size: mpcProfile(2) is named "2c.16g" and has 16 GiB. The 8ull keeps
// the shift in 64 bits, where an int would overflow.
qzsim::MpcModel::Profile mpcProfile(uint16_t id) {
    return {id, std::to_string(id) + "c." + std::to_string(8 * id) + "g", id, (8ull * id) << 30};
}

}  // namespace

// The values here depend on one another, so change them together. The command line given to
// process() needs its explicit length, 31, because it holds null bytes, and its literal is split
// before the 4 so that "\04" is not read as a single octal escape.
RichNode::RichNode() {
    const uint64_t parentSbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), peerSbdf = qzmp::makeSbdf(0, 0x5e, 0, 0);
    node_.disableVpu("0\n");
    topo::bridge(node_, "0000:00:01.0");
    qzsim::PciAttrs below;
    // Both GPUs, like the network card below, hang under this one bridge.
    below.upstream = {"0000:00:01.0"};
    node_.gpu({.addr = kParentAddress, .family = 3, .misc = {0, 4, 5}, .attrs = below});
    node_.gpu({.addr = kPeerAddress, .family = 4, .misc = {1}, .attrs = below});
    topo::nic(node_, "0000:05:00.0", {"0000:00:01.0"}, "mlx5_0");
    // The vGPU types of the call table's type id, and one vGPU of its UUID.
    node_.mdevParent(kParentAddress, {{.id = ccall::kTypeId,
                                       .description = "max_resolution=1920x1080, framebuffer=2048, max_encode_num=3, "
                                                      "max_decode_num=5, max_qz_virtual_display=2, max_instances=4\n",
                                       .available = "3\n"}});
    // This UUID is the one open() passes to qzmlDeviceInitVirtDevice(), and the id 5 must match
    // the key in `wb2_->vgpus`.
    node_.mdevDevice(kParentAddress, {.uuid = ccall::kUuid, .type = ccall::kTypeId, .vgpuId = "5\n"});
    // The performance monitor's user-mode driver finds the WB2 by its render node.
    node_.file("/dev/dri/renderD128",
               "bus=pci vendor=" RICH_NODE_STR(QZ_PCI_VENDOR_ID) " chip=0x301 cores=1 mpx=0xf\n");
    node_.file("/dev/dri/renderD129",
               "bus=pci vendor=" RICH_NODE_STR(QZ_PCI_VENDOR_ID) " chip=0x401 cores=1 mpx=0xf\n");
    // The process the table's process-name row asks about: its name, the
    // command line's first word, too long to be kept inside a string.
    node_.process(0, std::string("qzsim-render-worker-7\0--jobs\0"
                                 "4\0",
                                 31));
    node_.install(render_);

    for (unsigned n : {0u, 1u, 4u, 5u}) misc_->gpu(n).offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
    // The uuidSeed values differ for each device (0x10 here, 0x20 and 0x30 for the instances, 0x40
    // for the peer), as open() finds devices by UUID.
    misc_->gpu(0).handle(8, 2,
                         qzsim::description({.node = 0,
                                             .sbdf = parentSbdf,
                                             .uuidSeed = 0x10,
                                             .cores = 8,
                                             .memoryBytes = 8ull << 30,
                                             .role = 1,
                                             .linkCapable = true}));
    // Both instances carry the parent's PCI address; the instance id tells them apart, 4 - 4 = 0
    // and 5 - 4 = 1.
    for (unsigned n : {4u, 5u})
        misc_->gpu(n).handle(8, 2,
                             qzsim::description({.node = n,
                                                 .sbdf = parentSbdf,
                                                 .uuidSeed = static_cast<uint8_t>(n == 4 ? 0x20 : 0x30),
                                                 .cores = 4,
                                                 .memoryBytes = 4ull << 30,
                                                 .role = 2,
                                                 .mpcInstanceId = static_cast<uint16_t>(n - 4),
                                                 .mpcCapable = false}));
    misc_->gpu(1).handle(
        8, 2,
        qzsim::description({.node = 1, .sbdf = peerSbdf, .uuidSeed = 0x40, .mpcCapable = false, .linkCapable = true}));

    // Readings of both GPUs, a vGPU of id 5 on the WB2.
    wb2_->arch = qzsim::GpuModel::Wb2;
    wb2_->gpuUtil = 37;
    wb2_->engineUtil = {37, 18, 0, 0};
    wb2_->temperature[3] = 47.0;
    wb2_->clock = {{73, 1200000000}, {77, 1500000000}};
    wb2_->maxClockMhz = 1800;
    // The same 8 GiB as in the description of device 0 above.
    wb2_->memSize = 8ull << 30;
    wb2_->memUsed = {1ull << 30, 0, 0, 0, 0};
    wb2_->memChannels = 8;
    wb2_->memClockMhz = 7000;
    wb2_->power[0] = 148;
    wb2_->fans = {{40, 1800}};
    wb2_->retired = {{0x1000, 1}};
    wb2_->eccMode = 1;
    wb2_->vgpus[5] = {.util = 37, .total = 4ull << 30, .used = 1ull << 30};
    wb2_->attach(misc_->gpu(0));
    jd1_->arch = qzsim::GpuModel::Jd1;
    jd1_->temperature[1000] = 41.0;
    jd1_->clock = {{1000, 1000000000}, {1001, 1750000000}};
    jd1_->memSize = 16ull << 30;
    jd1_->attach(misc_->gpu(1));

    // MPC: the parent in configuration 0 (the table's), instances 4 and 5.
    parent_->profiles = {mpcProfile(1), mpcProfile(2), mpcProfile(4)};
    // Each list names one profile id per instance, so "2x1c+1x2c" is {1, 1, 2}. The ids must be
    // among the profiles set just above.
    parent_->configurations = {{0, ccall::kConfigurationName, {1}}, {1, "1x4c", {4}}, {2, "2x1c+1x2c", {1, 1, 2}}};
    parent_->current = 0;
    parent_->instances = {4, 5};
    parent_->attach(misc_->gpu(0));
    // 0 is the parent's device number, as 4 and 5 in its `instances` are those of these two
    // models.
    instance4_->parentId = instance5_->parentId = 0;
    instance4_->profile = mpcProfile(1);
    instance5_->profile = mpcProfile(2);
    instance4_->attach(misc_->gpu(4));
    instance5_->attach(misc_->gpu(5));

    // Links: the WB2's link 0 reaches the JD1's link 1; a measurement of id 0
    // runs on it.
    wb2Links_->links.resize(2);
    // Both ends must agree: the WB2's link 0 names the JD1's link 1, and the JD1's link 1 below
    // names link 0 back. The paths mirror each other likewise, {0, 1} here and {1, 0} there.
    wb2Links_->links[0].far = {peerSbdf, 2, 1};
    wb2Links_->links[1].far = {peerSbdf, 2, 1};
    wb2Links_->layouts[1] = {{0, 1}, {1, 0}};
    wb2Links_->paths[1] = {{0, 1}};
    wb2Links_->measurements[0] = {0, false};
    wb2Links_->attach(misc_->gpu(0));
    jd1Links_->links.resize(2);
    jd1Links_->links[1].far = {parentSbdf, 2, 0};
    jd1Links_->layouts[0] = {{1, 0}};
    jd1Links_->paths[0] = {{1, 0}};
    jd1Links_->attach(misc_->gpu(1));

    for (auto *pcie : {wb2Pcie_.get(), jd1Pcie_.get()}) {
        // The device ids 0x0301 and 0x0401 repeat the chip values written to the two render node
        // files.
        pcie->identity(QZ_PCI_VENDOR_ID, pcie == wb2Pcie_.get() ? 0x0301 : 0x0401, QZ_PCI_VENDOR_ID, 0x0001, 1);
        pcie->link(0x104, 0x1104);
        pcie->slotId = pcie == wb2Pcie_.get() ? 1 : 2;
        pcie->replayCounter = 12;
    }
    wb2Pcie_->p2p[{0, 1}] = 4;
    wb2Pcie_->attach(misc_->gpu(0));
    jd1Pcie_->attach(misc_->gpu(1));

    // The WB2's video engine: a decoder and an encoder, each with a session.
    auto &video = render_->render(128);
    // Render nodes are numbered 128 plus the device number: 128 for the WB2, and below 129 for the
    // peer, 132 and 133 for instances 4 and 5.
    video.offer(0, 2).offer(100002, 3);
    video.cores = {
        {.type = 0, .threads = 1, .maxInstances = 4, .maxClock = 1100, .utilTenths = 400, .clock = 990, .masks = {0x1}},
        {.type = 1,
         .threads = 1,
         .maxInstances = 2,
         .maxClock = 1300,
         .utilTenths = 250,
         .clock = 1250,
         .masks = {0x1}},
    };
    video.sessions[{0, 0}] = {0x77, {1, 2, 3, 4, 5}, 9};
    video.sessions[{1, 0}] = {0x78, {6, 7, 8, 9, 10}, 3};
    // The peer's and the instances' render nodes answer with an engine of no core.
    for (unsigned n : {129u, 132u, 133u}) render_->render(n).offer(0, 2);
}

// A PausedHost made over this node must be gone by now, or its destructor would put the node's
// host back after this. Declaring it after the node ensures that.
RichNode::~RichNode() { node_.uninstall(); }

// Names are compared whole, so the two qzmlDeviceStopPfm rows stay apart: the plain one gets a
// running monitor, the one with the remark in brackets gets none. A name not listed gets
// RowSetup's defaults.
RowSetup setupOf(const std::string &name) {
    if (name == "qzmlDeviceGetMpcParentDevice" || name == "qzmlDeviceGetMpcInstanceIndex" ||
        name == "qzmlDeviceGetMpcProfileInfo")
        return {Target::Instance, true};
    if (name == "qzmlDeviceGetVirtType" || name == "qzmlDeviceGetVgpuId" || name == "qzmlDeviceFreeVirtDevice")
        return {Target::Vgpu, true};
    if (name == "qzmlDeviceStartPfm" || name == "qzmlDeviceStopPfm (the device's first monitor call)")
        return {Target::Whole, false};
    for (const char *whole :
         {"qzmlDeviceStopPfm", "qzmlPfmSampleGet", "qzmlPfmQueryDeviceSupport", "qzmlDeviceRegisterEvents",
          "qzmlDeviceResetEventBuffer", "qzmlDeviceGetEventDataByEventType", "qzmlDeviceGetSupportedEventTypes"})
        if (name == whole) return {Target::Whole, true};
    return {};
}

// On failure `p` keeps what was already made, so the caller should run close() either way; the
// fresh Probe leaves null what was never reached, and close() skips it.
bool open(ccall::Probe &p, const RowSetup &setup) {
    p = ccall::Probe();
    // Says which step failed.
    auto ok = [](const char *step, QzmlReturn code) {
        if (code != QZML_SUCCESS) std::printf("  no library: %s answered %d\n", step, code);
        return code == QZML_SUCCESS;
    };
    if (!ok("start-up", qzmlLibraryInit(&p.library))) return false;
    QzmlDevice *parent = nullptr, *peer = nullptr;
    if (!ok("system", qzmlLibraryInitSystem(p.library, &p.system)) ||
        !ok("parent", qzmlLibraryInitDeviceByUuid(p.library, kParentUuid, &parent)) ||
        !ok("peer", qzmlLibraryInitDeviceByUuid(p.library, kPeerUuid, &peer)))
        return false;
    switch (setup.target) {
    case Target::Parent:
        p.device = parent;
        p.peer = peer;
        break;
    // The roles swap: the JD1 takes the calls and the WB2 becomes its peer.
    case Target::Whole:
        p.device = peer;
        p.peer = parent;
        break;
    case Target::Instance:
        if (!ok("instance", qzmlLibraryInitDeviceByUuid(p.library, kInstanceUuid, &p.device))) return false;
        break;
    case Target::Vgpu:
        if (!ok("vGPU", qzmlDeviceInitVirtDevice(parent, ccall::kUuid, &p.device))) return false;
        break;
    }
    QzmlEventSet *second = nullptr;
    // The chain stops at the first failing step, so only that one is printed. The VPU comes from
    // the parent whatever the target, because only the WB2's video engine has cores. The monitor
    // starts last and on the local `peer`, the JD1, not on `p.peer`, which is the WB2 when the
    // target is Whole.
    return ok("gpu", qzmlDeviceInitGpu(p.device, &p.gpu)) && ok("memory", qzmlDeviceInitMemory(p.device, &p.memory)) &&
           ok("vpu", qzmlDeviceInitVpu(parent, &p.vpu)) && ok("event set", qzmlEventSetCreate(p.library, &p.set)) &&
           ok("second event set", qzmlEventSetCreate(p.library, &second)) &&
           ok("peer's events", qzmlDeviceRegisterEvents(peer, QZML_EVENT_TYPE_XID, p.set)) &&
           ok("peer's events again", qzmlDeviceRegisterEvents(peer, QZML_EVENT_TYPE_XID, second)) &&
           ok("sample", qzmlPfmSampleAlloc(&p.sample)) &&
           (!setup.monitor || ok("monitor", qzmlDeviceStartPfm(peer, 0)));
}

// The event set goes before the library, whose handle its release needs. Resetting the probe makes
// a second call do nothing.
void close(ccall::Probe &p) {
    if (p.sample != nullptr) qzmlPfmSampleFree(p.sample);
    if (p.set != nullptr) qzmlEventSetFree(p.library, p.set);
    if (p.library != nullptr) qzmlLibraryShutDown(p.library);
    p = ccall::Probe();
}

}  // namespace richnode
