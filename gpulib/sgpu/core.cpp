/*
 * Reads and writes the scheduling settings of one GPU, each a decimal number in its own file in
 * that GPU's procfs directory. Getters log a failure and return a fixed fallback, so callers
 * cannot tell it from a real value; setters log the request and return the error. Nothing is
 * cached: each call goes to the file again.
 */
#include <cmath>

#include <fmt/format.h>

#include "gpulib/sgpu/sgpu.h"
#include "internal/base/parse.h"

namespace sgpu {

using qztk::Error;
using qztk::Result;

namespace {

class core : public Core {
 public:
  core(uint32_t gpuIndex, LoggerPtr logger, FsPtr fs)
      : gpuIndex_(gpuIndex), logger_(std::move(logger)), fs_(std::move(fs)) {}

  uint32_t GetGPUIndex() const override { return gpuIndex_; }

  uint64_t GetMaxInstance() override {
    auto n = getUint64(kMaxInst);
    if (n) return *n;
    logger_->errorf("failed to get sGPU core-{}'s max instance: {}", gpuIndex_, n.error());
    return 16;
  }
  double GetOverCommitRatio() override {
    auto n = getUint64(kOverCommitRatio);
    // The file holds hundredths, so 150 is a ratio of 1.5.
    if (n) return static_cast<double>(*n) / 100.0;
    logger_->errorf("failed to get sGPU core-{}'s overcommit ratio: {}", gpuIndex_, n.error());
    return 1.0;
  }
  uint64_t GetPolicy() override {
    auto n = getUint64(kPolicy);
    if (n) return *n;
    logger_->errorf("failed to get sGPU core-{}'s policy: {}", gpuIndex_, n.error());
    return 0;
  }
  uint64_t GetTimeSlice() override {
    auto n = getUint64(kTimeSlice);
    if (n) return *n;
    logger_->errorf("failed to get sGPU core-{}'s time slice: {}", gpuIndex_, n.error());
    return 1;
  }

  Error SetMaxInstance(uint64_t value) override {
    logger_->infof("Setting sGPU core-{}'s max instance: {}", gpuIndex_, value);
    return setUint64(kMaxInst, value);
  }
  Error SetOverCommitRatio(double ratio) override {
    logger_->infof("Setting sGPU core-{}'s overcommit ratio: {:.6f}", gpuIndex_, ratio);
    // The cast below drops any fraction, so 1.239 becomes 123.9 and is stored as 123. The range
    // test has to come first because converting a negative or too large double to uint64_t is
    // undefined, and isfinite is needed because NaN passes both comparisons.
    const double hundredths = ratio * 100.0;
    // 2^64 is the first value that no longer converts.
    if (!std::isfinite(hundredths) || hundredths < 0.0 || hundredths >= 18446744073709551616.0) {
      return qztk::errorf("invalid sGPU core overcommit ratio: {}", ratio);
    }
    return setUint64(kOverCommitRatio, static_cast<uint64_t>(hundredths));
  }
  Error SetPolicy(uint64_t value) override {
    logger_->infof("Setting sGPU core-{}'s policy: {}", gpuIndex_, value);
    return setUint64(kPolicy, value);
  }
  Error SetTimeSlice(uint64_t value) override {
    logger_->infof("Setting sGPU core-{}'s time slice: {}", gpuIndex_, value);
    return setUint64(kTimeSlice, value);
  }

 private:
  // Errors from the stat, the read and the parse all come back alike, and each getter answers them
  // with its fallback.
  Result<uint64_t> getUint64(std::string_view name) {
    const std::string path = gpuFile(gpuIndex_, name);
    auto st = fs_->stat(path);
    if (!st) return st.error();
    return readUintFromFile(*fs_, path);
  }
  Error setUint64(std::string_view name, uint64_t value) {
    const std::string path = gpuFile(gpuIndex_, name);
    // A missing setting ends here with the stat error, before any attempt to open it for writing.
    auto st = fs_->stat(path);
    if (!st) return st.error();
    return writeStringToFile(*fs_, path, fmt::format("{}", value));
  }

  uint32_t gpuIndex_;
  LoggerPtr logger_;
  FsPtr fs_;
};

}  // namespace

// Touches no file, so a wrong GPU index shows only at the first get or set. The logger must not be
// null, since the getters' failure paths and the setters use it unchecked.
std::unique_ptr<Core> newCore(LoggerPtr logger, FsPtr fs, uint32_t gpuIndex) {
  return std::make_unique<core>(gpuIndex, std::move(logger), std::move(fs));
}

}  // namespace sgpu
