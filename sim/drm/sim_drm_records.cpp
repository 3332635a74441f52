// The fake's state and what it keeps of the calls (their counts, names and log, the
// failures a test injects), with the control entry points of the tests that read and
// set them.
#include <cstdint>
#include <cstring>
#include <string>

#include "sim_drm_control.h"
#include "sim_drm_internal.h"

namespace simdrm {

State &st() {
    static State *s = new State();  // never destroyed: the engine may call during exit
    return *s;
}

bool failing(const char *call, int &rc) {
    State &s = st();
    ++s.calls[call];
    if (s.sequence.size() == kSequenceCapacity) s.sequence.pop_front();
    s.sequence.emplace_back(call);
    auto it = s.failures.find(call);
    if (it == s.failures.end()) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    rc = it->second.rc;
    if (it->second.once) s.failures.erase(it);
    return true;
}

void (*gScopeEnter)() = nullptr;
void (*gScopeLeave)() = nullptr;

// A write that ran out of memory left the stream failed: it writes again from here on.
void boundLog() noexcept {
    std::ostringstream &log = st().log;
    log.clear();
    try {
        if (static_cast<size_t>(log.tellp()) <= kLogBytes) return;
        const std::string text = log.str();
        const size_t from = text.find('\n', text.size() - kLogBytes / 2);
        log.str(from == std::string::npos ? std::string() : text.substr(from + 1));
        log.seekp(0, std::ios_base::end);
    } catch (...) {
        log.str(std::string());
    }
}

}  // namespace simdrm

using namespace simdrm;

namespace {

// Copies what fits of `bytes` into buf (null: nothing) and answers their whole length.
size_t copyOut(const std::string &bytes, void *buf, size_t cap) {
    if (buf != nullptr) std::memcpy(buf, bytes.data(), bytes.size() < cap ? bytes.size() : cap);
    return bytes.size();
}

}  // namespace

SIM_EXPORT void simdrm_reset() noexcept try {
    SIM_CONTROL;
    State &s = st();
    s.failures.clear();
    s.calls.clear();
    s.sequence.clear();
    s.log.str("");
    s.startAnswer = 0;
    s.dumpOnce = 0;
    s.firmware.clear();
    s.current = nullptr;
    s.jobs.clear();
    s.mss.clear();
} catch (...) {
}

// Forgets what was kept of the calls (their counts and names, the log and the jobs) and
// keeps everything else: a measure empties them between the calls it counts, so that
// what a call costs the fake does not depend on how many calls came before it.
SIM_EXPORT void simdrm_clear_records() noexcept try {
    SIM_CONTROL;
    State &s = st();
    s.calls.clear();
    s.sequence.clear();
    s.log.str("");
    s.jobs.clear();
} catch (...) {
}

// From now on, the named call succeeds skip more times and then fails with rc;
// rc 0 removes the failure.
SIM_EXPORT void simdrm_fail(const char *call, int rc, int skip) noexcept try {
    SIM_CONTROL;
    if (rc == 0)
        st().failures.erase(call);
    else
        st().failures[call] = Failure{rc, skip};
} catch (...) {
}

// The named call succeeds skip more times, then fails once with rc.
SIM_EXPORT void simdrm_fail_once(const char *call, int rc, int skip) noexcept try {
    SIM_CONTROL;
    st().failures[call] = Failure{rc, skip, true};
} catch (...) {
}

// The entry points called since the last reset (the newest kSequenceCapacity),
// one name a line, in order; the whole length is returned.
SIM_EXPORT size_t simdrm_calls(char *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    std::string text;
    for (const auto &c : st().sequence) text += c + "\n";
    return copyOut(text, buf, cap);
} catch (...) {
    return 0;
}

// Runs `enter` before and `leave` after every driver call (null: nothing).
SIM_EXPORT void simdrm_set_call_scope(void (*enter)(), void (*leave)()) noexcept try {
    SIM_CONTROL;
    gScopeEnter = enter;
    gScopeLeave = leave;
} catch (...) {
}

SIM_EXPORT void simdrm_set_start_answer(uint32_t answer) noexcept try {
    SIM_CONTROL;
    st().startAnswer = answer;
} catch (...) {
}

// Live objects and counters: "bo", "range", "vm_map", "cpu_map", "semaphore", "device",
// "drm", "vm_context", "job_context", "va_manager", "running", "dump_once", "jobs",
// or "calls:<entry point>".
SIM_EXPORT long simdrm_count(const char *what) noexcept try {
    SIM_CONTROL;
    State &s = st();
    std::string w = what;
    if (w.rfind("calls:", 0) == 0) {
        auto it = s.calls.find(w.substr(6));
        return it == s.calls.end() ? 0 : it->second;
    }
    if (w == "bo") return static_cast<long>(s.bos.size());
    if (w == "range") return static_cast<long>(s.ranges.size());
    if (w == "vm_map") return static_cast<long>(s.vmMaps.size());
    if (w == "cpu_map") {
        long n = 0;
        for (auto &b : s.bos) n += b.second->cpuMapped ? 1 : 0;
        return n;
    }
    if (w == "semaphore") return static_cast<long>(s.semaphores.size());
    if (w == "device") return static_cast<long>(s.devices.size());
    if (w == "drm") return static_cast<long>(s.drm.size());
    if (w == "vm_context") return s.vmContexts;
    if (w == "job_context") return s.jobContexts;
    if (w == "va_manager") return s.vaManagers;
    if (w == "running") {
        long n = 0;
        for (const auto &f : s.firmware) n += f.second.running ? 1 : 0;
        return n;
    }
    if (w == "dump_once") return s.dumpOnce;
    if (w == "jobs") return static_cast<long>(s.jobs.size());
    return -1;
} catch (...) {
    return -1;
}

SIM_EXPORT size_t simdrm_log(char *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    return copyOut(st().log.str(), buf, cap);
} catch (...) {
    return 0;
}

SIM_EXPORT int simdrm_job_count() noexcept try {
    SIM_CONTROL;
    return static_cast<int>(st().jobs.size());
} catch (...) {
    return -1;
}

SIM_EXPORT int simdrm_job(int index, SimDrmJob *out) noexcept try {
    SIM_CONTROL;
    if (index < 0 || static_cast<size_t>(index) >= st().jobs.size()) return -1;
    const JobRecord &j = st().jobs[static_cast<size_t>(index)];
    *out = SimDrmJob{j.command, j.action, j.instances, j.regionLength, j.submitSize, j.kickInfo, j.pid, j.headerValid};
    return 0;
} catch (...) {
    return -1;
}

SIM_EXPORT size_t simdrm_job_bytes(int index, void *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    if (index < 0 || static_cast<size_t>(index) >= st().jobs.size()) return 0;
    return copyOut(st().jobs[static_cast<size_t>(index)].bytes, buf, cap);
} catch (...) {
    return 0;
}

SIM_EXPORT size_t simdrm_mss_bytes(void *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    return copyOut(st().mss, buf, cap);
} catch (...) {
    return 0;
}
