#include "sim/libqzml_sim/sim_node.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/libqzml_sim/node_controls.h"
#include "sim/misc/command_codes.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/misc/pcie_model.h"
#include "sim/node.h"

namespace qzdemo {

namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMHz = 1000000ull;
const char kPciDriverDir[] = "/sys/bus/pci/drivers/qzgpu";

// One message of the kernel's event report: the type in bits 0-23 and the
// message version 1 in bits 24-31 of the first word, the GPU's UUID at 8, the
// xid record (version u16 at 0, the event's time in seconds u64 at 16, the
// driver's bytes from 24) at 24.  Every message takes the most a reader reads
// at once, so that messages queued in the file are read one by one.
constexpr size_t kEventMessageBytes = 256;
constexpr size_t kEventUuidAt = 8, kXidAt = 24, kXidTimeAt = 16, kXidDataAt = 24;

// Four boards, one per row, repeated with small differences on larger nodes.
const GpuProfile kBoards[] = {
    {"QZV A30", 3, 0x0320, 32 * kGiB, 6656ull << 20, 47.0, 1500 * kMHz, 1800, 148, 37},
    {"QZV X200", 4, 0x0410, 48 * kGiB, 21 * kGiB, 58.0, 1650 * kMHz, 0, 231, 82},
    {"QZV W20", 2, 0x0210, 16 * kGiB, 2 * kGiB, 52.0, 1300 * kMHz, 1500, 95, 12},
    {"QZV X100", 4, 0x0401, 24 * kGiB, 512ull << 20, 41.0, 1000 * kMHz, 0, 64, 0},
};
constexpr unsigned kBoardCount = sizeof kBoards / sizeof kBoards[0];

// The 16 bytes of GPU `index`'s UUID.
std::array<uint8_t, 16> uuidBytes(unsigned index) {
    static const uint8_t kBase[16] = {0x6b, 0x2f, 0x91, 0xd4, 0x3a, 0x7c, 0x4e, 0x05,
                                      0x9d, 0x18, 0xc2, 0x5f, 0x00, 0x00, 0x00, 0x00};
    std::array<uint8_t, 16> b{};
    std::memcpy(b.data(), kBase, sizeof kBase);
    b[6] = static_cast<uint8_t>(0x40 | (index % kBoardCount));
    b[12] = static_cast<uint8_t>(0x30 + kBoards[index % kBoardCount].family);
    b[13] = 0xa7;
    b[14] = static_cast<uint8_t>(index >> 8);
    b[15] = static_cast<uint8_t>(index);
    return b;
}

// The driver's description, version 2: misc and render node, memory size,
// PCI address and UUID.
qzsim::Handler description(unsigned index, uint64_t memoryBytes) {
    return [index, memoryBytes](qzsim::Bytes &d) {
        const uint64_t sbdf = static_cast<uint64_t>(0x3b + index) << 16;  // domain 0, device 0, function 0
        qzsim::le::put16(d, 0, static_cast<uint16_t>(index));
        qzsim::le::put16(d, 2, 32);
        qzsim::le::put64(d, 4, memoryBytes);
        qzsim::le::put32(d, 20, 1);
        qzsim::le::put16(d, 28, static_cast<uint16_t>(index));
        qzsim::le::put16(d, 30, static_cast<uint16_t>(128 + index));
        qzsim::le::put64(d, 34, sbdf);
        qzsim::le::put16(d, 42, 65535);
        const auto uuid = uuidBytes(index);
        for (unsigned i = 0; i < 16; ++i) d[44 + i] = uuid[i];
        return 0u;
    };
}

// Readings in the sensors and domains that the chip family's driver uses.
void fill(qzsim::GpuModel &m, const GpuProfile &p) {
    m.gpuUtil = p.utilization;
    m.engineUtil = {p.utilization, p.utilization / 2, 0, 0};
    m.power[0] = p.power;
    m.maxClockMhz = p.maxClockMhz;
    m.memUsed = {p.memoryUsedBytes, 0, 0, 0, 0};
    m.memSize = p.memoryBytes;
    m.memChannels = 8;
    m.pstate = 0;
    const uint64_t c = p.clockHz;
    switch (p.family) {
    case 2:
        m.arch = qzsim::GpuModel::Wb1;
        for (uint32_t s : {65u, 66u, 67u, 68u, 69u, 71u}) m.temperature[s] = p.temperature;
        m.clock = {{72, c}, {79, c - 200 * kMHz}};
        m.memClockMhz = 6000;
        break;
    case 3:
        m.arch = qzsim::GpuModel::Wb2;
        m.temperature[3] = p.temperature;
        m.clock = {{73, c - 300 * kMHz}, {77, c}, {81, c - 400 * kMHz}, {85, c - 500 * kMHz}};
        m.memClockMhz = 7000;
        break;
    default:
        m.arch = qzsim::GpuModel::Jd1;
        m.temperature[1000] = p.temperature;
        m.clock = {{1000, c}, {1001, 1750 * kMHz}};
        m.memClockMhz = 1750;
        break;
    }
}

}  // namespace

GpuProfile gpuProfile(unsigned index) {
    GpuProfile p = kBoards[index % kBoardCount];
    const unsigned round = index / kBoardCount;
    p.temperature += static_cast<double>(round % 5);
    p.utilization = (p.utilization + 7 * round) % 101;
    p.power += 3 * (round % 4);
    return p;
}

SimulatedNode::SimulatedNode(unsigned gpus)
    : kernel_(std::make_shared<qzsim::MiscNodeKernel>()),
      node_(std::make_unique<qzsim::Node>(qzsim::Node::Loaded, false)) {
    node_->disableVpu("1\n");
    for (unsigned i = 0; i < gpus; ++i) {
        const GpuProfile p = gpuProfile(i);
        profiles_.push_back(p);
        // A board's subsystem id is its own device id: the model table names the board by
        // either (a jd1 board by its subsystem id).
        node_->gpu({.addr = pciAddress(i),
                    .family = p.family,
                    .deviceId = p.deviceId,
                    .misc = {i},
                    .attrs = {.subsystemId = p.deviceId}});
        // The render node as the user-mode driver library (sim/drm) reads it.
        char renderText[128];
        std::snprintf(renderText, sizeof renderText, "bus=pci vendor=0x%04x chip=0x%03x cores=1 mpx=0xf mhz=%u\n",
                      static_cast<unsigned>(QZ_PCI_VENDOR_ID), static_cast<unsigned>(p.deviceId),
                      static_cast<unsigned>(p.clockHz / kMHz));
        node_->file("/dev/dri/renderD" + std::to_string(128 + i), renderText);

        auto &g = kernel_->gpu(i);
        g.offer(qzsim::intf::kDescription, 1, 2)
            .offer(qzsim::intf::kInfoRom, 1, 1)
            .offer(qzsim::intf::kSmcFirmwareVersion, 1, 1)
            .offer(qzsim::intf::kDeviceName, 0, 0);
        g.handle(qzsim::intf::kDescription, 2, description(i, p.memoryBytes));
        g.handle(qzsim::intf::kInfoRom, 1, [i](qzsim::Bytes &d) {
            char serial[24];
            std::snprintf(serial, sizeof serial, "QZ%08u", 24110000u + i);
            std::memcpy(d.data(), serial, std::strlen(serial));
            return 0u;
        });
        g.handle(qzsim::intf::kSmcFirmwareVersion, 1, [](qzsim::Bytes &d) {
            for (uint32_t k = 0; k < 6; ++k) qzsim::le::put32(d, 4 * k, 20100 + k);
            return 0u;
        });
        const std::string name = p.name;
        g.handle(qzsim::intf::kDeviceName, 0, [name](qzsim::Bytes &d) {
            std::memcpy(d.data(), name.c_str(), name.size() + 1);
            return 0u;
        });

        auto model = std::make_shared<qzsim::GpuModel>();
        fill(*model, p);
        model->attach(g);
        models_.push_back(model);

        // Configuration space as the driver returns it: x16 gen 4 capable and running so.
        auto pcie = std::make_shared<qzsim::PcieModel>();
        pcie->identity(QZ_PCI_VENDOR_ID, p.deviceId, QZ_PCI_VENDOR_ID, p.deviceId, 1);
        pcie->link(0x104, 0x1104);
        pcie->slotId = i + 1;
        pcie->attach(g);
        pcie_.push_back(pcie);
    }
    // The writing end of every event file, opened read-write so that the open
    // does not wait for a reader.  The driver keeps its files open for as long
    // as it is loaded: a reader then sees no hang-up, only the messages.
    for (unsigned i = 0; i < gpus; ++i) {
        procDirs_.push_back(eventDir(i));
        const std::string path = procDirs_.back() + "/event_report";
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            closeEventWriters();
            throw std::runtime_error("qzdemo: cannot open the event file " + path);
        }
        eventWriters_.push_back(fd);
    }
    unbound_.assign(gpus, false);
    node_->install(kernel_);
}

SimulatedNode::~SimulatedNode() {
    closeEventWriters();
    kernel_->clearLog();
    node_.reset();  // restores the host that was there before
    models_.clear();
    pcie_.clear();
}

void SimulatedNode::closeEventWriters() {
    for (int fd : eventWriters_) ::close(fd);
    eventWriters_.clear();
}

bool SimulatedNode::reportEvent(unsigned index, const void *message, size_t size) const {
    if (index >= eventWriters_.size()) return false;
    return ::write(eventWriters_[index], message, size) == static_cast<ssize_t>(size);
}

bool SimulatedNode::raiseEvent(unsigned index, uint32_t type, const void *data, size_t size) const {
    if (index >= eventWriters_.size() || unbound_.at(index) || type > 0xFFFFFFu || size > kEventDataBytes ||
        (size != 0 && data == nullptr))
        return false;
    qzsim::Bytes m(kEventMessageBytes, 0);
    qzsim::le::put32(m, 0, type | 1u << 24);
    const auto uuid = uuidBytes(index);
    std::copy(uuid.begin(), uuid.end(), m.begin() + kEventUuidAt);
    qzsim::le::put16(m, kXidAt, 1);
    qzsim::le::put64(m, kXidAt + kXidTimeAt, qzmp::linux_::Host::kernelIo()->nowMs() / 1000);
    if (size != 0) std::memcpy(m.data() + kXidAt + kXidDataAt, data, size);
    return reportEvent(index, m.data(), m.size());
}

bool SimulatedNode::unbind(unsigned index) {
    if (index >= gpuCount() || unbound_.at(index)) return false;
    const std::string addr = pciAddress(index);
    const std::string device = node_->devicePath(addr);
    node_->remove(std::string(kPciDriverDir) + "/" + addr).remove(device + "/driver");
    unbound_[index] = true;
    layOutEventDirs();
    return true;
}

bool SimulatedNode::bind(unsigned index) {
    if (index >= gpuCount() || !unbound_.at(index)) return false;
    const std::string addr = pciAddress(index);
    const std::string device = node_->devicePath(addr);
    node_->link(std::string(kPciDriverDir) + "/" + addr, device).link(device + "/driver", kPciDriverDir);
    unbound_[index] = false;
    layOutEventDirs();
    return true;
}

std::string SimulatedNode::eventDir(unsigned position) const {
    char name[16];
    std::snprintf(name, sizeof name, "gpu%02x", position);
    return node_->at(std::string("/proc/driver/vesk/") + name);
}

void SimulatedNode::layOutEventDirs() {
    // Every GPU's directory goes aside first, so that no name is taken while the
    // bound GPUs' directories come back under their positions.  A directory keeps
    // its event file, whose writing end the node holds.
    namespace fs = std::filesystem;
    std::vector<std::string> aside;
    for (unsigned i = 0; i < gpuCount(); ++i) {
        aside.push_back(node_->root() + "/.sim/event-dir." + std::to_string(i));
        if (procDirs_[i] != aside[i]) fs::rename(procDirs_[i], aside[i]);
        procDirs_[i] = aside[i];
    }
    unsigned position = 0;
    for (unsigned i = 0; i < gpuCount(); ++i) {
        if (unbound_[i]) continue;
        procDirs_[i] = eventDir(position++);
        fs::rename(aside[i], procDirs_[i]);
    }
}

NodeControls &SimulatedNode::controls() {
    if (!controls_) {
        controls_ = std::make_shared<NodeControls>(kernel_);
        node_->install(controls_);
    }
    return *controls_;
}

void SimulatedNode::offerVirtTypes(unsigned perGpu) {
    std::vector<qzsim::MdevTypeSpec> types;
    for (unsigned n = 1; n <= perGpu; ++n) {
        qzsim::MdevTypeSpec t;
        t.id = "qzgpu-" + std::to_string(n);
        t.name = "QZV " + std::to_string(n) + "Q\n";
        t.description =
            "max_resolution=1920x1080, framebuffer=" + std::to_string(1024 * n) +
            ", max_encode_num=3, max_decode_num=5, max_qz_virtual_display=2, max_instances=" + std::to_string(2 * n) +
            "\n";
        t.available = std::to_string(n) + "\n";
        types.push_back(std::move(t));
    }
    for (unsigned i = 0; i < gpuCount(); ++i) node_->mdevParent(pciAddress(i), types);
}

std::string SimulatedNode::uuid(unsigned index) const {
    const auto b = uuidBytes(index);
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string SimulatedNode::pciAddress(unsigned index) const {
    char text[16];
    std::snprintf(text, sizeof text, "0000:%02x:00.0", (0x3b + index) & 0xff);
    return text;
}

const std::string &SimulatedNode::root() const { return node_->root(); }

}  // namespace qzdemo
