// Files mapped into memory, and the byte-order views over a mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gpulib/qzpci/bytes/bytes.h"
#include "gpulib/qzpci/mmio/mmio.h"
#include "internal/testing/temp_root.h"

namespace {

using qzpci::bytes::ByteOrder;
using qzpci::bytes::hostOrder;
namespace mmio = qzpci::mmio;

bool littleHost() { return hostOrder() == ByteOrder::kLittle; }

// Gives the tests an 8192-byte file that starts with 34 12. root must stay declared before fs,
// which is built from root.dir().
class Mmio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string content(8192, '\0');
    content[0] = 0x34;
    content[1] = 0x12;
    root.writeFile("/res", content);
  }
  qztk::testing::TempRoot root;
  qztk::FileSystem fs{root.dir()};
};

TEST_F(Mmio, FlagsOtherThanReadOnlyAndReadWriteAreRefused) {
  auto m = mmio::open(fs, "/res", 0, 16, 1);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "invalid flags: 1");
  auto missing = mmio::open(fs, "/none", 0, 16, 7);
  EXPECT_EQ(missing.error().text(), "invalid flags: 7");  // checked before the open
}

TEST_F(Mmio, OpenFailures) {
  auto missing = mmio::open(fs, "/none", 0, 16, mmio::kReadOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("failed to open file: open /none: ", 0), 0u) << missing.error().text();
  EXPECT_TRUE(missing.error().isNotExist());

  // The file has 8192 bytes, so this asks for one too many.
  auto big = mmio::open(fs, "/res", 0, 8193, mmio::kReadOnly);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "requested size larger than file size");

  root.writeFile("/empty", "");
  // Size -1 asks for the whole file, here 0 bytes, and mmap refuses a zero length with EINVAL.
  auto zero = mmio::open(fs, "/empty", 0, -1, mmio::kReadOnly);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text().rfind("failed to mmap file: ", 0), 0u) << zero.error().text();
  EXPECT_EQ(zero.error().sysErrno(), EINVAL);
}

TEST_F(Mmio, WholeFileAndExactSize) {
  auto whole = mmio::open(fs, "/res", 0, -1, mmio::kReadOnly);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->Len(), 8192u);
  EXPECT_EQ(whole->Read8(1), 0x12);
  // An error value tests true when it is set, so EXPECT_FALSE means that the call succeeded.
  EXPECT_FALSE(whole->Close());
  auto exact = mmio::open(fs, "/res", 0, 8192, mmio::kReadOnly);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->Close());
}

TEST_F(Mmio, WritesReachTheFileAfterSync) {
  auto m = mmio::open(fs, "/res", 0, -1, mmio::kReadWrite);
  ASSERT_TRUE(m) << m.error().text();
  m->Write32(16, 0xcafef00d);
  EXPECT_FALSE(m->Sync());
  const std::string content = root.readFile("/res");
  uint32_t v;
  std::memcpy(&v, content.data() + 16, 4);
  EXPECT_EQ(v, 0xcafef00du);
  EXPECT_FALSE(m->Slice(4096, 0).Sync());  // an empty view has nothing to write back
  // msync needs a page-aligned start address, which offset 1 into the mapping is not.
  const qztk::Error unaligned = m->Slice(1, 8).Sync();
  EXPECT_EQ(unaligned.text().rfind("failed to msync file: ", 0), 0u) << unaligned.text();
  EXPECT_EQ(unaligned.sysErrno(), EINVAL);
  EXPECT_FALSE(m->Close());
}

TEST_F(Mmio, CloseNeedsOneWholeLiveMapping) {
  auto m = mmio::open(fs, "/res", 0, -1, mmio::kReadOnly);
  ASSERT_TRUE(m);
  // With 4096-byte pages munmap itself would accept this half, so the refusal has to come from a
  // check that the view is the whole mapping.
  const qztk::Error slice = m->Slice(4096, 4096).Close();
  EXPECT_EQ(slice.sysErrno(), EINVAL);
  EXPECT_EQ(slice.text().rfind("failed to munmap file: ", 0), 0u);
  EXPECT_EQ(m->Read8(0), 0x34);  // still mapped
  EXPECT_TRUE(m->Slice(0, 0).Close());
  // A byte-order view has the same address and length as m, so it may close the mapping. m still
  // holds the old address afterwards, and a second close must fail: munmap alone would succeed on
  // a range that is no longer mapped, or take away a newer mapping placed there.
  EXPECT_FALSE(m->BigEndian().Close());
  const qztk::Error again = m->Close();
  EXPECT_EQ(again.sysErrno(), EINVAL);
  EXPECT_EQ(again.text().rfind("failed to munmap file: ", 0), 0u);
}

TEST_F(Mmio, ByteOrderViewsOverTheMapping) {
  if (!littleHost()) GTEST_SKIP() << "values written for a little-endian host";
  auto m = mmio::open(fs, "/res", 0, -1, mmio::kReadOnly);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->LittleEndian().Read16(0), m->Read16(0));
  // The bytes 34 12 read with the first as the high byte give 0x3412.
  EXPECT_EQ(m->BigEndian().Read16(0), 0x3412);
  EXPECT_EQ(m->BigEndian().Raw(), m->Raw());
  EXPECT_FALSE(m->LittleEndian().Close());
}

}  // namespace
