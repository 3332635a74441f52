// The error value of the toolkit programs.
//
// An Error is either empty (no error) or one node with a message.  A node may
// wrap one cause (its text then ends with ": " and the cause's text) or join
// several independent errors (one message per line).  The cause chain stays
// reachable, so callers can ask for a sentinel (`is`) or for the errno of the
// system call that failed (`sysErrno`).  Copies share the node, which is what
// makes sentinel identity work.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qztk {

class Error {
 public:
  Error() = default;  // no error

  // A plain error with this text.
  static Error make(std::string text);
  // The failure of a system call on a path: "<op> <path>: <system text>".
  static Error pathError(std::string_view op, std::string_view path, int errnum);
  // A system error with its own text (no path), e.g. "<op>: <system text>".
  static Error sys(std::string text, int errnum);
  // "<context>: <cause text>"; the cause stays reachable.  An empty cause
  // gives an error with the context alone.
  static Error wrap(std::string_view context, const Error& cause);
  // The non-empty errors, one message per line, in order.  No error at all
  // when none of them is set; a single error comes back as itself.
  static Error join(const std::vector<Error>& errors);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The message; empty for no error.
  const std::string& text() const;
  // The wrapped cause (empty when there is none).
  Error cause() const;
  // The errors joined into this one (empty unless made by `join`).
  std::vector<Error> joined() const;

  // True when this error or anything it wraps or joins is `target` itself.
  bool is(const Error& target) const;
  // The errno of the first system error along the chain, 0 when none.
  int sysErrno() const;
  bool isNotExist() const;

 private:
  struct Node {
    std::string text;
    int errnum = 0;
    std::shared_ptr<const Node> cause;
    std::vector<std::shared_ptr<const Node>> joined;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  static bool contains(const Node* n, const Node* target);
  static int firstErrno(const Node* n);
  std::shared_ptr<const Node> node_;
};

// The system's text for an errno, with a leading capital lowered
// ("no such file or directory"), as every message of the programs is written.
std::string sysErrorText(int errnum);

// fmt-formatted error; the arguments are formatted with fmt.
template <class... A>
Error errorf(fmt::format_string<A...> f, A&&... args) {
  return Error::make(fmt::format(f, std::forward<A>(args)...));
}

// fmt-formatted context around a cause: errorWrap(cause, "failed to x {}", y)
// gives "failed to x <y>: <cause>", keeping the cause reachable.
template <class... A>
Error errorWrap(const Error& cause, fmt::format_string<A...> f, A&&... args) {
  return Error::wrap(fmt::format(f, std::forward<A>(args)...), cause);
}

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}    // NOLINT: implicit by design

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace qztk

template <>
struct fmt::formatter<qztk::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const qztk::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
