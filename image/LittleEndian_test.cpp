#include "LittleEndian.h"

#include <gtest/gtest.h>

namespace quorvane::detail {

namespace {

TEST(LittleEndian, LoadsReadTheFieldsAlikeOnEveryHost) {
  const unsigned char field[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(LoadLe16(field), 0x2301u);
  EXPECT_EQ(LoadLe32(field), 0x67452301u);
  EXPECT_EQ(LoadLe64(field), 0xEFCDAB8967452301u);
}

// The big-endian hosts' half of LoadLe64, checked on every host.
TEST(LittleEndian, ReverseBytes64ReversesEachByteAndNothingElse) {
  struct {
    uint64_t word;
    uint64_t reversed;
  } const cases[] = {
      {0, 0},
      {0x0123456789ABCDEF, 0xEFCDAB8967452301},
      {0xFF, 0xFF00000000000000},
      {0x8000000000000001, 0x0100000000000080},
      {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReverseBytes64(c.word), c.reversed) << std::hex << c.word;
    EXPECT_EQ(ReverseBytes64(c.reversed), c.word) << std::hex << c.reversed;
  }
}

}  // namespace

}  // namespace quorvane::detail
