/*
 * Builds a fake driver file tree in a fresh temporary directory and makes the library use it in
 * place of the host's. Methods take logical paths such as /sys/..., which at() places under root_,
 * and the view maps the chosen roots there. install() swaps in a host made of the view, a kernel
 * and the runner; uninstall() or the destructor puts the earlier one back. gpu() and pci() write
 * PCI functions and their bus links, and the mdev methods find a function through that link, so it
 * must be written first.
 */
#include "sim/node.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/tree_owner.h"

namespace qzsim {

namespace fs = std::filesystem;
using qzmp::linux_::FsUse;

namespace {

const char *const kDriverDir = "/sys/bus/pci/drivers/qzgpu";

// The width is a minimum, padded with zeros: hex(1, 4) gives "0001", while a longer value keeps
// all its digits.
std::string hex(unsigned v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", width, v);
    return buf;
}

void writeFile(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("qzsim: cannot write " + path);
}

}  // namespace

// Puts a copy of the directory at the same path, so the path names a new directory with the same
// content. Symlinks are copied as links, not followed.
void replaceWithCopy(const std::string &hostDir) {
    namespace fs = std::filesystem;
    // With a trailing slash, "/a/b/" would give "/a/b/.copy", inside the directory being copied,
    // instead of its sibling "/a/b.copy".
    std::string dir = hostDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string copy = dir + ".copy", old = dir + ".old";
    fs::copy(dir, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The copy is complete before the original moves aside, so the path is missing only between
    // the two renames.
    fs::rename(dir, old);
    fs::rename(copy, dir);
    fs::remove_all(old);
}

// Writes the low byte first and grows the string with zero bytes when it is too short: 0x1234 at 0
// gives 34 12. The wider writers below build on this and grow the string the same way.
void putLe16(std::string &b, size_t off, uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2, '\0');
    b[off] = static_cast<char>(v & 0xff);
    b[off + 1] = static_cast<char>(v >> 8);
}

void putLe32(std::string &b, size_t off, uint32_t v) {
    putLe16(b, off, static_cast<uint16_t>(v & 0xffff));
    putLe16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

void putLe64(std::string &b, size_t off, uint64_t v) {
    putLe32(b, off, static_cast<uint32_t>(v & 0xffffffffu));
    putLe32(b, off + 4, static_cast<uint32_t>(v >> 32));
}

Node::Node(Layout layout, bool doInstall) {
    // Under $TMPDIR when it is set, as the toolkit's temporary roots are, so a
    // run can be given a directory of its own and checked for what it leaves.
    std::string tmpl = treeParent() + "/qzsim.XXXXXX";
    // mkdtemp() replaces the XXXXXX in place, so it needs the string's own writable buffer.
    char *p = mkdtemp(tmpl.data());
    if (p == nullptr) throw std::runtime_error("qzsim: mkdtemp failed");
    // The root is canonical, so resolved host paths start with it.
    root_ = fs::canonical(p).string();
    view_ = std::make_shared<SimView>(root_);
    runner_ = std::make_shared<FakeRunner>();
    // /proc is not mapped as a whole: only /proc/driver is here, and process() adds each
    // /proc/<pid> it creates.
    for (const char *r : {"/sys", "/dev", "/proc/driver", "/etc/qzparams", "/var/log/qzgpu"}) view_->mapRoot(r);
    // Holds the images eventImage() writes, outside the mapped roots.
    fs::create_directories(root_ + "/.sim");
    recordOwner(root_);
    fs::create_directories(at("/sys"));
    fs::create_directories(at("/dev"));
    fs::create_directories(at("/proc/driver"));

    if (layout == Loaded) {
        dir(kDriverDir);
        for (const char *f : {"bind", "unbind", "uevent", "new_id", "remove_id"})
            file(std::string(kDriverDir) + "/" + f, f == std::string("uevent") ? "DRIVER=qzgpu\n" : "");
        // The target does not exist yet; link() works on path text alone, and driverMode() creates
        // the module directory next.
        link(std::string(kDriverDir) + "/module", "/sys/module/qzgpu");
        driverMode("0\n");
        disableVpu("0\n");
        vpuDriver(true);
        driverVersion("package version: 1.2.3\n");
        dir("/sys/bus/pci/devices");
        dir("/dev/dri");
        dir("/proc/driver/vesk");
    }
    if (doInstall) install();
}

Node::~Node() {
    // The library must stop using the view before its files go. The error code below keeps a
    // failed removal from throwing out of the destructor.
    uninstall();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void Node::install(std::shared_ptr<qzmp::linux_::KernelIo> kernel) {
    // Only the first install saves the earlier host. A second call, say with another kernel, would
    // otherwise save this node's own host and restore that one later. Nodes installed on top of
    // each other must be uninstalled in reverse order for the same reason.
    if (!installed_) previous_ = qzmp::linux_::detail::currentHost();
    qzmp::linux_::detail::installHost({view_, std::move(kernel), runner_});
    installed_ = true;
}

void Node::uninstall() {
    if (!installed_) return;
    qzmp::linux_::detail::installHost(previous_);
    // Drops this node's references to the restored host.
    previous_ = {};
    installed_ = false;
}

Node &Node::file(const std::string &logical, const std::string &content) {
    writeFile(at(logical), content);
    return *this;
}

Node &Node::dir(const std::string &logical) {
    fs::create_directories(at(logical));
    return *this;
}

// Both arguments are logical paths, but the symlink is written relative, so it resolves inside the
// temporary root. A link at /sys/bus/pci/devices/X to /sys/devices/pci0000:00/X holds
// ../../../devices/pci0000:00/X. The target need not exist.
Node &Node::link(const std::string &logical, const std::string &target) {
    fs::path l = at(logical);
    fs::create_directories(l.parent_path());
    std::error_code ec;
    // create_symlink() fails on an existing name, so an earlier link goes first. A non-empty
    // directory is not removed, and the creation then throws.
    fs::remove(l, ec);
    fs::path rel = fs::path(at(target)).lexically_relative(l.parent_path());
    fs::create_symlink(rel, l);
    return *this;
}

Node &Node::fifo(const std::string &logical) {
    fs::path f = at(logical);
    fs::create_directories(f.parent_path());
    std::error_code ec;
    fs::remove(f, ec);
    if (::mkfifo(f.c_str(), 0644) != 0) throw std::runtime_error("qzsim: mkfifo failed " + f.string());
    return *this;
}

// A path that does not exist is no error. Removing a link leaves its target in place.
Node &Node::remove(const std::string &logical) {
    std::error_code ec;
    fs::remove_all(at(logical), ec);
    return *this;
}

// The refusal is recorded in the view; the file on disk keeps its content and mode.
Node &Node::unreadable(const std::string &logical) {
    view_->refuseRead(logical);
    return *this;
}

Node &Node::driverMode(const std::string &text) { return file("/sys/module/qzgpu/parameters/qzgpu_driver_mode", text); }

Node &Node::disableVpu(const std::string &text) { return file("/sys/module/qzgpu/parameters/disable_vpu", text); }

Node &Node::vpuDriver(bool present) {
    const std::string d = "/sys/bus/platform/drivers/qzgpu_vde";
    return present ? dir(d) : remove(d);
}

Node &Node::driverVersion(const std::string &text) { return file("/proc/driver/vesk/version", text); }

Node &Node::qzparams(const std::string &text) { return file("/etc/qzparams", text); }

// The command line is written as raw bytes, so the caller supplies the NUL separators procfs has
// between arguments.
Node &Node::process(uint32_t pid, const std::string &cmdline, bool readable) {
    const std::string d = "/proc/" + std::to_string(pid);
    view_->mapRoot(d);
    file(d + "/cmdline", cmdline);
    if (!readable) unreadable(d + "/cmdline");
    return *this;
}

// Redirects reads of the event_report path to a regular file with these bytes, while the fifo that
// gpu() makes there stays in the tree. A second call for the same name rewrites the same image.
Node &Node::eventImage(const std::string &procName, const std::string &bytes) {
    const std::string logical = "/proc/driver/vesk/" + procName + "/event_report";
    const std::string image = root_ + "/.sim/event_report." + procName;
    writeFile(image, bytes);
    view_->override(logical, FsUse::Read, image);
    return *this;
}

Node &Node::mdevBus(bool present) {
    if (!present) return remove("/sys/class/mdev_bus").remove("/sys/bus/mdev");
    return dir("/sys/class/mdev_bus").dir("/sys/bus/mdev/devices");
}

// The function must exist already through pci() or gpu(). The link made last lists it as a parent
// on the mdev bus.
Node &Node::mdevParent(const std::string &addr, const std::vector<MdevTypeSpec> &types) {
    const std::string d = devicePath(addr);
    if (d.empty()) throw std::runtime_error("qzsim: no PCI function " + addr);
    mdevBus(true);
    dir(d + "/mdev_supported_types");
    for (const auto &t : types) {
        const std::string td = d + "/mdev_supported_types/" + t.id;
        file(td + "/name", t.name);
        file(td + "/device_api", t.deviceApi);
        file(td + "/description", t.description);
        file(td + "/available_instances", t.available);
        dir(td + "/devices");
    }
    return link("/sys/class/mdev_bus/" + addr, d);
}

Node &Node::mdevDevice(const std::string &addr, const MdevDeviceSpec &spec) {
    const std::string d = devicePath(addr);
    if (d.empty()) throw std::runtime_error("qzsim: no PCI function " + addr);
    const std::string md = d + "/" + spec.uuid;
    dir(md);
    // The type should be one given to mdevParent(); it is not checked, and an unknown one leaves a
    // dangling link.
    link(md + "/mdev_type", d + "/mdev_supported_types/" + spec.type);
    file(md + "/qzgpu_vgpu/vgpu_id", spec.vgpuId);
    link("/sys/bus/mdev/devices/" + spec.uuid, md);
    return *this;
}

// Follows the bus link to the function's real directory and cuts off the root, giving a logical
// path again. This works because root_ is canonical itself. An unknown address gives an empty
// string, which the callers test.
std::string Node::devicePath(const std::string &addr) const {
    std::error_code ec;
    std::string p = fs::canonical(at("/sys/bus/pci/devices/" + addr), ec).string();
    return ec ? std::string() : p.substr(root_.size());
}

// Without a root of its own, the function hangs below bus 00 of its domain: 0000:3b:00.0 behind
// the upstream port 0000:3a:00.0 gives /sys/devices/pci0000:00/0000:3a:00.0/0000:3b:00.0.
std::string Node::pciDir(const std::string &addr, const PciAttrs &attrs) {
    std::string root = attrs.root;
    if (root.empty()) root = "pci" + addr.substr(0, addr.find(':')) + ":00";
    std::string d = "/sys/devices/" + root;
    for (const auto &u : attrs.upstream) d += "/" + u;
    return d + "/" + addr;
}

// Writes the text attributes and the binary configuration header from the same values, so both
// describe the same function.
void Node::writePciFunction(const std::string &d, uint16_t vendor, uint16_t device, uint32_t classCode,
                            const PciAttrs &a) {
    file(d + "/vendor", "0x" + hex(vendor, 4) + "\n");
    file(d + "/device", "0x" + hex(device, 4) + "\n");
    file(d + "/class", "0x" + hex(classCode, 6) + "\n");
    file(d + "/subsystem_vendor", "0x" + hex(a.subsystemVendor, 4) + "\n");
    file(d + "/subsystem_device", "0x" + hex(a.subsystemId, 4) + "\n");
    file(d + "/revision", "0x" + hex(a.revision, 2) + "\n");
    file(d + "/numa_node", std::to_string(a.numaNode) + "\n");
    file(d + "/local_cpulist", a.localCpulist + "\n");
    file(d + "/local_cpus", a.localCpus + "\n");
    file(d + "/max_link_speed", a.maxLinkSpeed + "\n");
    file(d + "/current_link_speed", a.currentLinkSpeed + "\n");
    file(d + "/max_link_width", a.maxLinkWidth + "\n");
    file(d + "/current_link_width", a.currentLinkWidth + "\n");
    file(d + "/resource", "0x00000000f0000000 0x00000000f0ffffff 0x0000000000040200\n");

    // Configuration space header (type 0, or 1 for a bridge).
    std::string config(256, '\0');
    putLe16(config, 0x00, vendor);
    putLe16(config, 0x02, device);
    config[0x08] = static_cast<char>(a.revision);
    // The class code is stored low byte first: 0x060400 gives 00 at 0x09, 04 at 0x0a and 06 at
    // 0x0b.
    config[0x09] = static_cast<char>(classCode & 0xff);
    config[0x0a] = static_cast<char>((classCode >> 8) & 0xff);
    config[0x0b] = static_cast<char>((classCode >> 16) & 0xff);
    // Only the upper two class bytes decide, so a PCI bridge gets header type 1 whatever its
    // programming interface byte.
    config[0x0e] = static_cast<char>(((classCode >> 8) & 0xffff) == 0x0604 ? 1 : 0);
    putLe16(config, 0x2c, a.subsystemVendor);
    putLe16(config, 0x2e, a.subsystemId);
    file(d + "/config", config);

    // The bus's own name for the function.
    std::string addr = d.substr(d.rfind('/') + 1);
    link("/sys/bus/pci/devices/" + addr, d);
}

Node &Node::pci(const PciSpec &s) {
    PciAttrs a = s.attrs;
    // A function without a class code becomes a PCI bridge.
    uint32_t cls = a.classCode != 0 ? a.classCode : 0x060400;
    writePciFunction(pciDir(s.addr, a), s.vendor, s.device, cls, a);
    return *this;
}

Node &Node::gpu(const GpuSpec &spec) {
    // Counts every gpu() call, including those that bring their own address or misc numbers.
    const unsigned index = gpus_++;
    GpuSpec s = spec;
    // The first GPU gets 0000:3b:00.0, the third 0000:3d:00.0.
    if (s.addr.empty()) s.addr = "0000:" + hex(0x3b + index, 2) + ":00.0";
    if (s.misc.empty()) s.misc.push_back(index);
    // The first misc number stands for the whole GPU: the default card, render and procfs names
    // derive from it.
    const unsigned own = s.misc.front();
    // Family 3 without a device id gives 0x0301.
    const uint16_t deviceId = s.deviceId != 0 ? s.deviceId : static_cast<uint16_t>((s.family << 8) | 0x01);
    PciAttrs a = s.attrs;
    if (a.subsystemVendor == 0) a.subsystemVendor = QZ_PCI_VENDOR_ID;
    if (a.subsystemId == 0) a.subsystemId = 0x0001;
    if (a.revision == 0) a.revision = 1;
    const uint32_t cls = a.classCode != 0 ? a.classCode : 0x030000;

    const std::string d = pciDir(s.addr, a);
    writePciFunction(d, QZ_PCI_VENDOR_ID, deviceId, cls, a);
    // The binding is linked in both directions: the driver directory lists the function, and the
    // function names its driver.
    link(std::string(kDriverDir) + "/" + s.addr, d);
    link(d + "/driver", kDriverDir);
    for (unsigned m : s.misc) {
        file(d + "/misc/qzgpu." + std::to_string(m) + "/dev", "240:" + std::to_string(m) + "\n");
        if (s.devNodes) file("/dev/qzgpu." + std::to_string(m), "");
    }
    dir(d + "/misc");
    dir(d + "/drm");
    // -1 asks for the default number, and any other negative value leaves the node out. With misc
    // number 2 the defaults are card2 and renderD130.
    const int card = s.card == -1 ? static_cast<int>(own) : s.card;
    const int render = s.render == -1 ? 128 + static_cast<int>(own) : s.render;
    if (card >= 0) {
        dir(d + "/drm/card" + std::to_string(card));
        if (s.devNodes) file("/dev/dri/card" + std::to_string(card), "");
    }
    if (render >= 0) {
        dir(d + "/drm/renderD" + std::to_string(render));
        if (s.devNodes) file("/dev/dri/renderD" + std::to_string(render), "");
    }
    // The target is never created here, so the physfn link exists but does not resolve.
    if (s.sriovVf) link(d + "/physfn", "/sys/devices/.sim-absent-physfn");
    if (s.procfs) {
        // The number is in hexadecimal: misc number 10 gives "gpu0a".
        const std::string name = s.procName.empty() ? "gpu" + hex(own, 2) : s.procName;
        const std::string p = "/proc/driver/vesk/" + name;
        file(p + "/devname", "qzgpu." + std::to_string(own) + "\n");
        fifo(p + "/event_report");
        // Opening a fifo for reading normally waits for a writer; the empty image gives readers an
        // immediate end of file instead.
        eventImage(name, "");
    }
    return *this;
}

}  // namespace qzsim
