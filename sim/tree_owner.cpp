/*
 * Marks each simulated tree with the process that laid it out, and removes trees whose process has
 * ended. recordOwner() writes process id, start time, boot id and pid namespace into the tree;
 * removeTreesOfGoneOwners() later reads that record back and compares it with the running system.
 * Whenever a fact is missing or cannot be compared, the tree stays. The tree's .sim directory must
 * exist before recordOwner() is called, or no record is made.
 */
#include "sim/tree_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

namespace qzsim {

namespace {

const char kRecordPath[] = "/.sim/owner";
const char kRecordHeader[] = "qzsim tree owner 1";

// Who laid a tree out.
struct Owner {
    long pid = 0;
    std::string start;  // the process's start time, in clock ticks after boot
    std::string boot;
    std::string pidNamespace;
};

// The whole file at `path`, not followed through a link; nothing when it cannot be read.
std::optional<std::string> readFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // A read error drops the text gathered so far, so callers never parse part of a file.
    if (n < 0) return std::nullopt;
    return text;
}

std::string firstLine(const std::optional<std::string> &text) {
    return text ? text->substr(0, text->find('\n')) : std::string();
}

// The start time of process `pid`: field 22 of its stat file.  Empty with errno
// ENOENT when no process has the id.
std::string startTimeOf(long pid) {
    const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return {};
    // The fields after the command, which ends at the last ')', start with field 3.
    const size_t end = stat->rfind(')');
    if (end == std::string::npos) return {};
    std::istringstream fields(stat->substr(end + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return {};
}

std::string bootId() { return firstLine(readFile("/proc/sys/kernel/random/boot_id")); }

std::string pidNamespace() {
    char target[128];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Accepts a record only if .sim is a real directory, the file is a regular one owned by this user,
// and all five lines are present and non-empty. The process id must be a positive number with
// nothing after it: "12x" is refused.
std::optional<Owner> readOwner(const std::string &root) {
    struct stat sb {};
    const std::string sim = root + "/.sim", path = root + kRecordPath;
    if (::lstat(sim.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return std::nullopt;
    if (::lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid()) return std::nullopt;
    const auto text = readFile(path);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string header, pid;
    Owner o;
    if (!std::getline(lines, header) || header != kRecordHeader || !std::getline(lines, pid) ||
        !std::getline(lines, o.start) || !std::getline(lines, o.boot) || !std::getline(lines, o.pidNamespace))
        return std::nullopt;
    char *end = nullptr;
    o.pid = std::strtol(pid.c_str(), &end, 10);
    if (pid.empty() || *end != '\0' || o.pid <= 0 || o.start.empty() || o.boot.empty() || o.pidNamespace.empty())
        return std::nullopt;
    return o;
}

// True only on proof that the owner has ended. A different boot settles it, as no process outlives
// a restart. In another pid namespace the id means nothing here, so the answer is no. Otherwise
// either no process has the id, or its start time differs because the id was reused.
bool gone(const Owner &o, const std::string &boot, const std::string &ns) {
    if (boot.empty() || ns.empty()) return false;
    if (o.boot != boot) return true;
    if (o.pidNamespace != ns) return false;
    // Cleared so that an ENOENT seen below comes from this look-up and not from an earlier call.
    errno = 0;
    const std::string start = startTimeOf(o.pid);
    if (start.empty()) return errno == ENOENT;
    return start != o.start;
}

// qzsim. and six characters, as mkdtemp names the trees.
bool treeName(const std::string &name) {
    const std::string prefix = "qzsim.";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

std::string treeParent() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void recordOwner(const std::string &root) {
    const std::string start = startTimeOf(static_cast<long>(::getpid()));
    const std::string boot = bootId(), ns = pidNamespace();
    if (start.empty() || boot.empty() || ns.empty()) return;
    const std::string text =
        std::string(kRecordHeader) + "\n" + std::to_string(::getpid()) + "\n" + start + "\n" + boot + "\n" + ns + "\n";
    const std::string path = root + kRecordPath;
    // O_EXCL keeps a record that is already there. A short write is removed again below, so that
    // no partial record stays behind.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!whole) ::unlink(path.c_str());
}

unsigned removeTreesOfGoneOwners(const std::string &dir) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    std::vector<std::string> trees;
    // Names are gathered first, so the directory is not changed while it is being read.
    while (const dirent *e = ::readdir(d))
        if (treeName(e->d_name)) trees.push_back(dir + "/" + e->d_name);
    ::closedir(d);

    const std::string boot = bootId(), ns = pidNamespace();
    unsigned removed = 0;
    for (const std::string &tree : trees) {
        struct stat sb {};
        // lstat does not follow links, so a link named like a tree is passed over, as is another
        // user's directory.
        if (::lstat(tree.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid()) continue;
        const auto owner = readOwner(tree);
        if (!owner || !gone(*owner, boot, ns)) continue;
        // remove_all takes a link for itself, never for what it points at.
        std::error_code ec;
        if (std::filesystem::remove_all(tree, ec) != static_cast<std::uintmax_t>(-1) && !ec) ++removed;
    }
    return removed;
}

}  // namespace qzsim
