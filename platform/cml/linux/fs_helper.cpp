#include "platform/cml/linux/fs_helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ext/stdio_filebuf.h>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <regex>

#include "platform/cml/linux/dir_reader.h"
#include "platform/cml/linux/host.h"
#include "platform/cml/linux/startup_answers.h"
#include "platform/cml/linux/unique_fd.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

bool admitted(unsigned char type, int mask) {
    switch (type) {
    case DT_DIR: return (mask & ENTRY_DIR) != 0;
    case DT_LNK: return (mask & ENTRY_LINK) != 0;
    default: return (mask & ENTRY_OTHER) != 0;
    }
}

// Size of the stream learnt by reading it through; the position is kept.
int64_t measure(std::istream &in) {
    std::streampos pos = in.tellg();
    if (pos == std::streampos(-1)) return -1;
    in.seekg(0, std::ios::beg);
    in.ignore(std::numeric_limits<std::streamsize>::max());
    int64_t n = static_cast<int64_t>(in.gcount());
    in.clear();
    in.seekg(pos);
    if (in.fail()) return -1;
    return n;
}

}  // namespace

// One pattern matched against many texts, compiled once: every entry of a
// directory walk (compiling is most of a start-up's work), or a fixed pattern
// kept by a Matcher.
// A pattern that does not compile, or a match that throws, is left to
// matchNoThrow, which logs it as for a single text.
struct FsHelper::Matcher::Compiled {
    Compiled(const std::string &pattern, bool whole, Plain plain = nullptr)
        : pattern_(pattern), whole_(whole), plain_(plain) {
        if (plain_ != nullptr) return;
        try {
            re_.emplace(pattern, std::regex::ECMAScript);
        } catch (const std::bad_alloc &) {
            throw;  // no memory is no "does not match"
        } catch (const std::exception &) {
            re_.reset();
        }
    }
    bool operator()(std::string_view text) const {
        if (plain_ != nullptr) return plain_(text);
        if (!re_) return FsHelper::matchNoThrow(std::string(text), pattern_, whole_);
        try {
            return whole_ ? std::regex_match(text.begin(), text.end(), *re_)
                          : std::regex_search(text.begin(), text.end(), *re_);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            return FsHelper::matchNoThrow(std::string(text), pattern_, whole_);
        }
    }

private:
    const std::string &pattern_;
    bool whole_;
    Plain plain_;
    std::optional<std::regex> re_;
};

FsHelper::Matcher::Matcher(const std::string &pattern, bool whole, Plain plain)
    : compiled_(std::make_unique<const Compiled>(pattern, whole, plain)) {}

FsHelper::Matcher::~Matcher() = default;

bool FsHelper::Matcher::operator()(std::string_view text) const { return (*compiled_)(text); }

const FsHelper::EntryFilter FsHelper::anyEntry = [](const dirent &) { return true; };

int FsHelper::iterEntries(const std::string &dir, const EntryFilter &filter, int mask, HeldDir *from) {
    // Closed however the filter ends, a throw included.
    DirReader d(dir, from);
    if (!d.isOpen()) {
        int err = errno;
        QZ_LOGE << "iterFiles() fail to open :" << dir;
        errno = err;
        return -1;
    }
    while (const dirent *e = d.next()) {
        if (!admitted(e->d_type, mask)) continue;
        if (!filter(*e)) break;
    }
    return 0;
}

namespace {

// The searches, for a pattern compiled for the call or a kept one.
template <typename Match>
bool hasMatchingEntry(const std::string &dir, const Match &matches, int mask) {
    bool found = false;
    FsHelper::iterEntries(
        dir,
        [&](const dirent &e) {
            if (matches(std::string_view(e.d_name))) {
                found = true;
                return false;
            }
            return true;
        },
        mask);
    return found;
}

template <typename Match>
int searchMatchingEntries(const std::string &dir, const Match &matches, const FsHelper::EntryFilter &filter,
                          std::vector<std::string> &names, int flags, HeldDir *from = nullptr) {
    int rc = FsHelper::iterEntries(
        dir,
        [&](const dirent &e) {
            if (matches(std::string_view(e.d_name)) && filter(e)) names.emplace_back(e.d_name);
            return true;
        },
        flags, from);
    if ((flags & SORT_NAMES) != 0) std::sort(names.begin(), names.end());
    return rc;
}

template <typename Match>
int searchMatchingEntry(const std::string &dir, const Match &matches, const FsHelper::EntryFilter &filter,
                        std::string &name, int flags) {
    name.clear();
    if ((flags & SORT_NAMES) != 0) {
        std::vector<std::string> names;
        int rc = searchMatchingEntries(dir, matches, filter, names, flags);
        if (!names.empty()) name = names.front();
        return rc;
    }
    return FsHelper::iterEntries(
        dir,
        [&](const dirent &e) {
            if (matches(std::string_view(e.d_name)) && filter(e)) {
                name = e.d_name;
                return false;
            }
            return true;
        },
        flags);
}

}  // namespace

bool FsHelper::hasEntry(const std::string &dir, const std::string &pattern, int mask) {
    return hasMatchingEntry(dir, Matcher::Compiled(pattern, true), mask);
}

bool FsHelper::hasEntry(const std::string &dir, const Matcher &matches, int mask) {
    return hasMatchingEntry(dir, matches, mask);
}

int FsHelper::searchEntry(const std::string &dir, const std::string &pattern, const EntryFilter &filter,
                          std::string &name, int flags, bool whole) {
    return searchMatchingEntry(dir, Matcher::Compiled(pattern, whole), filter, name, flags);
}

int FsHelper::searchEntry(const std::string &dir, const Matcher &matches, const EntryFilter &filter, std::string &name,
                          int flags) {
    return searchMatchingEntry(dir, matches, filter, name, flags);
}

int FsHelper::searchEntries(const std::string &dir, const std::string &pattern, const EntryFilter &filter,
                            std::vector<std::string> &names, int flags, bool whole) {
    return searchMatchingEntries(dir, Matcher::Compiled(pattern, whole), filter, names, flags);
}

int FsHelper::searchEntries(const std::string &dir, const Matcher &matches, const EntryFilter &filter,
                            std::vector<std::string> &names, int flags, HeldDir *from) {
    return searchMatchingEntries(dir, matches, filter, names, flags, from);
}

bool FsHelper::matchNoThrow(const std::string &text, const std::string &pattern, bool whole) {
    try {
        std::regex re(pattern, std::regex::ECMAScript);
        return whole ? std::regex_match(text, re) : std::regex_search(text, re);
    } catch (const std::bad_alloc &) {
        // Memory ran out: the caller's call fails with 8 rather than taking
        // the text for one that does not match.
        throw;
    } catch (const std::exception &ex) {
        QZ_LOGE << "matchNoThrow() meet exception with error [" << ex.what() << "] when match [" << pattern << "] in ["
                << text << "]";
        return false;
    }
}

int64_t FsHelper::read(const std::string &path, std::string &text, StartUpAnswers *answers, HeldDir *from) {
    // A start-up reads each file once; a host-wide file found absent fails
    // again as its open did, with the same errno and line.
    const StartUpAnswers::File *const kept = answers != nullptr ? answers->file(path) : nullptr;
    if (kept != nullptr && kept->rc > 0) {
        text = kept->text;
        return kept->rc;
    }
    // Plain reads from the start to the end: a pseudo-file reports no size
    // worth having (0 or a page), so its length is what the reads give.  A
    // failed read ends the text as the end of the file does.
    const UniqueFd fd(kept != nullptr ? (errno = ENOENT, -1) : Host::open(path, O_RDONLY, 0, from));
    if (!fd) {
        if (answers != nullptr && kept == nullptr && errno == ENOENT) answers->keepAbsent(path);
        QZ_LOGE << "Read text file :" << path << ", open failed, state = " << static_cast<uint32_t>(std::ios::failbit);
        return -1;
    }
    // Positioned reads: a file that cannot be positioned (a FIFO) fails the
    // first of them with ESPIPE, as it has no size to read to.
    char chunk[4096];
    size_t size = 0;
    for (;;) {
        const ssize_t n = ::pread(fd.get(), chunk, sizeof chunk, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ESPIPE && size == 0) {
            QZ_LOGE << "Read text file:" << path << ", failed to read file size";
            return -1;
        }
        if (n <= 0) break;
        // The text is replaced only once there is something to put in it.
        if (size == 0)
            text.assign(chunk, static_cast<size_t>(n));
        else
            text.append(chunk, static_cast<size_t>(n));
        size += static_cast<size_t>(n);
    }
    if (size == 0) {
        QZ_LOGW << "Read text file:" << path << "is empty";
        return 0;
    }
    if (answers != nullptr) answers->keepFile(path, text, static_cast<int64_t>(size));
    return static_cast<int64_t>(size);
}

int64_t FsHelper::read(const std::string &path, std::string &text) { return read(path, text, nullptr, nullptr); }

int64_t FsHelper::read(const std::string &path, std::string &text, StartUpAnswers *answers) {
    return read(path, text, answers, nullptr);
}

int64_t FsHelper::readData(std::istream &in, int64_t offset, char *buffer, int64_t count) {
    int64_t size = measure(in);
    if (size < 0) {
        QZ_LOGE << "Read data: failed to read file size";
        return 0;
    }
    if (size <= offset) {
        QZ_LOGE << "Read data: offset(" << offset << ") overflow, filesize(" << size << ")";
        return 0;
    }
    int64_t n = std::min(count, size - offset);
    in.seekg(offset, std::ios::beg);
    if (in.good()) in.read(buffer, n);
    if (!in.good()) {
        QZ_LOGE << "Read data: failed to read " << n << "data start from offset " << offset;
        in.clear();
        return 0;
    }
    return n;
}

// The buffer is built in storage of its own: its destructor, then the storage.
void InputFile::BufferDelete::operator()(std::streambuf *buf) const {
    buf->~basic_streambuf();
    ::operator delete(static_cast<void *>(buf));
}

InputFile::InputFile(const std::string &path, bool binary) : in_(nullptr) {
    using FileBuf = __gnu_cxx::stdio_filebuf<char>;
    struct Storage {
        void operator()(void *p) const { ::operator delete(p); }
    };
    // The buffer's storage is had before the file is opened, so nothing between
    // the open and the buffer that takes the descriptor allocates: memory running
    // out leaves no descriptor open.
    std::unique_ptr<void, Storage> storage(::operator new(sizeof(FileBuf)));
    UniqueFd fd(Host::open(path, O_RDONLY));
    if (!fd) {
        in_.setstate(std::ios::failbit);
        return;
    }
    std::ios::openmode mode = std::ios::in;
    if (binary) mode |= std::ios::binary;
    // The buffer owns the descriptor once it has opened its stream on it.  Its
    // construction throws only after that (its own read buffer), and then the
    // unwinding closes the stream and the descriptor with it.
    FileBuf *buf = nullptr;
    try {
        buf = new (storage.get()) FileBuf(fd.get(), mode);
    } catch (...) {
        (void)fd.release();
        throw;
    }
    storage.release();
    buf_.reset(buf);
    if (!buf->is_open()) {
        buf_.reset();
        in_.setstate(std::ios::failbit);
        return;
    }
    (void)fd.release();
    in_.rdbuf(buf_.get());
    // A stream catches what its buffer or its target string throws and only
    // sets badbit: memory running out inside a read would pass for a shorter
    // text.  With badbit in the mask the stream throws it on (the buffer
    // reports a failed read as the end, never with badbit).
    in_.exceptions(std::ios::badbit);
}

InputFile::~InputFile() {
    // A stream without a buffer is bad: no longer a state to throw on.
    in_.exceptions(std::ios::goodbit);
    in_.rdbuf(nullptr);
}

std::string trimSpace(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace qzmp::linux_
