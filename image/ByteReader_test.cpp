// The byte reader where no reader's file takes it.
#include "ByteReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace quorvane::detail {

namespace {

// A file that seeks to its end but holds less there, as those of Linux's
// sysfs do, which give their size as a page: the tail is not found, and the
// file reads on from where it was.
TEST(ByteReaderTest, ATailAFileDoesNotHoldIsNotFoundAndTheFileIsPutBack) {
  FILE* file = fopen("/sys/devices/system/cpu/online", "rb");
  if (!file) GTEST_SKIP() << "no sysfs";
  char text[64] = {};
  size_t length = fread(text, 1, sizeof text - 1, file);
  ASSERT_EQ(fseek(file, 0, SEEK_END), 0);
  long size = ftell(file);
  rewind(file);
  if (length < 2 || size < 769 + static_cast<long>(length)) GTEST_SKIP() << "no page-sized file";
  ByteReader in(file);
  ASSERT_EQ(NextByte(&in), static_cast<unsigned char>(text[0]));
  unsigned char tail[769];
  bool found = true;
  EXPECT_TRUE(ReadTail(&in, tail, sizeof tail, &found));
  EXPECT_FALSE(found);
  unsigned char rest[64] = {};
  EXPECT_EQ(ReadBytes(&in, rest, sizeof rest), length - 1);
  EXPECT_EQ(memcmp(rest, text + 1, length - 1), 0);
  fclose(file);
}

}  // namespace

}  // namespace quorvane::detail
