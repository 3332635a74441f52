// The script and call log of the fake libqzml that the binding's tests load.
// The fake exports the C functions the binding calls and `qzfakeControl`,
// through which a test scripts what each function answers and reads back
// every call.  The fake does nothing of the library's own: each function
// logs its arguments, writes the scripted cells whatever the code, and
// returns the scripted code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FakeCall {
  std::string fn;
  // Scalar arguments and addresses, in C order.
  std::vector<uint64_t> args;
  // The text argument as received, up to its zero byte.
  std::string text;
};

struct FakeControl {
  // Return code per function; 0 when absent.
  std::map<std::string, int> codes;
  // Number (or handle value) written to each out cell; a per-function
  // default when absent.  For the device list of a topology search: how
  // many entries are filled.
  std::map<std::string, uint64_t> values;
  // Second out cell (the pending ECC mode).
  std::map<std::string, uint64_t> values2;
  // Bytes copied into a text buffer (at most its length, no zero added);
  // nothing is written when absent.
  std::map<std::string, std::string> texts;
  // Bytes copied into a record or record array; nothing when absent.
  std::map<std::string, std::string> records;
  std::vector<FakeCall> calls;

  void reset() { *this = FakeControl{}; }
  // The calls in order, by name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.fn);
    return out;
  }
  const FakeCall* last(const std::string& fn) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->fn == fn) return &*it;
    return nullptr;
  }
};

using FakeControlFn = FakeControl* (*)();
