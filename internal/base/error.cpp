/*
 * Builds errors as shared nodes and searches them. A factory composes the message once, in a fresh
 * node that is const from then on, so copies can share it. Wrapping and joining keep pointers to
 * the nodes of existing errors, and contains and firstErrno walk that graph the same way: the node
 * itself, then its joined errors, then its cause.
 */
#include "internal/base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qztk {

namespace {
const std::string& emptyText() {
  // text() returns a reference, so the no-error case needs a string that outlives the call.
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::make(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::pathError(std::string_view op, std::string_view path, int errnum) {
  auto n = std::make_shared<Node>();
  n->text = fmt::format("{} {}: {}", op, path, sysErrorText(errnum));
  n->errnum = errnum;
  return Error(std::move(n));
}

Error Error::sys(std::string text, int errnum) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->errnum = errnum;
  return Error(std::move(n));
}

Error Error::wrap(std::string_view context, const Error& cause) {
  auto n = std::make_shared<Node>();
  if (cause) {
    n->text = fmt::format("{}: {}", context, cause.text());
    n->cause = cause.node_;
  } else {
    n->text = std::string(context);
  }
  return Error(std::move(n));
}

Error Error::join(const std::vector<Error>& errors) {
  std::vector<std::shared_ptr<const Node>> set;
  for (const Error& e : errors) {
    if (e) set.push_back(e.node_);
  }
  if (set.empty()) return Error();
  auto n = std::make_shared<Node>();
  for (size_t i = 0; i < set.size(); ++i) {
    if (i > 0) n->text += '\n';
    n->text += set[i]->text;
  }
  n->joined = std::move(set);
  return Error(std::move(n));
}

const std::string& Error::text() const { return node_ ? node_->text : emptyText(); }

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

std::vector<Error> Error::joined() const {
  std::vector<Error> out;
  if (node_) {
    for (const auto& j : node_->joined) out.push_back(Error(j));
  }
  return out;
}

bool Error::contains(const Node* n, const Node* target) {
  for (; n != nullptr; n = n->cause.get()) {
    // Compares node addresses, not text: two errors made separately with the same message don't
    // match each other.
    if (n == target) return true;
    for (const auto& j : n->joined) {
      if (contains(j.get(), target)) return true;
    }
  }
  return false;
}

int Error::firstErrno(const Node* n) {
  for (; n != nullptr; n = n->cause.get()) {
    // An outer errnum hides those beneath it; 0 means unset and lets the search go on.
    if (n->errnum != 0) return n->errnum;
    for (const auto& j : n->joined) {
      if (int e = firstErrno(j.get())) return e;
    }
  }
  return 0;
}

bool Error::is(const Error& target) const { return node_ && target.node_ && contains(node_.get(), target.node_.get()); }

int Error::sysErrno() const { return firstErrno(node_.get()); }

bool Error::isNotExist() const { return sysErrno() == ENOENT; }

std::string sysErrorText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = ::strerror_r(errnum, buf, sizeof buf);
  // Needs a lower-case second letter, so "No such file" is lowered but a text starting with "RPC"
  // keeps its capitals.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace qztk
