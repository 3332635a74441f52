// The simulated node: a host laid out in a temporary directory and installed as
// the library's file-system view, so that the library's logical paths (/sys,
// /dev, /proc/driver, /etc/qzparams, /var/log/qzgpu) land in it.
//
//   qzsim::Node node;                                  // driver loaded, no GPU
//   node.gpu({.addr = "0000:3b:00.0", .family = 3});   // misc node qzgpu.0
//   node.gpu({.addr = "0000:5e:00.0", .misc = {3, 12}}); // an MPC parent
//   node.driverMode("1\n").driverVersion("package version: 1.2.3\n");
//   node.gpu({.addr = "0000:86:00.1", .sriovVf = true});  // an SR-IOV virtual function
//   node.mdevParent("0000:3b:00.0", {{.id = "qzgpu-3", .available = "2\n"}});
//   node.mdevDevice("0000:3b:00.0", {.uuid = "...", .type = "qzgpu-3", .vgpuId = "5\n"});
//
// Every call changes the tree at once; the node removes itself and restores the
// host installed before it when it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/fake_runner.h"
#include "sim/sim_view.h"

namespace qzsim {

// Attributes of a PCI function directory under /sys/devices.
struct PciAttrs {
    uint32_t classCode = 0;  // 24-bit class; 0: the function kind's default
    uint16_t subsystemVendor = 0;
    uint16_t subsystemId = 0;
    uint8_t revision = 0;
    int numaNode = 0;
    std::string localCpulist = "0-7";
    std::string localCpus = "000000ff";
    std::string maxLinkSpeed = "16.0 GT/s PCIe";
    std::string currentLinkSpeed = "16.0 GT/s PCIe";
    std::string maxLinkWidth = "16";
    std::string currentLinkWidth = "16";
    std::vector<std::string> upstream{};  // bridge addresses above the function, root port first
    std::string root{};                   // root bus directory; empty: "pci" + domain + ":00"
};

// A GPU bound to the driver.
struct GpuSpec {
    std::string addr{};            // empty: 0000:NN:00.0 with NN = 0x3b + the GPU's position
    unsigned family = 3;           // chip family, the high byte of the device id
    uint16_t deviceId = 0;         // 0: family << 8 | 0x01
    std::vector<unsigned> misc{};  // misc node numbers, own node first; empty: the GPU's position
    int card = -1;                 // DRM card number; -1: the own misc node number; -2: none
    int render = -1;               // render node number; -1: 128 + the own misc node number; -2: none
    bool devNodes = true;          // /dev/qzgpu.N and /dev/dri nodes
    bool procfs = true;            // /proc/driver/vesk/<procName> with devname and event_report
    std::string procName{};        // empty: "gpu%02x" of the own misc node number
    bool sriovVf = false;          // a "physfn" link (dangling)
    PciAttrs attrs{};
};

// Any other PCI function (bridges, host bridge, NICs).
struct PciSpec {
    std::string addr{};
    uint16_t vendor = 0x8086;
    uint16_t device = 0x1234;
    PciAttrs attrs{};  // classCode 0 gives a PCI bridge (0x060400)
};

// One vGPU type of a mediated-device parent; attribute texts are written as given.
struct MdevTypeSpec {
    std::string id{};  // type directory name, e.g. qzgpu-3
    std::string name = "QZV 2Q\n";
    std::string deviceApi = "vfio-pci\n";
    std::string description = "max_resolution=1920x1080, framebuffer=2048\n";
    std::string available = "1\n";  // available_instances
};

// One mediated device made on a parent.
struct MdevDeviceSpec {
    std::string uuid{};
    std::string type{};          // the type id its mdev_type link points to
    std::string vgpuId = "0\n";  // qzgpu_vgpu/vgpu_id
};

class Node {
public:
    enum Layout { Loaded, Empty };

    // `Loaded`: the driver directory with its own files, module parameters
    // (qzgpu_driver_mode "0", disable_vpu "0"), the video driver directory,
    // /proc/driver/vesk/version ("package version: 1.2.3"), /dev and /dev/dri.
    // `Empty`: nothing but the mapped roots.
    explicit Node(Layout layout = Loaded, bool install = true);
    ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    const std::string &root() const { return root_; }
    // Host path of a logical path in the tree.
    std::string at(const std::string &logical) const { return root_ + logical; }

    Node &gpu(const GpuSpec &spec);
    Node &pci(const PciSpec &spec);
    // Module parameter texts and the video driver directory.
    Node &driverMode(const std::string &text);
    Node &disableVpu(const std::string &text);
    Node &vpuDriver(bool present);
    // /proc/driver/vesk/version.
    Node &driverVersion(const std::string &text);
    Node &qzparams(const std::string &text);
    // /proc/<pid>/cmdline; an unreadable one is refused to access(R_OK) and open.
    Node &process(uint32_t pid, const std::string &cmdline, bool readable = true);
    // The byte image that whole-file reads of a GPU's event_report see (the
    // file itself is a FIFO for polling).
    Node &eventImage(const std::string &procName, const std::string &bytes);

    // The mediated-device tree: the bus directories, a parent (a PCI function
    // added before) with its types, and devices made on it.
    Node &mdevBus(bool present);
    Node &mdevParent(const std::string &addr, const std::vector<MdevTypeSpec> &types);
    Node &mdevDevice(const std::string &addr, const MdevDeviceSpec &spec);

    // Raw edits (logical paths).  A link target is a logical absolute path and is
    // written relative to the link, as sysfs writes its links.
    Node &file(const std::string &logical, const std::string &content);
    Node &dir(const std::string &logical);
    Node &link(const std::string &logical, const std::string &target);
    Node &fifo(const std::string &logical);
    Node &remove(const std::string &logical);
    Node &unreadable(const std::string &logical);

    FakeRunner &runner() { return *runner_; }
    std::shared_ptr<SimView> view() const { return view_; }

    // Installs the node as the host (its view, `kernel` or the production kernel
    // I/O, its runner) / restores the host that was installed before.
    void install(std::shared_ptr<qzmp::linux_::KernelIo> kernel = nullptr);
    void uninstall();

    // Logical /sys/devices/... directory of a PCI function added before.
    std::string devicePath(const std::string &addr) const;

    // Number of GPUs added so far.
    unsigned gpuCount() const { return gpus_; }

private:
    std::string pciDir(const std::string &addr, const PciAttrs &attrs);
    void writePciFunction(const std::string &dir, uint16_t vendor, uint16_t device, uint32_t classCode,
                          const PciAttrs &attrs);

    std::string root_;
    std::shared_ptr<SimView> view_;
    std::shared_ptr<FakeRunner> runner_;
    bool installed_ = false;
    qzmp::linux_::detail::HostParts previous_;
    unsigned gpus_ = 0;
};

// Replaces the host directory `hostDir` by a complete copy of itself, as a
// reload of the driver that binds every function again leaves its directory:
// the copy (files, links as they are, subdirectories) is made beside it and
// renamed into its place, then the old directory is removed.  Throws when the
// file system refuses.
void replaceWithCopy(const std::string &hostDir);

// Little-endian helpers for building byte images.
void putLe16(std::string &bytes, size_t offset, uint16_t v);
void putLe32(std::string &bytes, size_t offset, uint32_t v);
void putLe64(std::string &bytes, size_t offset, uint64_t v);

}  // namespace qzsim
