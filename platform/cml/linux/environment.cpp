/*
 * Reads facts about the host from procfs and the module parameters. The driver version comes from
 * the driver's version file; when that yields nothing, dpkg and rpm are run in turn and the first
 * matching line is cut down to the bare version. Driver mode and process name are single file
 * reads whose states tell the caller why an answer is absent.
 */
#include "platform/cml/linux/environment.h"

#include <unistd.h>

#include <cstring>
#include <regex>
#include <utility>

#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

// The package queries, in the order they are tried.  Each runs its program by
// absolute path without a shell; its error output goes to /dev/null.
struct PackageQuery {
    const char *program;
    std::vector<std::string> argv;
};

const std::vector<PackageQuery> &packageQueries() {
    static const std::vector<PackageQuery> q = {
        {"/usr/bin/dpkg", {"dpkg", "-s", "vesk"}},
        {"/usr/bin/dpkg", {"dpkg", "-s", "vesk_all-in-one"}},
        {"/usr/bin/rpm", {"rpm", "-qi", "vesk"}},
        {"/usr/bin/rpm", {"rpm", "-qi", "vesk_all-in-one"}},
    };
    return q;
}

// Pieces between the matches of `pattern`; an empty piece after the last
// separator is not one.
std::vector<std::string> splitOn(const std::string &text, const std::regex &pattern) {
    std::vector<std::string> out;
    // Index -1 selects the text between the matches instead of the matches themselves.
    std::sregex_token_iterator it(text.begin(), text.end(), pattern, -1), end;
    for (; it != end; ++it) out.push_back(it->str());
    return out;
}

}  // namespace

std::string Environment::getDriverVersionFromFile() {
    static const std::string path = PROC_DRIVER_DIR + "/version";
    std::string text;
    if (FsHelper::read(path, text) < 0) {
        QZ_LOGE << "read from " << path << " failed";
        return std::string();
    }
    QZ_LOGI << "driver package version read from file value is " << text;
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        QZ_LOGE << "Failed to parse version, no colon found in \"" << text
                << "\", the correct format is \"package version:x.x.x\"";
        return std::string();
    }
    // Cuts at the first colon only: "package version:1.2.0" gives "1.2.0", and any later colon
    // stays in the result.
    return trimSpace(std::string_view(text).substr(colon + 1));
}

std::string Environment::runCommandGetValue(const std::string &program, const std::vector<std::string> &argv,
                                            const std::string &key) {
    auto runner = Host::programs();
    // The stream is closed and the program reaped however the read ends,
    // memory running out on the line kept included.
    struct Finish {
        ProgramRunner &runner;
        FILE *out;
        // Clearing out before the call keeps the destructor from finishing the same stream a
        // second time.
        int now() { return runner.finish(std::exchange(out, nullptr)); }
        ~Finish() {
            // The destructor may run while another exception unwinds, and one escaping from here
            // would end the process.
            try {
                if (out != nullptr) runner.finish(out);
            } catch (...) {
            }
        }
    };
    FILE *out = runner->start(program, argv);
    if (out == nullptr) return std::string();
    Finish finish{*runner, out};
    std::string line;
    char buf[200];
    while (std::fgets(buf, sizeof buf, out) != nullptr) {
        // Compares only the key's length, so "Version" matches "Version: 1.2.0". fgets keeps the
        // line break, which stays in the returned text.
        if (std::strncmp(buf, key.c_str(), key.size()) == 0) {
            line = buf;
            break;
        }
    }
    // A program that ran past the runner's bound answers nothing, whatever it
    // wrote before it was ended.
    if (finish.now() == ProgramRunner::kEndedAtBound) return std::string();
    return line;
}

// A missing file, a text without a colon and an empty value all come back from the file step as an
// empty string, and each leads on to the package queries.
Sv<std::string> Environment::getDriverVersion() {
    std::string version = getDriverVersionFromFile();
    if (!version.empty()) return Sv<std::string>::ok(version);
    QZ_LOGW << "get driver package version from file failed, use deb/rpm command for a try";

    std::string line;
    for (const auto &q : packageQueries()) {
        line = runCommandGetValue(q.program, q.argv, "Version");
        // The first query with a matching line wins; the remaining programs are not started.
        if (!line.empty()) break;
    }
    if (line.empty()) return Sv<std::string>(QZMP_FAILURE, std::string());

    static const std::regex blank(" ");
    static const std::regex separators("[_-]");
    std::vector<std::string> pieces = splitOn(line, blank);
    if (pieces.empty()) {
        QZ_LOGE << "syncCall(SystemGetDriverVersion): Fail to parse main string - " << line;
        return Sv<std::string>(QZMP_FAILURE, std::string());
    }
    // For "Version: 1.2.0-7" the last blank-separated piece is "1.2.0-7", and its part before the
    // first "_" or "-" is "1.2.0".
    const std::string last = pieces.back();
    std::vector<std::string> parts = splitOn(last, separators);
    if (parts.empty()) {
        QZ_LOGE << "syncCall(SystemGetDriverVersion): Fail to parse version string - " << last;
        return Sv<std::string>(QZMP_FAILURE, std::string());
    }
    return Sv<std::string>::ok(trimSpace(parts.front()));
}

// Only a failed read gives an error state. Text other than "-1", "0" or "1" is a successful answer
// of DRIVER_MODE_UNKNOWN, so callers must look at both state and value.
Sv<DriverMode> Environment::getDriverMode() {
    static const std::string path = MODULE_PARAM_DIR + "/" + DRIVER_MODE_PARAM;
    std::string text;
    if (FsHelper::read(path, text, answers_) < 0) {
        QZ_LOGE << "read from " << path << " failed";
        return Sv<DriverMode>(QZMP_FILE_READ_FAILED, DRIVER_MODE_UNKNOWN);
    }
    QZ_LOGI << "get " << path << " content is " << text;
    const std::string mode = trimSpace(text);
    DriverMode m = DRIVER_MODE_UNKNOWN;
    if (mode == "-1")
        m = DRIVER_MODE_MINUS_ONE;
    else if (mode == "0")
        m = DRIVER_MODE_ZERO;
    else if (mode == "1")
        m = DRIVER_MODE_GUEST;
    return Sv<DriverMode>::ok(m);
}

// Existence is tested before readability so that an absent process and a forbidden one get
// different states. A process that exits after both checks makes the open fail and gives
// QZMP_FAILURE.
Sv<std::string> Environment::getProcessName(uint32_t pid) {
    const std::string path = "/proc" + std::string("/") + std::to_string(pid) + "/cmdline";
    if (Host::access(path, F_OK) != 0) {
        QZ_LOGE << "pid " << pid << " not found";
        return Sv<std::string>(QZMP_NOT_FOUND, std::string());
    }
    if (Host::access(path, R_OK) != 0) {
        QZ_LOGW << "no permission to read " << pid;
        return Sv<std::string>(QZMP_NO_PERMISSION, std::string());
    }
    InputFile file(path);
    if (!file.isOpen()) {
        QZ_LOGE << "open pid " << pid << " failed";
        return Sv<std::string>(QZMP_FAILURE, std::string());
    }
    std::string name;
    // Arguments in cmdline are separated by NUL, so reading up to the first one keeps just the
    // program: "/usr/bin/app", NUL, "-v" gives "/usr/bin/app". A kernel thread has an empty
    // cmdline and yields an empty name with an ok state.
    std::getline(file.stream(), name, '\0');
    return Sv<std::string>::ok(name);
}

}  // namespace qzmp::linux_
