// A fake sGPU kernel module over a temporary root.
//
// The tree: /proc/sgpu_km/{inst_ctl,mknod,version,cores,misc_major,major},
// one directory per GPU with max_inst, overcommit_ratio, policy and
// time_slice, and one directory per instance with id, memsize, meminfo and
// weight.  Command files and the instance files the client writes exist
// beforehand (the client never creates them); write hooks play the module
// and change the tree before the write returns:
// - inst_ctl "<gpu><uuid>" makes the instance directory, "-<uuid>" drops it;
// - memsize and weight store the number;
// - mknod "<path>:<major>:<minor>:1" makes <path> as a plain file holding
//   "<major>:<minor>", ":0" removes it.
//
// The fake's own choices (the real module leaves them open): ids count up
// from 1; a new instance starts with memsize 0, weight 1 and meminfo
// "free:0", and every memsize write sets meminfo to "free:<size>"; creating
// on a GPU without a directory is refused with ENODEV, an existing UUID with
// EEXIST, removing an unknown UUID with ENOENT; a value that is not an
// unsigned decimal is refused with EINVAL.  The switches below inject further
// refusals.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/fs.h"
#include "internal/testing/temp_root.h"

namespace sgpu_test {

inline constexpr uint64_t kMiscMajor = 10;
inline constexpr uint64_t kCardMajor = 226;

class FakeModule {
public:
    FakeModule(const qztk::testing::TempRoot &root, qztk::FileSystem &fs);

    void addGpu(uint32_t gpu);
    // An instance that exists before the run.
    void addInstance(uint32_t gpu, std::string_view uuid, uint64_t id, uint64_t memsize, std::string_view meminfo,
                     uint64_t weight);
    static std::string instanceDir(uint32_t gpu, std::string_view uuid);

    // Every write the hooks received, in order: "<path> <data>".
    const std::vector<std::string> &writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }

    // Refusals (errno EPERM unless said otherwise).
    bool refuseCreate = false;          // inst_ctl create commands
    bool refuseMemSize = false;         // memsize writes (EINVAL)
    bool refuseWeight = false;          // weight writes (EINVAL)
    bool brokenId = false;              // new instances get an empty id file
    std::set<std::string> refuseNodes;  // mknod make commands for these paths
    std::set<std::string> keepNodes;    // removals accepted, node stays

private:
    void hookInstance(uint32_t gpu, const std::string &uuid);
    long instCtl(std::string_view data);
    long mknod(std::string_view data);

    const qztk::testing::TempRoot &root_;
    qztk::FileSystem &fs_;
    std::vector<std::string> writes_;
    std::set<uint32_t> gpus_;
    uint64_t nextId_ = 1;
};

}  // namespace sgpu_test
