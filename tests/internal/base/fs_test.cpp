/*
 * Exercises FileSystem on a temporary directory that stands in for the root, so tests use paths
 * such as /proc and /sys without touching the real ones. Files and links are made through TempRoot
 * and then read back through FileSystem, whose results and errors must name the logical paths.
 * Where a plain file cannot act like a kernel file, FileHooks set on its path answer open, write,
 * ioctl or close instead.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

#include "internal/base/fs.h"
#include "internal/testing/temp_root.h"

namespace qztk {
namespace {

using testing::TempRoot;

// root must stay declared before fs, which is built from its directory; members are destroyed in
// reverse order, so the directory also outlives fs.
class FsTest : public ::testing::Test {
 protected:
  TempRoot root;
  FileSystem fs{root.dir()};
};

TEST_F(FsTest, LogicalPathsAndErrorTexts) {
  root.writeFile("/proc/sgpu_km/version", " 1.0.2\n");
  auto v = fs.readFile("/proc/sgpu_km/version");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, " 1.0.2\n");
  auto missing = fs.readFile("/proc/sgpu_km/cores");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open /proc/sgpu_km/cores: " + sysErrorText(ENOENT));
  EXPECT_TRUE(missing.error().isNotExist());
  // Opening a directory for reading succeeds and the read is what fails, hence "read" and EISDIR
  // in the text.
  auto dir = fs.readFile("/proc/sgpu_km");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "read /proc/sgpu_km: " + sysErrorText(EISDIR));
}

TEST_F(FsTest, WriteHookPlaysTheKernelBeforeTheWriteReturns) {
  // The module makes the instance directory while the command is written.
  root.writeFile("/proc/sgpu_km/inst_ctl", "");
  std::vector<std::string> commands;
  FileHooks module;
  // The hook answers as a kernel write handler does, with the number of bytes taken or a negative
  // errno.
  module.write = [&](std::string_view data) -> long {
    commands.emplace_back(data);
    if (data.front() == '-') return -EINVAL;
    root.mkdirs("/proc/sgpu_km/1/" + std::string(data.substr(1)));
    return static_cast<long>(data.size());
  };
  // The doubled slash is deliberate: the hook must still be found when the file is opened under
  // the path with single slashes.
  fs.setHooks("/proc/sgpu_km//inst_ctl", module);
  auto f = fs.open("/proc/sgpu_km/inst_ctl", O_WRONLY, 0200);
  ASSERT_TRUE(f);
  EXPECT_FALSE((*f)->write("1abcdefghijkl"));
  EXPECT_TRUE(fs.stat("/proc/sgpu_km/1/abcdefghijkl")->isDir());
  EXPECT_EQ(root.readFile("/proc/sgpu_km/inst_ctl"), "");  // the file itself is not written
  Error refused = (*f)->write("-abcdefghijkl");
  EXPECT_EQ(refused.text(), "write /proc/sgpu_km/inst_ctl: " + sysErrorText(EINVAL));
  EXPECT_EQ(refused.sysErrno(), EINVAL);
  EXPECT_FALSE((*f)->close());
  // The first close gave up the descriptor, so the second reports EBADF.
  EXPECT_EQ((*f)->close().sysErrno(), EBADF);
  // The refused command reached the hook as well, so both are recorded.
  EXPECT_EQ(commands.size(), 2u);
}

TEST_F(FsTest, PartialWritesAreRepeatedAndNothingTakenFails) {
  root.writeFile("/sys/x/create", "");
  std::string got;
  FileHooks twoAtATime;
  // Takes two bytes at most per call, so write() has to send "12345" as 12, 34 and 5.
  twoAtATime.write = [&](std::string_view d) -> long {
    got += d.substr(0, 2);
    return d.size() >= 2 ? 2 : static_cast<long>(d.size());
  };
  fs.setHooks("/sys/x/create", twoAtATime);
  auto f = fs.open("/sys/x/create", O_WRONLY);
  ASSERT_TRUE(f);
  EXPECT_FALSE((*f)->write("12345"));
  EXPECT_EQ(got, "12345");
  // writeOnce() makes a single call and reports what was taken, here 2 of 3 bytes.
  auto once = (*f)->writeOnce("abc");
  ASSERT_TRUE(once);
  EXPECT_EQ(*once, 2u);

  FileHooks none;
  // A write that takes nothing makes no progress, so repeating it would not end; write() returns
  // "short write" instead.
  none.write = [](std::string_view) -> long { return 0; };
  fs.setHooks("/sys/x/create", none);
  auto g = fs.open("/sys/x/create", O_WRONLY);
  EXPECT_EQ((*g)->write("x").text(), "write /sys/x/create: short write");
}

TEST_F(FsTest, OpenCloseAndIoctlHooks) {
  root.writeFile("/dev/qzgpu0", "");
  unsigned long answered = 0;
  FileHooks node;
  // The open and close hooks return a positive errno or 0, unlike the write hook. The mask
  // isolates the access mode from the other open flags.
  node.open = [](int flags) { return (flags & O_ACCMODE) == O_RDWR ? EACCES : 0; };
  node.close = [] { return EIO; };
  node.ioctl = [&](unsigned long req, void* arg) {
    *static_cast<unsigned*>(arg) = 7;
    answered = req;
    return 0;
  };
  fs.setHooks("/dev/qzgpu0", node);
  EXPECT_EQ(fs.open("/dev/qzgpu0", O_RDWR).error().sysErrno(), EACCES);
  auto f = fs.open("/dev/qzgpu0", O_RDONLY);
  ASSERT_TRUE(f);
  unsigned v = 0;
  EXPECT_FALSE((*f)->ioctl(0x80044DD1, &v));
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(answered, 0x80044DD1UL);
  EXPECT_EQ((*f)->close().sysErrno(), EIO);
  // Without a hook a regular file refuses the request.
  fs.clearHooks("/dev/qzgpu0");
  auto g = fs.open("/dev/qzgpu0", O_RDONLY);
  EXPECT_EQ((*g)->ioctl(0x80044DD1, &v).sysErrno(), ENOTTY);
}

TEST_F(FsTest, DirectoryListingIsSortedAndDoesNotFollowLinks) {
  root.writeFile("/proc/sgpu_km/0/time_slice", "1");
  root.mkdirs("/proc/sgpu_km/0/b-instance");
  root.mkdirs("/proc/sgpu_km/0/A-instance");
  root.symlink("/proc/sgpu_km/0/link", "b-instance");
  auto entries = fs.readDir("/proc/sgpu_km/0");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  // The directory mark is tested first, so a listing that followed links would show "link/" and
  // not "link@".
  for (const auto& e : *entries) names.push_back(e.name + (e.isDir ? "/" : e.isSymlink ? "@" : ""));
  // The order is by byte value, which puts the capital A before the lower case names.
  EXPECT_EQ(names, (std::vector<std::string>{"A-instance/", "b-instance/", "link@", "time_slice"}));
  EXPECT_EQ(fs.readDir("/proc/none").error().text(), "open /proc/none: " + sysErrorText(ENOENT));
}

TEST_F(FsTest, LinksResolveToLogicalPaths) {
  root.mkdirs("/sys/devices/pci0000:00/0000:3b:00.0/mdev_supported_types/qzgpu-2");
  root.mkdirs("/sys/devices/pci0000:00/0000:3b:00.0/mdev_supported_types/qzgpu-10");
  root.writeFile("/sys/devices/pci0000:00/0000:3b:00.0/mdev_supported_types/qzgpu-2/name", "a");
  root.writeFile("/sys/devices/pci0000:00/0000:3b:00.0/mdev_supported_types/qzgpu-10/name", "b");
  // The target is relative to /sys/class/mdev_bus, so two steps up lead to /sys, and the resolved
  // path is /sys/devices/... without the temporary directory in front.
  root.symlink("/sys/class/mdev_bus/0000:3b:00.0", "../../devices/pci0000:00/0000:3b:00.0");
  auto real = fs.realPath("/sys/class/mdev_bus/0000:3b:00.0");
  ASSERT_TRUE(real) << real.error().text();
  EXPECT_EQ(*real, "/sys/devices/pci0000:00/0000:3b:00.0");
  EXPECT_EQ(*fs.readLink("/sys/class/mdev_bus/0000:3b:00.0"), "../../devices/pci0000:00/0000:3b:00.0");
  EXPECT_TRUE(fs.lstat("/sys/class/mdev_bus/0000:3b:00.0")->isSymlink());
  EXPECT_TRUE(fs.stat("/sys/class/mdev_bus/0000:3b:00.0")->isDir());

  auto matches = fs.glob("/sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/qzgpu-*/name");
  ASSERT_TRUE(matches);
  // Matches keep the link's path as the pattern spells it. They are sorted as text, so qzgpu-10
  // precedes qzgpu-2.
  EXPECT_EQ(*matches, (std::vector<std::string>{"/sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/qzgpu-10/name",
                                                "/sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/qzgpu-2/name"}));
  // A pattern without matches is a success with an empty list, while the unclosed bracket on the
  // next line is an error.
  EXPECT_TRUE(fs.glob("/sys/none/*/name")->empty());
  EXPECT_FALSE(fs.glob("/sys/[abc/name"));
}

TEST_F(FsTest, MkdirAllMakesEveryMissingAncestor) {
  EXPECT_FALSE(fs.mkdirAll("/tmp/a/b/c", 0755));
  // The owner bits alone are compared, because the umask may take others away from 0755.
  EXPECT_EQ(root.mode("/tmp/a/b") & 0700, 0700);
  // A directory that exists already is no failure, but a regular file among the ancestors is.
  EXPECT_FALSE(fs.mkdirAll("/tmp/a/b/c", 0755));
  root.writeFile("/tmp/file", "");
  EXPECT_EQ(fs.mkdirAll("/tmp/file/d", 0755).sysErrno(), ENOTDIR);
}

}  // namespace
}  // namespace qztk
