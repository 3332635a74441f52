/*
 * Pins the path helpers with pairs of input and expected result, and the three tool paths by their
 * full value.
 */
#include <gtest/gtest.h>

#include <utility>

#include "internal/path/path.h"

namespace qztk {
namespace {

TEST(PathTest, CleanJoinBaseDir) {
  // A ".." removes the name before it. In a/b/../../.. two of them use up b and a and the third
  // remains; directly under the root it is dropped.
  const std::pair<const char*, const char*> clean[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b", "a/b"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"/a/b/../c", "/a/c"},
      {"./", "."},
      {"a/b/../../..", ".."},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(path::clean(in), want) << in;
  EXPECT_EQ(path::join("/etc/", "sorvane-container-runtime/config.toml"), "/etc/sorvane-container-runtime/config.toml");
  EXPECT_EQ(path::join("cfg/", "x"), "cfg/x");
  // Joining nothing gives an empty string, not the "." that clean makes of one.
  EXPECT_EQ(path::join("", ""), "");
  EXPECT_EQ(path::join("", "/usr/bin/"), "/usr/bin");
  EXPECT_EQ(path::join({"/root", "", "bin"}), "/root/bin");
  // Trailing slashes are cut before the last name is taken, but a path of slashes alone stays "/".
  const std::pair<const char*, const char*> base[] = {
      {"", "."}, {"///", "/"}, {"/sys/class/mdev_bus/0000:3b:00.0/", "0000:3b:00.0"}, {"name", "name"}};
  for (const auto& [in, want] : base) EXPECT_EQ(path::base(in), want) << in;
  EXPECT_EQ(path::dir("/a/b/c"), "/a/b");
  EXPECT_EQ(path::dir("x.log"), ".");
  EXPECT_EQ(path::dir("/x"), "/");
  EXPECT_EQ(path::ctkPath(), "/usr/bin/vesk/sorvane-ctk");
  EXPECT_EQ(path::runcPath(), "/usr/bin/vesk/runc");
  EXPECT_EQ(path::vgpuManagerPath(), "/usr/bin/vesk/sorvane-vgpu-manager");
}

}  // namespace
}  // namespace qztk
