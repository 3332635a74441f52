/*
 * Exercises directory walks, name searches, pattern matches and file reads against a small tree
 * built in a simulated node. The walks and searches share a mask whose bits add up: 1 admits
 * directories, 2 admits what is neither directory nor link, 4 admits links, and 8 asks a search to
 * sort. Walk and Search build their tree in SetUp, while the read tests create their files
 * themselves. A log capture sits beside the node in each fixture, because the exact log lines are
 * part of what is checked.
 */
#include "platform/cml/linux/fs_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::FsHelper;

// /sys/t holds a directory, a regular file, a link to a directory and a FIFO.
class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        node.dir("/sys/t/sub").file("/sys/t/plain", "x").link("/sys/t/tosub", "/sys/t/sub").fifo("/sys/t/pipe");
    }
    // Collects the names the mask admits; the filter returns true to keep the walk going. The walk
    // must return 0 even when nothing is admitted. A set hides repeated names, so this helper
    // can't show an entry being visited twice.
    std::set<std::string> visit(int mask) {
        std::set<std::string> names;
        EXPECT_EQ(FsHelper::iterEntries(
                      "/sys/t",
                      [&](const dirent &e) {
                          names.insert(e.d_name);
                          return true;
                      },
                      mask),
                  0);
        return names;
    }
    qzsim::Node node{qzsim::Node::Empty};
    qztest::LogCapture log;
};

// The link counts under bit 4 although it leads to a directory, and the FIFO shares bit 2 with the
// regular file. Masks combine by adding: 6 is 2 + 4, and 5 is 1 + 4.
TEST_F(Walk, MasksSelectEntryKinds) {
    using S = std::set<std::string>;
    EXPECT_EQ(visit(1), (S{".", "..", "sub"}));
    EXPECT_EQ(visit(2), (S{"plain", "pipe"}));
    EXPECT_EQ(visit(4), (S{"tosub"}));
    EXPECT_EQ(visit(6), (S{"plain", "pipe", "tosub"}));
    EXPECT_EQ(visit(5), (S{".", "..", "sub", "tosub"}));
    EXPECT_EQ(visit(0), S{});
}

// A directory whose entries take several reads of the kernel's records is
// walked whole, each entry once.
TEST_F(Walk, LargeDirectoryIsWalkedWhole) {
    // The dot entries are directories, so mask 3 (1 + 2) admits them along with the files.
    std::set<std::string> made{".", ".."};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "entry-with-a-long-name-to-fill-the-records-" + std::to_string(i);
        node.file("/sys/big/" + name, "x");
        made.insert(name);
    }
    // A multiset keeps duplicates, so an entry delivered twice makes the comparison fail.
    std::multiset<std::string> seen;
    EXPECT_EQ(FsHelper::iterEntries(
                  "/sys/big",
                  [&](const dirent &e) {
                      seen.insert(e.d_name);
                      return true;
                  },
                  3),
              0);
    EXPECT_EQ(seen, std::multiset<std::string>(made.begin(), made.end()));
}

// A filter that returns false ends the walk without making it an error. Mask 7 admits six entries
// here, yet the filter runs once.
TEST_F(Walk, FilterStopsTheWalk) {
    int calls = 0;
    EXPECT_EQ(FsHelper::iterEntries(
                  "/sys/t",
                  [&](const dirent &) {
                      ++calls;
                      return false;
                  },
                  7),
              0);
    EXPECT_EQ(calls, 1);
}

TEST_F(Walk, MissingDirectoryFailsWithItsErrorAndLogs) {
    EXPECT_EQ(FsHelper::iterEntries("/sys/none", FsHelper::anyEntry, 7), -1);
    // errno is read right after the call and must still hold ENOENT, although an error line was
    // logged on the way out.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"E iterEntries >> iterFiles() fail to open : /sys/none "}));
}

TEST_F(Walk, HasEntryMatchesWholeNamesOfAdmittedKinds) {
    // The name is a regular expression: the dot in su. stands for the b of sub.
    EXPECT_TRUE(FsHelper::hasEntry("/sys/t", "su.", 1));
    EXPECT_FALSE(FsHelper::hasEntry("/sys/t", "su", 1));     // whole names only
    EXPECT_FALSE(FsHelper::hasEntry("/sys/t", "tosub", 1));  // a link is no directory
    EXPECT_TRUE(FsHelper::hasEntry("/sys/t", "tosub", 4));
    // A directory that can't be opened gives false, the same answer as no match.
    EXPECT_FALSE(FsHelper::hasEntry("/sys/none", ".*", 7));
}

class Search : public ::testing::Test {
protected:
    void SetUp() override {
        // The directories are made out of alphabetical order. The file a0 sorts before a1, which
        // shows whether the mask is applied before the smallest name is picked, and x9 lies
        // outside [abc].
        for (const char *n : {"b2", "a1", "c3"}) node.dir(std::string("/sys/s/") + n);
        node.file("/sys/s/a0", "").dir("/sys/s/x9");
    }
    // The first entry name the directory stream yields among `names`.
    std::string firstInStreamOrder(const std::set<std::string> &names) {
        // Reads the mapped directory with the system calls directly, so the expected name doesn't
        // depend on the code under test. Stream order is up to the file system and can't be
        // written down as a constant.
        DIR *d = opendir(node.at("/sys/s").c_str());
        std::string first;
        while (const dirent *e = readdir(d))
            if (names.count(e->d_name) != 0) {
                // The name is copied before closedir, since the entry's storage belongs to the
                // stream.
                first = e->d_name;
                break;
            }
        closedir(d);
        return first;
    }
    qzsim::Node node{qzsim::Node::Empty};
    qztest::LogCapture log;
};

TEST_F(Search, SearchEntryWithoutSortTakesStreamOrderWithSortTheSmallest) {
    std::string name;
    EXPECT_EQ(FsHelper::searchEntry("/sys/s", "[abc][0-9]", FsHelper::anyEntry, name, 1, true), 0);
    EXPECT_EQ(name, firstInStreamOrder({"a1", "b2", "c3"}));
    EXPECT_EQ(FsHelper::searchEntry("/sys/s", "[abc][0-9]", FsHelper::anyEntry, name, 1 | 8, true), 0);
    EXPECT_EQ(name, "a1");  // a0 is a file, not admitted by mask 1
    // With mask 2 the directories drop out and a0 is the one match left.
    EXPECT_EQ(FsHelper::searchEntry("/sys/s", "[abc][0-9]", FsHelper::anyEntry, name, 2 | 8, true), 0);
    EXPECT_EQ(name, "a0");
}

TEST_F(Search, SearchEntriesSortsFiltersAndMatchesPartly) {
    std::vector<std::string> names;
    EXPECT_EQ(FsHelper::searchEntries("/sys/s", "[abc][0-9]", FsHelper::anyEntry, names, 1 | 8, true), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "b2", "c3"}));

    names.clear();
    auto notB = [](const dirent &e) { return e.d_name[0] != 'b'; };
    // A partial match needs just one digit in the name, so a1, b2, c3 and x9 qualify, and the
    // filter then removes b2.
    EXPECT_EQ(FsHelper::searchEntries("/sys/s", "[0-9]", notB, names, 1 | 8, false), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "c3", "x9"}));

    names.clear();
    // Matched whole, the one-character pattern fits none of the two-character names. That is still
    // a success, with an empty list.
    EXPECT_EQ(FsHelper::searchEntries("/sys/s", "[0-9]", notB, names, 1 | 8, true), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(Search, MissingDirectoryLeavesOutputEmpty) {
    // A failed search clears the old name, whereas a failed read() leaves its output text as it
    // was.
    std::string name = "stale";
    EXPECT_EQ(FsHelper::searchEntry("/sys/none", ".*", FsHelper::anyEntry, name, 7, true), -1);
    EXPECT_EQ(name, "");
    std::vector<std::string> names;
    EXPECT_EQ(FsHelper::searchEntries("/sys/none", ".*", FsHelper::anyEntry, names, 15, true), -1);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(log.take('E'), (std::vector<std::string>{"E iterEntries >> iterFiles() fail to open : /sys/none ",
                                                       "E iterEntries >> iterFiles() fail to open : /sys/none "}));
}

TEST(MatchNoThrow, WholeAndPartialMatches) {
    EXPECT_TRUE(FsHelper::matchNoThrow("a123", "12", false));
    EXPECT_FALSE(FsHelper::matchNoThrow("a123", "12", true));
    EXPECT_TRUE(FsHelper::matchNoThrow("qzgpu.12", "qzgpu\\.[0-9]+", true));
}

// An unclosed bracket makes the pattern invalid; the exception is caught and turned into false
// plus one log line.
TEST(MatchNoThrow, BadPatternIsFalseWithErrorLine) {
    qztest::LogCapture log;
    EXPECT_FALSE(FsHelper::matchNoThrow("abc", "[", true));
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    const std::string &l = lines[0];
    // The text between the two checked pieces comes from the regex library, so just the start and
    // the end of the line are pinned.
    EXPECT_EQ(l.rfind("E matchNoThrow >> matchNoThrow() meet exception with error [ ", 0), 0u) << l;
    EXPECT_NE(l.find(" ] when match [ [ ] in [ abc ] "), std::string::npos) << l;
}

// A directory search with a pattern that does not compile matches nothing and
// logs the error once per entry it looks at, as a single match would.
TEST_F(Walk, BadPatternLogsOncePerEntry) {
    const std::string line = "matchNoThrow() meet exception with error [ ";
    std::string name;
    std::vector<std::string> names;
    const struct {
        const char *what;
        std::function<bool()> search;
    } cases[] = {
        {"hasEntry", [] { return FsHelper::hasEntry("/sys/t", "[", 2); }},
        {"searchEntry",
         [&] { return FsHelper::searchEntry("/sys/t", "[", FsHelper::anyEntry, name, 2, true) == 0 && !name.empty(); }},
        {"searchEntries",
         [&] {
             return FsHelper::searchEntries("/sys/t", "[", FsHelper::anyEntry, names, 2, true) == 0 && !names.empty();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the lines of the previous case, so that each count starts from zero.
        log.take();
        EXPECT_FALSE(c.search());
        EXPECT_EQ(log.count(line), 2u);  // the file and the FIFO
    }
}

class Read : public ::testing::Test {
protected:
    qzsim::Node node{qzsim::Node::Empty};
    qztest::LogCapture log;
};

TEST_F(Read, WholeFileKeepsEveryByte) {
    // The length is given because the text holds a zero byte: 14 characters, a newline, the zero
    // and an x make 17. Without it the string would end after 15.
    node.file("/sys/a/attr", std::string("16.0 GT/s PCIe\n\0x", 17));
    std::string text = "old";
    EXPECT_EQ(FsHelper::read("/sys/a/attr", text), 17);
    EXPECT_EQ(text, std::string("16.0 GT/s PCIe\n\0x", 17));
}

TEST_F(Read, SizeIsLearntByReadingNotFromStat) {
    // procfs reports a size of 0 for its files; the read still gets them whole.
    struct stat st {};
    // Confirms the premise first: if stat reported a real size, the read below would prove
    // nothing.
    ASSERT_EQ(stat("/proc/self/stat", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    std::string text;
    int64_t n = FsHelper::read("/proc/self/stat", text);
    ASSERT_GT(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), text.size());
    EXPECT_EQ(text.back(), '\n');
}

// The return value tells the two apart, 0 for empty and -1 for missing; in both cases the caller's
// text stays untouched.
TEST_F(Read, EmptyAndMissingFiles) {
    node.file("/sys/a/empty", "");
    std::string text = "kept";
    EXPECT_EQ(FsHelper::read("/sys/a/empty", text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(FsHelper::read("/sys/a/missing", text), -1);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"W read >> Read text file: /sys/a/empty is empty ",
                                        "E read >> Read text file : /sys/a/missing , open failed, state =  4 "}));
}

// What cannot be positioned has no size to read to, even with bytes waiting;
// a directory opens and positions but gives no bytes, so it reads as empty.
TEST_F(Read, UnseekableFailsAndDirectoryIsEmpty) {
    node.fifo("/sys/a/pipe").dir("/sys/a/sub");
    // Opening a FIFO for both reading and writing doesn't wait for a peer on Linux. Holding it
    // open also keeps a plain read-only open of the pipe from blocking for want of a writer.
    const int writer = ::open(node.at("/sys/a/pipe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "1\n", 2), 2);
    std::string text = "kept";
    EXPECT_EQ(FsHelper::read("/sys/a/pipe", text), -1);
    EXPECT_EQ(FsHelper::read("/sys/a/sub", text), 0);
    EXPECT_EQ(text, "kept");
    ::close(writer);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"E read >> Read text file: /sys/a/pipe , failed to read file size ",
                                                    "W read >> Read text file: /sys/a/sub is empty "}));
}

TEST_F(Read, DataRanges) {
    node.file("/sys/a/config", "0123456789");
    qzmp::linux_::InputFile f("/sys/a/config");
    ASSERT_TRUE(f.isOpen());
    char buf[16] = {};
    EXPECT_EQ(FsHelper::readData(f.stream(), 2, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    // Ten bytes are asked for at offset 7 of a 10-byte file, so 10 - 7 = 3 arrive. The shortened
    // read logs nothing; the single error line below belongs to offset 10, which is already past
    // the last byte.
    EXPECT_EQ(FsHelper::readData(f.stream(), 7, buf, 10), 3);  // cut to the rest of the file
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(FsHelper::readData(f.stream(), 10, buf, 1), 0);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"E readData >> Read data: offset( 10 ) overflow, filesize( 10 ) "}));
}

// A stream that can be measured but whose reads fail.
class FailingBuf : public std::stringbuf {
public:
    FailingBuf() : std::stringbuf("abcdef", std::ios::in) {}

protected:
    // istream::read fetches its bytes through this call, while seeking still works as in the base
    // class. The size therefore comes out as 6 and just the transfer fails.
    std::streamsize xsgetn(char *, std::streamsize) override { return 0; }
};

TEST_F(Read, DataReadFailureIsZeroWithErrorLine) {
    FailingBuf buf;
    std::istream in(&buf);
    char out[8];
    // Offset 1 plus 4 bytes stays within the 6, so the range check passes and the failure comes
    // from the read itself.
    EXPECT_EQ(FsHelper::readData(in, 1, out, 4), 0);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"E readData >> Read data: failed to read  4 data start from offset  1 "}));
}

TEST(InputFileTest, DescriptorCarriesCloexec) {
    qzsim::Node node{qzsim::Node::Empty};
    node.file("/sys/f", "x");
    qzmp::linux_::InputFile f("/sys/f");
    ASSERT_TRUE(f.isOpen());
    bool found = false;
    // The stream's descriptor is the newest one of the process.
    int probe = dup(0);
    for (int fd = probe - 1; fd >= 0 && !found; --fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        // readlink adds no terminator, so the target is built from its length. The link names the
        // real file, hence the comparison with the node's mapped path.
        if (n > 0 && std::string(target, n) == node.at("/sys/f")) {
            found = true;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    close(probe);
    // Without this check the test would pass when no descriptor matched and the flag was never
    // looked at.
    EXPECT_TRUE(found);
}

}  // namespace
