// Byte sinks of the toolkit programs: standard output and error, log files,
// and the in-memory and failing sinks that tests use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qztk {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual Error write(std::string_view data) = 0;
  // Whether the sink is a terminal (picks the coloured log form).
  virtual bool isTerminal() const { return false; }
};

// A file descriptor the writer does not own (standard output or error).
// `name` appears in write errors ("write /dev/stdout: ...").
class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error write(std::string_view data) override;
  bool isTerminal() const override;

 private:
  int fd_;
  std::string name_;
};

// Swallows everything.
class DiscardWriter : public Writer {
 public:
  Error write(std::string_view) override { return {}; }
};

// Writes to each writer in order; stops at the first failure and returns it.
class MultiWriter : public Writer {
 public:
  explicit MultiWriter(std::vector<std::shared_ptr<Writer>> targets) : targets_(std::move(targets)) {}
  Error write(std::string_view data) override;

 private:
  std::vector<std::shared_ptr<Writer>> targets_;
};

// Collects the bytes; `terminal` is what isTerminal() reports.  A set
// `failure` is returned by every write and nothing is kept.
class StringWriter : public Writer {
 public:
  explicit StringWriter(bool terminal = false) : terminal_(terminal) {}
  Error write(std::string_view data) override;
  bool isTerminal() const override { return terminal_; }
  const std::string& str() const { return data_; }
  void clear() { data_.clear(); }
  void failWith(Error failure) { failure_ = std::move(failure); }

 private:
  bool terminal_;
  std::string data_;
  Error failure_;
};

}  // namespace qztk
