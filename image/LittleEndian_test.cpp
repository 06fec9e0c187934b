/*
 * Pins the 16- and 32-bit loads to lowest-byte-first order.
 */
#include <gtest/gtest.h>

#include "ByteReader.h"

namespace quorvane::detail {

namespace {

TEST(LittleEndian, LoadsReadTheFieldsAlikeOnEveryHost) {
  const unsigned char field[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(LoadLe16(field), 0x2301u);
  // The halves are 0x2301 and, from two bytes on, 0x6745 shifted up 16.
  EXPECT_EQ(LoadLe32(field), 0x67452301u);
}

}  // namespace

}  // namespace quorvane::detail
