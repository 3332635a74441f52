/*
 * Makes and removes device nodes by sending a text command to the kernel module, then confirms the
 * outcome with a second stat, since a good write alone does not show it. Ensure and CleanUp mirror
 * each other: stat the path, return success if it is already in the wanted state, otherwise build
 * the command, send it through writeCommand and stat again. Failures are both logged and returned.
 */
#include "gpulib/device/device.h"

#include <fcntl.h>

#include <fmt/format.h>

#include "gpulib/kfile/kfile.h"

namespace device {

using qztk::Error;

// For path /dev/x, major 195 and minor 0, make gives "/dev/x:195:0:1"; removal ends in ":0"
// instead.
std::string nodeCommand(std::string_view path, uint64_t major, uint64_t minor, bool make) {
  return fmt::format("{}:{}:{}:{}", path, major, minor, make ? 1 : 0);
}

namespace {

class manager : public Manager {
 public:
  manager(std::shared_ptr<qztk::logger::LeveledLogger> logger, std::shared_ptr<qztk::FileSystem> fs)
      : logger_(std::move(logger)), fs_(std::move(fs)) {}

  Error CleanUp(std::string_view path, uint64_t major, uint64_t minor) override;
  Error Ensure(std::string_view path, uint64_t major, uint64_t minor) override;

 private:
  // The command written whole in one open of the module's file itself (never
  // a link, even a dangling one, or another kind of file in its place); a
  // failed close after a good write counts as the write's failure.
  Error writeCommand(const std::string& command);

  std::shared_ptr<qztk::logger::LeveledLogger> logger_;
  std::shared_ptr<qztk::FileSystem> fs_;
};

Error manager::writeCommand(const std::string& command) {
  auto f = kfile::openForWriting(*fs_, kMknodPath, O_WRONLY | O_CREAT | O_TRUNC, 0200);
  if (!f) return f.error();
  Error err = (*f)->write(command);
  // The close runs even after a failed write, so the file is released; the write's error is then
  // the one reported.
  Error closeErr = (*f)->close();
  return err ? err : closeErr;
}

Error manager::Ensure(std::string_view path, uint64_t major, uint64_t minor) {
  // Existence is the whole test: the numbers of a node already there are not compared with major
  // and minor.
  auto st = fs_->stat(path);
  if (st) {
    logger_->infof("Device node {} already exists", path);
    return {};
  }
  // An error other than not-exist leaves the node's state unknown, so no command is sent.
  if (!st.error().isNotExist()) {
    logger_->errorf("Failed to get info for device node {}: {}", path, st.error());
    return Error::wrap("failed to get device node info", st.error());
  }
  const std::string command = nodeCommand(path, major, minor, true);
  if (Error e = writeCommand(command)) {
    logger_->errorf("Failed to write {} to {}: {}", command, kMknodPath, e);
    return e;
  }
  auto again = fs_->stat(path);
  if (!again) {
    logger_->errorf("Failed to create device node {}: {}", path, again.error());
    return again.error();
  }
  return {};
}

Error manager::CleanUp(std::string_view path, uint64_t major, uint64_t minor) {
  auto st = fs_->stat(path);
  if (!st) {
    // An absent path counts as done, so a second removal returns no error.
    if (!st.error().isNotExist()) {
      logger_->errorf("Failed to get info for device node {}: {}", path, st.error());
      return Error::wrap("failed to get device node info", st.error());
    }
    logger_->infof("Device node {} does not exist", path);
    return {};
  }
  const std::string command = nodeCommand(path, major, minor, false);
  if (Error e = writeCommand(command)) {
    logger_->errorf("Failed to write {} to {}: {}", command, kMknodPath, e);
    return e;
  }
  auto again = fs_->stat(path);
  if (again) {
    Error stays = qztk::errorf("device node {} still exists after cleanup", path);
    logger_->errorf("Destroy device node {} failed: {}", path, stays);
    return stays;
  }
  // Not-exist is the one answer that proves removal; after another stat error the node may still
  // be there.
  if (!again.error().isNotExist()) {
    logger_->errorf("Failed to check whether device node {} was deleted: {}", path, again.error());
    return again.error();
  }
  return {};
}

}  // namespace

std::unique_ptr<Manager> NewManager(std::shared_ptr<qztk::logger::LeveledLogger> logger,
                                    std::shared_ptr<qztk::FileSystem> fs) {
  return std::make_unique<manager>(std::move(logger), std::move(fs));
}

}  // namespace device
