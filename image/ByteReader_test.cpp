// The byte reader where no reader's file takes it.
#include "ByteReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "DecodeForTest.h"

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

// A file read from its position holds a tail only after it: bytes before
// the position are no part of the input.
TEST(ByteReaderTest, ATailLiesAfterTheFilesPosition) {
  const Bytes file = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  FILE* stream = OpenBytes(file.data(), file.size());
  ASSERT_TRUE(stream);
  ASSERT_EQ(fseek(stream, 4, SEEK_SET), 0);
  ByteReader in(stream);
  ASSERT_EQ(NextByte(&in), 5);
  for (size_t n : {6, 7}) {
    unsigned char tail[7] = {};
    bool found = n == 7;
    EXPECT_TRUE(ReadTail(&in, tail, n, &found));
    EXPECT_EQ(found, n == 6) << n;
    if (found) {
      EXPECT_EQ(Bytes(tail, tail + n), Bytes(file.begin() + 4, file.end()));
    }
  }
  EXPECT_EQ(NextByte(&in), 6);
  fclose(stream);
}

#ifndef _WIN32
// A stream is held whole for its end only up to the limit: past it the end
// is not found, and every byte still reads in order, those held first.
TEST(ByteReaderTest, AStreamIsHeldForItsEndOnlyUpToTheLimit) {
  Bytes stream(300 << 10);
  for (size_t i = 0; i < stream.size(); ++i)
    stream[i] = static_cast<unsigned char>(i * 7 + i / 251);
  for (uint64_t limit : {uint64_t{100} << 10, uint64_t{1} << 20}) {
    std::thread writer;
    FILE* pipe = OpenPipe(stream, &writer);
    ASSERT_TRUE(pipe);
    ByteReader in(pipe);
    in.holdLimit = limit;
    ASSERT_EQ(NextByte(&in), stream[0]);
    unsigned char tail[26];
    bool found = false;
    EXPECT_TRUE(ReadTail(&in, tail, sizeof tail, &found));
    bool longer = limit < stream.size();
    EXPECT_EQ(found, !longer) << limit;
    if (found) {
      EXPECT_EQ(memcmp(tail, stream.data() + stream.size() - sizeof tail, sizeof tail), 0);
    }
    EXPECT_LE(in.capacity, std::max<size_t>(limit, size_t{ByteReader::kBufferBytes}));
    Bytes rest(stream.size());
    EXPECT_EQ(ReadBytes(&in, rest.data(), rest.size()), stream.size() - 1) << limit;
    EXPECT_TRUE(std::equal(stream.begin() + 1, stream.end(), rest.begin())) << limit;
    writer.join();
    fclose(pipe);
  }
}
#endif

}  // namespace

}  // namespace quorvane::detail
