// What someone who lays out the tree that a root run sees (a container's bound
// sysfs, a fake host) plants where the run writes a file of the kernel: a link
// to a file that only root may write, a dangling link where the run creates
// the file, a FIFO that the planter reads, or one that no one reads (whose
// open for writing would wait for a reader for good).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/testing/temp_root.h"

namespace planted {

enum class Kind { kLink, kDanglingLink, kFifo, kFifoUnread };

inline const char *kindName(Kind k) {
    return k == Kind::kLink           ? "link"
           : k == Kind::kDanglingLink ? "dangling link"
           : k == Kind::kFifo         ? "FIFO"
                                      : "FIFO no one reads";
}

class Plant {
public:
    // The root-only file a link leads to, and what it holds.
    static constexpr std::string_view kTarget = "/etc/root-only";
    static constexpr std::string_view kRootsOwn = "root:$6$0123456789abcdef0123456789abcdef:19000::::::\n";

    // Puts `kind` in place of the file at `logical` (a host path below the
    // root: the links lead to host paths).  The FIFO of kFifo is held open for
    // reading; that of kFifoUnread is not.
    Plant(const qztk::testing::TempRoot &root, std::string_view logical, Kind kind) : root_(root), kind_(kind) {
        root_.remove(logical);
        const std::string host = root_.host(logical);
        if (kind == Kind::kFifo || kind == Kind::kFifoUnread) {
            if (::mkfifo(host.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + host);
            if (kind == Kind::kFifoUnread) return;
            reader_ = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (reader_ < 0) throw std::runtime_error("open " + host);
            return;
        }
        if (kind == Kind::kLink) {
            root_.writeFile(kTarget, kRootsOwn, 0600);
        } else {
            root_.remove(kTarget);
        }
        root_.symlink(logical, root_.host(kTarget));
    }
    ~Plant() {
        if (reader_ >= 0) ::close(reader_);
    }
    Plant(const Plant &) = delete;
    Plant &operator=(const Plant &) = delete;

    // What the run left where the plant leads: the target's content (none when
    // the dangling link's target was not made), or what the FIFO was given.
    std::string reached() const {
        if (kind_ == Kind::kFifoUnread) return std::string();  // no one could have taken a write
        if (kind_ != Kind::kFifo) return root_.exists(kTarget) ? root_.readFile(kTarget) : std::string();
        std::string got;
        char buf[256];
        ssize_t n;
        while ((n = ::read(reader_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    // What reached() is when nothing was written.
    std::string untouched() const { return kind_ == Kind::kLink ? std::string(kRootsOwn) : std::string(); }
    // The refused open of `logical` as the run reports it.
    std::string refusal(std::string_view logical) const {
        const std::string reason =
            kind_ == Kind::kFifo || kind_ == Kind::kFifoUnread ? "not a regular file" : qztk::sysErrorText(ELOOP);
        return "open " + std::string(logical) + ": " + reason;
    }

private:
    const qztk::testing::TempRoot &root_;
    Kind kind_;
    int reader_ = -1;
};

}  // namespace planted
