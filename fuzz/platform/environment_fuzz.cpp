// What the host says about itself, as the library's environment reads it: the
// driver's version file, the output of the package queries that stand in for it
// and a process's command line, each from the input, on a simulated node, with
// every log line built (a callback that drops them takes every level).
//
// Input: byte 0 says what exists (bit 0: the version file; bits 1-4: an answer
// to each of the four package queries, in the order they are tried), then
// fields, each a 16-bit little-endian length and that many bytes: the version
// file's text, the four queries' output and the command line of process 4242.
//
// The version is either found, with no white space at either end, or not, and
// the package queries are asked in their order only when the file gives no
// version, up to the first that answers; the process name is the command line
// up to its first zero byte.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/linux/environment.h"
#include "sdk/log.h"
#include "sim/node.h"

namespace {

constexpr uint32_t kPid = 4242;

// The four package queries, as the runner sees them, in their order.
const std::vector<std::string> kQueries[] = {
    {"dpkg", "-s", "vesk"},
    {"dpkg", "-s", "vesk_all-in-one"},
    {"rpm", "-qi", "vesk"},
    {"rpm", "-qi", "vesk_all-in-one"},
};

qzsim::Node &node() {
    // Lives for the whole run, like the fuzzer; its tree goes at exit.
    static const std::unique_ptr<qzsim::Node> n = [] {
        auto made = std::make_unique<qzsim::Node>();
        qzsdk::Logger &log = qzsdk::logger();
        log.callback.callback.store([](const char *, uint32_t) {});
        log.callback.threshold.store(qzsdk::LOG_TRACE);
        return made;
    }();
    return *n;
}

bool spaceAtAnEnd(const std::string &s) {
    return !s.empty() &&
           (std::isspace(static_cast<unsigned char>(s.front())) || std::isspace(static_cast<unsigned char>(s.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned present = data[0];
    std::string field[6];
    size_t at = 1;
    for (std::string &f : field) {
        if (at + 2 > size) break;
        const size_t want = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        const size_t n = std::min(want, size - at);
        f.assign(reinterpret_cast<const char *>(data + at), n);
        at += n;
    }

    qzsim::Node &n = node();
    if (present & 1)
        n.driverVersion(field[0]);
    else
        n.remove("/proc/driver/vesk/version");
    n.runner().clear();
    for (int q = 0; q < 4; ++q)
        if (present >> (q + 1) & 1) n.runner().answer(kQueries[q], field[1 + q]);
    n.process(kPid, field[5]);

    qzmp::linux_::Environment env;
    const std::string fromFile = env.getDriverVersionFromFile();
    const qzmp::Sv<std::string> version = env.getDriverVersion();
    if (version.isOk() && spaceAtAnEnd(version.value)) std::abort();
    if (!version.isOk() && !version.value.empty()) std::abort();
    const auto calls = n.runner().calls();
    if (!fromFile.empty()) {
        // The file's version, and no package query.
        if (fromFile != version.value || !calls.empty()) std::abort();
    } else {
        if (calls.size() > 4) std::abort();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].argv != kQueries[i]) std::abort();
        // Asked up to the first query whose output has a version line.
        if (version.isOk() && field[calls.size()].find(version.value) == std::string::npos) std::abort();
    }

    const qzmp::Sv<std::string> name = env.getProcessName(kPid);
    if (!name.isOk() || name.value != field[5].substr(0, field[5].find('\0'))) std::abort();
    return 0;
}
