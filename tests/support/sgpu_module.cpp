/*
 * Plays the kernel side of the sGPU procfs tree for tests: plain files under a temporary root hold
 * the state, and write hooks change that tree as a client writes to it. A create command sent to
 * inst_ctl ends in addInstance, which tests also call directly, so both kinds of instance get the
 * same files and hooks. Hooks log the data before judging it, so refused writes appear in writes()
 * too. They return the byte count on success and a negative errno otherwise. Since they capture
 * this, the object must outlive any write that can still reach them.
 */
#include "tests/support/sgpu_module.h"

#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "internal/base/parse.h"

namespace sgpu_test {

namespace {

bool isNumber(std::string_view s) { return qztk::parseUint(s, 64, qztk::syntax::kDecimal).ok(); }

qztk::FileHooks writeHook(std::function<long(std::string_view)> f) {
    qztk::FileHooks h;
    h.write = std::move(f);
    return h;
}

}  // namespace

FakeModule::FakeModule(const qztk::testing::TempRoot &root, qztk::FileSystem &fs) : root_(root), fs_(fs) {
    root_.writeFile("/proc/sgpu_km/inst_ctl", "", 0200);
    root_.writeFile("/proc/sgpu_km/mknod", "", 0200);
    root_.writeFile("/proc/sgpu_km/version", "2.3.1\n", 0444);
    root_.writeFile("/proc/sgpu_km/cores", "0\n", 0644);
    root_.writeFile("/proc/sgpu_km/misc_major", fmt::format("{}\n", kMiscMajor), 0444);
    root_.writeFile("/proc/sgpu_km/major", fmt::format("{}\n", kCardMajor), 0444);
    root_.mkdirs("/dev");
    fs_.setHooks("/proc/sgpu_km/inst_ctl", writeHook([this](std::string_view d) { return instCtl(d); }));
    fs_.setHooks("/proc/sgpu_km/mknod", writeHook([this](std::string_view d) { return mknod(d); }));
}

std::string FakeModule::instanceDir(uint32_t gpu, std::string_view uuid) {
    return fmt::format("/proc/sgpu_km/{}/{}", gpu, uuid);
}

void FakeModule::addGpu(uint32_t gpu) {
    const std::string d = fmt::format("/proc/sgpu_km/{}", gpu);
    root_.writeFile(d + "/max_inst", "16\n");
    root_.writeFile(d + "/overcommit_ratio", "100\n");
    root_.writeFile(d + "/policy", "0\n");
    root_.writeFile(d + "/time_slice", "1\n");
    // instCtl looks GPUs up in this set, not in the tree, so an instance placed on a GPU that was
    // not added here cannot be removed through inst_ctl.
    gpus_.insert(gpu);
}

// An id passed here does not move nextId_. A test that also creates through inst_ctl, where ids
// start at 1, has to choose ids that do not collide.
void FakeModule::addInstance(uint32_t gpu, std::string_view uuid, uint64_t id, uint64_t memsize,
                             std::string_view meminfo, uint64_t weight) {
    const std::string d = instanceDir(gpu, uuid);
    root_.writeFile(d + "/id", fmt::format("{}\n", id), 0444);
    root_.writeFile(d + "/memsize", fmt::format("{}\n", memsize));
    root_.writeFile(d + "/meminfo", std::string(meminfo) + "\n", 0444);
    root_.writeFile(d + "/weight", fmt::format("{}\n", weight));
    hookInstance(gpu, std::string(uuid));
}

void FakeModule::hookInstance(uint32_t gpu, const std::string &uuid) {
    const std::string d = instanceDir(gpu, uuid);
    // The path is captured by value because the hook runs long after this function has returned.
    fs_.setHooks(d + "/memsize", writeHook([this, d](std::string_view data) -> long {
                     writes_.push_back(d + "/memsize " + std::string(data));
                     // Leaving before the files are touched keeps the old size and meminfo after a
                     // refused write.
                     if (refuseMemSize || !isNumber(data)) return -EINVAL;
                     root_.writeFile(d + "/memsize", std::string(data) + "\n");
                     // Writing "1024" leaves "1024" in memsize and "free:1024" in meminfo, so the
                     // two agree before the client's write returns.
                     root_.writeFile(d + "/meminfo", "free:" + std::string(data) + "\n", 0444);
                     return static_cast<long>(data.size());
                 }));
    fs_.setHooks(d + "/weight", writeHook([this, d](std::string_view data) -> long {
                     writes_.push_back(d + "/weight " + std::string(data));
                     if (refuseWeight || !isNumber(data)) return -EINVAL;
                     root_.writeFile(d + "/weight", std::string(data) + "\n");
                     return static_cast<long>(data.size());
                 }));
}

long FakeModule::instCtl(std::string_view data) {
    writes_.push_back("/proc/sgpu_km/inst_ctl " + std::string(data));
    const long taken = static_cast<long>(data.size());
    // A removal names no GPU, so the added ones are searched in ascending order and the first
    // match ends the search.
    if (!data.empty() && data[0] == '-') {
        const std::string uuid(data.substr(1));
        for (uint32_t gpu : gpus_) {
            const std::string d = instanceDir(gpu, uuid);
            if (root_.exists(d)) {
                root_.remove(d);
                fs_.clearHooks(d + "/memsize");
                fs_.clearHooks(d + "/weight");
                return taken;
            }
        }
        return -ENOENT;
    }
    // Tested after the removal branch, so instances can still be removed while creation is
    // refused.
    if (refuseCreate) return -EPERM;
    // "12ab-3" gives GPU 12 and UUID "ab-3". A UUID that starts with a digit would lose it to the
    // index, so tests need UUIDs that start otherwise.
    size_t digits = 0;
    while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9') ++digits;
    // The fake reads the longest run of digits as the GPU index.
    auto gpu = qztk::parseUint(data.substr(0, digits), 32, qztk::syntax::kDecimal);
    if (!gpu || gpus_.count(static_cast<uint32_t>(*gpu)) == 0) return -ENODEV;
    const std::string uuid(data.substr(digits));
    const std::string d = instanceDir(static_cast<uint32_t>(*gpu), uuid);
    // An empty UUID would name the GPU's own directory, so it gets the same answer as an existing
    // instance.
    if (uuid.empty() || root_.exists(d)) return -EEXIST;
    // The id is taken only after every check has passed, so a refused command uses none up.
    addInstance(static_cast<uint32_t>(*gpu), uuid, nextId_++, 0, "free:0", 1);
    // The command still reports success; the client can notice the empty id only when it reads the
    // file.
    if (brokenId) root_.writeFile(d + "/id", "", 0444);
    return taken;
}

long FakeModule::mknod(std::string_view data) {
    writes_.push_back("/proc/sgpu_km/mknod " + std::string(data));
    const std::string text(data);
    // Splitting from the right lets the path itself hold colons. "/dev/x:226:3:1" yields path
    // "/dev/x", numbers "226:3" and make "1". The tests for 0 keep the position minus one from
    // wrapping round to npos, which would search the whole text again.
    const size_t c3 = text.rfind(':');
    const size_t c2 = c3 == std::string::npos || c3 == 0 ? std::string::npos : text.rfind(':', c3 - 1);
    const size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : text.rfind(':', c2 - 1);
    if (c1 == std::string::npos) return -EINVAL;
    const std::string path = text.substr(0, c1);
    const std::string numbers = text.substr(c1 + 1, c3 - c1 - 1);
    const std::string make = text.substr(c3 + 1);
    if (make == "1") {
        if (refuseNodes.count(path) != 0) return -EPERM;
        root_.writeFile(path, numbers);
    } else if (make == "0") {
        // A kept node still counts as a successful removal, so the client sees no error while the
        // file remains.
        if (keepNodes.count(path) == 0) root_.remove(path);
    } else {
        return -EINVAL;
    }
    return static_cast<long>(data.size());
}

}  // namespace sgpu_test
