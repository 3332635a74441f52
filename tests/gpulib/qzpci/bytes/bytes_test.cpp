/*
 * Checks a view type that reads and writes integers of 8 to 64 bits in a byte buffer, in host
 * order or with the bytes reversed. The views lie over small local arrays, so results can be
 * compared with the raw bytes. Slices and byte-order views share the buffer they came from, so a
 * write through one view is looked for through another. Expectations that depend on the host's
 * byte order go through littleHost().
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "gpulib/qzpci/bytes/bytes.h"

namespace {

using qzpci::bytes::ByteOrder;
using qzpci::bytes::Bytes;
using qzpci::bytes::hostOrder;

bool littleHost() { return hostOrder() == ByteOrder::kLittle; }

TEST(Bytes, HostOrderMatchesTheCompiler) { EXPECT_EQ(littleHost(), __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__); }

struct ReadCase {
  const char* name;
  int width;
  int64_t offset;
  uint64_t native;   // on a little-endian host
  uint64_t swapped;  // on a little-endian host
};

TEST(Bytes, ReadsInBothOrders) {
  if (!littleHost()) GTEST_SKIP() << "values written for a little-endian host";
  uint8_t buf[] = {0x34, 0x12, 0x78, 0x56, 0xbc, 0x9a, 0xf0, 0xde, 0x11};
  // At offset 1 the 32 bit read takes the bytes 12 78 56 bc, giving 0xbc567812 native and
  // 0x127856bc swapped. The ninth byte of buf is there so that a 64 bit read at offset 1 still
  // fits.
  const ReadCase cases[] = {
      {"8 bit", 8, 1, 0x12, 0x12},
      {"16 bit", 16, 0, 0x1234, 0x3412},
      {"32 bit", 32, 0, 0x56781234, 0x34127856},
      {"32 bit unaligned", 32, 1, 0xbc567812, 0x127856bc},
      {"64 bit", 64, 0, 0xdef09abc56781234ull, 0x34127856bc9af0deull},
      {"64 bit unaligned", 64, 1, 0x11def09abc567812ull, 0x127856bc9af0de11ull},
  };
  const Bytes n = Bytes::native(buf, sizeof buf);
  const Bytes s = Bytes::swapped(buf, sizeof buf);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = [&](const Bytes& b) -> uint64_t {
      switch (c.width) {
        case 8: return b.Read8(c.offset);
        case 16: return b.Read16(c.offset);
        case 32: return b.Read32(c.offset);
        default: return b.Read64(c.offset);
      }
    };
    EXPECT_EQ(read(n), c.native);
    EXPECT_EQ(read(s), c.swapped);
  }
}

TEST(Bytes, WriteReadsBackAndImagesAreReversed) {
  uint8_t a[8] = {};
  uint8_t b[8] = {};
  const Bytes n = Bytes::native(a, 8);
  const Bytes s = Bytes::swapped(b, 8);
  n.Write32(2, 0xa1b2c3d4);
  s.Write32(2, 0xa1b2c3d4);
  EXPECT_EQ(n.Read32(2), 0xa1b2c3d4u);
  EXPECT_EQ(s.Read32(2), 0xa1b2c3d4u);
  // Both writes cover bytes 2 to 5, so a[2] must equal b[5] and a[5] must equal b[2], whatever the
  // host's order.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[2 + i], b[5 - i]) << i;
  s.Write64(0, 0x0102030405060708ull);
  EXPECT_EQ(s.Read64(0), 0x0102030405060708ull);
  n.Write16(6, 0xbeef);
  EXPECT_EQ(n.Read16(6), 0xbeef);
}

TEST(Bytes, ByteOrderViewsShareTheBytes) {
  uint8_t buf[4] = {};
  const Bytes n = Bytes::native(buf, 4);
  const Bytes le = n.LittleEndian();
  const Bytes be = n.BigEndian();
  EXPECT_EQ(le.Raw(), buf);
  EXPECT_EQ(be.Raw(), buf);
  EXPECT_EQ(le.kind(), littleHost() ? Bytes::Kind::kNative : Bytes::Kind::kSwapped);
  be.Write32(0, 0x11223344);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(buf[3], 0x44);
  EXPECT_EQ(le.Read32(0), 0x44332211u);
  // Byte-order views of a swapped view go back to native.
  const Bytes s = Bytes::swapped(buf, 4);
  EXPECT_EQ(littleHost() ? s.LittleEndian().kind() : s.BigEndian().kind(), Bytes::Kind::kNative);
}

TEST(Bytes, SliceIsAWindowOnTheSameBytes) {
  uint8_t buf[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const Bytes v = Bytes::native(buf, 8);
  const Bytes s = v.Slice(2, 4);
  EXPECT_EQ(s.Len(), 4u);
  EXPECT_EQ(s.Read8(0), 2);
  s.Write8(3, 0xee);
  EXPECT_EQ(v.Read8(5), 0xee);
  // An empty slice may start exactly at the end, since offset 8 plus length 0 does not pass length
  // 8.
  EXPECT_EQ(v.Slice(8, 0).Len(), 0u);
  EXPECT_EQ(v.BigEndian().Slice(1, 2).kind(), v.BigEndian().kind());
}

TEST(Bytes, AccessOutsideTheViewIsRefusedAndTouchesNothing) {
  uint8_t buf[10] = {0, 1, 2, 3, 4, 5, 6, 7, 0xaa, 0xbb};
  const Bytes v = Bytes::native(buf, 8);  // the last two bytes are outside
  for (const Bytes& b : {v, v.BigEndian()}) {
    EXPECT_THROW(b.Read8(8), std::out_of_range);
    // Bytes 6 to 9 all exist in buf, so only the view's length of 8 can refuse this read.
    EXPECT_THROW(b.Read32(6), std::out_of_range);
    EXPECT_THROW(b.Read16(-1), std::out_of_range);
    EXPECT_THROW(b.Write32(6, 0xffffffff), std::out_of_range);
    EXPECT_THROW(b.Write64(1, ~0ull), std::out_of_range);
    EXPECT_THROW(b.Slice(6, 3), std::out_of_range);
    EXPECT_THROW(b.Slice(2, -1), std::out_of_range);
  }
  // Bytes 6 and 7 lie inside the view, so a refused Write32(6) that stored its first half would
  // show up here.
  const uint8_t want[10] = {0, 1, 2, 3, 4, 5, 6, 7, 0xaa, 0xbb};
  EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
}

}  // namespace
