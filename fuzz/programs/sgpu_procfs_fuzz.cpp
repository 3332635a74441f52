// The sGPU module's procfs files as the sGPU manager reads them: an instance
// directory (id, memsize, meminfo, weight and one further entry), the module-wide
// number and text files and the scheduler settings of GPU 0, all with contents
// from the input, in a temporary root.  Loading either succeeds with the values
// the files hold or fails with an error; nothing else may happen.
//
// Input: byte 0 says which of the first eight files exist (bit k: field k below;
// the later files exist when their field is not empty), byte 1 the UUID rule (odd:
// the UUID is field 13), then fields, each a length byte and that many
// bytes: id, memsize, meminfo, weight, the further entry's name, its content,
// misc_major, major, max_inst, overcommit_ratio, policy, time_slice, version, UUID.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/programs/fuzz_tree.h"
#include "gpulib/sgpu/sgpu.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"
#include "internal/base/writer.h"
#include "internal/logger/leveled.h"

namespace {

enum Field {
    kId,
    kMemSize,
    kMemInfo,
    kWeight,
    kExtraName,
    kExtra,
    kMiscMajor,
    kMajor,
    kMaxInst,
    kRatio,
    kPolicy,
    kTimeSlice,
    kVersion,
    kUuid,
    kFields
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const unsigned present = data[0];
    const bool fuzzedUuid = (data[1] & 1) != 0;
    std::vector<std::string> f(kFields);
    size_t at = 2;
    for (int k = 0; k < kFields && at < size; ++k) {
        const size_t want = data[at++];
        const size_t n = std::min(want, size - at);
        f[k].assign(reinterpret_cast<const char *>(data + at), n);
        at += n;
    }
    auto has = [&](int k) { return k < 8 && (present >> k & 1) != 0; };

    qztk::testing::TempRoot &r = qzfuzz::root();
    r.remove("/proc");
    const std::string uuid = fuzzedUuid ? f[kUuid] : "abcdefghijkl";
    const bool validUuid = sgpu::checkUUID(uuid).ok();
    const std::string dir = validUuid ? sgpu::instanceDir(0, uuid) : "/proc/sgpu_km/0/abcdefghijkl";
    r.mkdirs(dir);
    const char *instanceFiles[] = {"id", "memsize", "meminfo", "weight"};
    for (int k = kId; k <= kWeight; ++k)
        if (has(k)) r.writeFile(dir + "/" + instanceFiles[k], f[k]);
    if (has(kExtraName)) r.writeFile(dir + "/" + qzfuzz::entryName(f[kExtraName], "x"), f[kExtra]);
    // The further files exist when their field is not empty.
    if (has(kMiscMajor)) r.writeFile(sgpu::moduleFile(sgpu::kMiscMajor), f[kMiscMajor]);
    if (has(kMajor)) r.writeFile(sgpu::moduleFile(sgpu::kMajor), f[kMajor]);
    const std::pair<Field, std::string_view> gpuFiles[] = {{kMaxInst, sgpu::kMaxInst},
                                                           {kRatio, sgpu::kOverCommitRatio},
                                                           {kPolicy, sgpu::kPolicy},
                                                           {kTimeSlice, sgpu::kTimeSlice}};
    for (const auto &[k, name] : gpuFiles)
        if (!f[k].empty()) r.writeFile(sgpu::gpuFile(0, name), f[k]);
    if (!f[kVersion].empty()) r.writeFile(sgpu::moduleFile(sgpu::kVersion), f[kVersion]);

    auto fs = std::make_shared<qztk::FileSystem>(r.dir());
    auto text = std::make_shared<qztk::StringWriter>();
    auto log = std::make_shared<qztk::logger::LeveledLogger>(
        text, text, qztk::Clock::fixed(qztk::Clock::TimePoint{}, qztk::Clock::TimePoint{}));
    log->setLevel(qztk::logger::Level::kDebug);

    auto inst = sgpu::NewInstanceWithLogger(log, fs, 0, uuid);
    if (!validUuid && inst.ok()) std::abort();  // refused before any file is read
    // The further entry may stand in for one of the record's keys (by its name, or by
    // its name in other letter case); the checks below leave such inputs out.
    const std::string extra = has(kExtraName) ? qztk::asciiLower(qzfuzz::entryName(f[kExtraName], "x")) : "";
    if (inst && extra != "meminfo" && extra != "id") {
        const sgpu::ProcfsInstance &p = (*inst)->GetProcfsInstance();
        // The memory description is shown as the file holds it, trimmed.
        if (p.MemoryInfo != (has(kMemInfo) ? std::string(qztk::trimSpace(f[kMemInfo])) : "")) std::abort();
        if (has(kId) && !qztk::parseUint(qztk::trimSpace(f[kId]), 64, qztk::syntax::kDecimal).ok()) std::abort();
        auto nodes = (*inst)->ListDevices();
        if (nodes && nodes->size() != 3) std::abort();
    }

    sgpu::Option option;
    sgpu::manager m(log, fs, option);
    const double ratio = m.GetScalableGPUCoreOverCommitRatio();
    if (!std::isfinite(ratio) || ratio < 0) std::abort();
    (void)m.GetScalableGPUCoreMaxInstance();
    (void)m.GetScalableGPUCorePolicy();
    (void)m.GetScalableGPUCoreTimeSlice();
    (void)m.GetVersion();
    (void)m.listScalableGPUInstances(0);
    return 0;
}
