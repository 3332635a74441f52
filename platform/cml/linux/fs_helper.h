// Directory walks, name searches, a pattern match that never throws and
// whole-file readers for the pseudo-files of sysfs and procfs.  Every path is
// logical and goes through the Host seam.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qzmp::linux_ {

class HeldDir;
class StartUpAnswers;

// Entry type mask bits of the walks; SORT_NAMES only for the searches.
enum EntryMask : int {
    ENTRY_DIR = 1,
    ENTRY_OTHER = 2,  // regular files and entries whose type is not reported
    ENTRY_LINK = 4,
    SORT_NAMES = 8,
};

class FsHelper {
public:
    FsHelper() = delete;

    // In a walk, true continues and false stops; in a search, true accepts.
    using EntryFilter = std::function<bool(const dirent &)>;
    static const EntryFilter anyEntry;

    // A fixed pattern compiled once and kept, for one that is matched again
    // and again: it answers as matchNoThrow does, and memory running out while
    // it is compiled or matched throws std::bad_alloc.  `pattern` must outlive
    // it.  Kept in a function-local static, a compile that throws leaves
    // nothing behind and the next call compiles again.  Made with a plain
    // matcher (a function that answers exactly as the pattern does), it
    // compiles nothing and asks that function.
    class Matcher {
    public:
        using Plain = bool (*)(std::string_view);
        Matcher(const std::string &pattern, bool whole, Plain plain = nullptr);
        ~Matcher();
        Matcher(const Matcher &) = delete;
        Matcher &operator=(const Matcher &) = delete;
        bool operator()(std::string_view text) const;

        struct Compiled;  // the compiled pattern, also a directory walk's

    private:
        std::unique_ptr<const Compiled> compiled_;
    };

    // 0 after a complete or stopped walk, -1 when the directory cannot be opened.
    // A directory handed a held directory is opened from it (see HeldDir).
    static int iterEntries(const std::string &dir, const EntryFilter &filter, int mask, HeldDir *from = nullptr);
    // The searches with a pattern compile it once per call; with a Matcher,
    // whole or partial as it was made.
    static bool hasEntry(const std::string &dir, const std::string &pattern, int mask);
    static bool hasEntry(const std::string &dir, const Matcher &matches, int mask);
    static int searchEntry(const std::string &dir, const std::string &pattern, const EntryFilter &filter,
                           std::string &name, int flags, bool whole);
    static int searchEntry(const std::string &dir, const Matcher &matches, const EntryFilter &filter, std::string &name,
                           int flags);
    static int searchEntries(const std::string &dir, const std::string &pattern, const EntryFilter &filter,
                             std::vector<std::string> &names, int flags, bool whole);
    static int searchEntries(const std::string &dir, const Matcher &matches, const EntryFilter &filter,
                             std::vector<std::string> &names, int flags, HeldDir *from = nullptr);
    static bool matchNoThrow(const std::string &text, const std::string &pattern, bool whole);

    // Whole file: the byte count, 0 for an empty file, -1 on failure.
    static int64_t read(const std::string &path, std::string &text);
    // The same through a start-up's answers (see StartUpAnswers): a file it
    // keeps is answered from it; null reads the file.
    static int64_t read(const std::string &path, std::string &text, StartUpAnswers *answers);
    // The same, opened from a held directory (see HeldDir) when one is given.
    static int64_t read(const std::string &path, std::string &text, StartUpAnswers *answers, HeldDir *from);
    // Up to `count` bytes from `offset`: the count read, 0 on failure.
    static int64_t readData(std::istream &in, int64_t offset, char *buffer, int64_t count);
};

// An input stream on a file opened (with O_CLOEXEC) through the Host seam; a
// local of one thread.
class InputFile {
public:
    explicit InputFile(const std::string &path, bool binary = true);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const { return buf_ != nullptr; }
    std::istream &stream() { return in_; }

private:
    // The buffer is built in storage of its own (fs_helper.cpp).
    struct BufferDelete {
        void operator()(std::streambuf *buf) const;
    };
    std::unique_ptr<std::streambuf, BufferDelete> buf_;
    std::istream in_;
};

// Removes leading and trailing white space as isspace classifies it.
std::string trimSpace(std::string_view text);

}  // namespace qzmp::linux_
