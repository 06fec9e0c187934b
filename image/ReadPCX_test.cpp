#include <string>
#include <vector>

#include "DecodeForTest.h"

namespace {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A version 5 header spanning (xMin, yMin) to (xMax, yMax), then `data`.
Bytes PcxFile(unsigned xMin, unsigned yMin, unsigned xMax, unsigned yMax, unsigned planes,
              int bytesPerLine, const Bytes& data) {
  Bytes file(128);
  file[0] = 10;
  file[1] = 5;
  file[2] = 1;  // run-length encoded
  file[3] = 8;  // bits per pixel per plane
  PutLe16(&file[4], xMin);
  PutLe16(&file[6], yMin);
  PutLe16(&file[8], xMax);
  PutLe16(&file[10], yMax);
  file[65] = static_cast<unsigned char>(planes);
  PutLe16(&file[66], static_cast<unsigned>(bytesPerLine) & 0xffff);
  return file + data;
}

Bytes With(Bytes file, size_t at, unsigned char value) {
  file[at] = value;
  return file;
}

// The marker and 256 entries each holding its index three times.
Bytes GreyRampBlock() {
  Bytes block = {12};
  for (int i = 0; i < 256; ++i) block.insert(block.end(), 3, static_cast<unsigned char>(i));
  return block;
}

Decoded DecodePcx(const Bytes& file) { return DecodeBytes(DecodePCX, file, "pic.pcx"); }

struct Outcome {
  int ok = 0;
  int width = 0;
  int height = 0;
  int components = 0;
  Bytes pixels = {};
  std::string printed = {};
};

struct PcxCase {
  const char* what;
  Bytes file;
  Outcome expected;
};

void ExpectDecodes(const PcxCase& c) {
  SCOPED_TRACE(c.what);
  const Outcome& want = c.expected;
  Decoded got = DecodePcx(c.file);
  EXPECT_EQ(got.printed, want.printed);
  ASSERT_EQ(got.ok, want.ok);
  if (!want.ok) return;
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.components, want.components);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST(ReadPcxTest, DecodesEdgeCases) {
  Bytes offRamp = With(GreyRampBlock(), 1 + 3 * 0x80 + 1, 0x81);  // green of entry 0x80
  const std::vector<PcxCase> cases = {
      {"run byte 0xC0 writes nothing",
       PcxFile(0, 0, 1, 0, 1, 2, {0x01, 0xC0, 0x55, 0x02}),
       {1, 2, 1, 1, {0x01, 0x02}}},
      {"0xBF is a literal, 0xC1 0xBF one copy of it",
       PcxFile(0, 0, 1, 0, 1, 2, {0xBF, 0xC1, 0xBF}),
       {1, 2, 1, 1, {0xBF, 0xBF}}},
      {"run cut at the end of the line, bottom row first",
       PcxFile(0, 0, 2, 1, 1, 3, {0x01, 0xC5, 0x07, 0x04, 0x05, 0x06}),
       {1, 3, 2, 1, {0x04, 0x05, 0x06, 0x01, 0x07, 0x07}}},
      {"grey ramp keeps one component",
       PcxFile(0, 0, 0, 0, 1, 1, Bytes{0x80} + GreyRampBlock()),
       {1, 1, 1, 1, {0x80}}},
      {"one byte off the ramp expands",
       PcxFile(0, 0, 0, 0, 1, 1, Bytes{0x80} + offRamp),
       {1, 1, 1, 3, {0x80, 0x81, 0x80}}},
      {"no marker keeps the indices",
       PcxFile(0, 0, 0, 0, 1, 1, Bytes{0x80} + With(offRamp, 0, 11)),
       {1, 1, 1, 1, {0x80}}},
      {"three planes interleave, padding dropped",
       PcxFile(0, 0, 1, 0, 3, 3, {0x10, 0x11, 0x99, 0x20, 0x21, 0x99, 0x30, 0x31, 0x99}),
       {1, 2, 1, 3, {0x10, 0x20, 0x30, 0x11, 0x21, 0x31}}},
      {"four planes",
       PcxFile(0, 0, 1, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
       {1, 2, 1, 4, {1, 3, 5, 7, 2, 4, 6, 8}}},
      {"two planes", PcxFile(0, 0, 1, 0, 2, 2, {1, 2, 3, 4}), {1, 2, 1, 2, {1, 3, 2, 4}}},
      {"xMin 10 to xMax 13 is 4 wide",
       PcxFile(10, 5, 13, 5, 1, 4, {1, 2, 3, 4}),
       {1, 4, 1, 1, {1, 2, 3, 4}}},
      {"bytesPerLine wider than the width",
       PcxFile(0, 0, 2, 1, 1, 4, {1, 2, 3, 9, 4, 5, 6, 9}),
       {1, 3, 2, 1, {4, 5, 6, 1, 2, 3}}},
      {"zero width", PcxFile(3, 0, 2, 0, 1, 0, {}), {1, 0, 1, 1}},
      {"zero height", PcxFile(0, 3, 0, 2, 3, 1, {}), {1, 1, 0, 3}},
      {"version 3",
       With(PcxFile(0, 0, 0, 0, 1, 1, {1}), 1, 3),
       {0, 0, 0, 0, {}, "[ERROR] Only version 5 of the pcx file format is supported....\n"}},
      {"first byte 11",
       With(PcxFile(0, 0, 0, 0, 1, 1, {1}), 0, 11),
       {0, 0, 0, 0, {}, "[ERROR] pic.pcx is not a pcx file!!\n"}},
      // The rest fail without a word.
      {"header cut short", Bytes(127, 11), {}},
      {"empty file", {}, {}},
      {"bytesPerLine below the width", PcxFile(0, 0, 3, 0, 1, 3, {1, 2, 3, 4}), {}},
      {"negative bytesPerLine", PcxFile(1, 0, 0, 0, 1, -1, {}), {}},
      {"xMax below xMin - 1", PcxFile(3, 0, 1, 0, 1, 1, {1}), {}},
      {"yMax below yMin - 1", PcxFile(0, 3, 0, 1, 1, 1, {1}), {}},
      {"no planes", PcxFile(0, 0, 0, 0, 0, 1, {1}), {}},
      {"over 2^31 - 1 bytes", PcxFile(0, 0, 32766, 65535, 3, 32767, {}), {}},
      {"over 2^31 - 1 bytes only once expanded",
       PcxFile(0, 0, 32766, 65535, 1, 32767, offRamp),
       {}},
  };
  // Bytes after the last scan line change nothing; with them the buffer
  // holds enough for the packets to be decoded eight bytes at a time. Files
  // stay short of a palette block.
  Bytes trailing;
  for (int i = 0; i < 8; ++i) trailing.insert(trailing.end(), {0xC3, 0x55});
  for (const PcxCase& c : cases) {
    ExpectDecodes(c);
    if (!c.expected.ok || c.file.size() + trailing.size() >= 769) continue;
    PcxCase padded = c;
    padded.file = c.file + trailing;
    ExpectDecodes(padded);
  }
}

// Literal scan bytes 1, 2, 3, ... so every byte the file holds is non-zero
// and can be found again in the picture.
TEST(ReadPcxTest, TruncatedFileKeepsWhatItHoldsAndZeroesTheRest) {
  for (unsigned planes : {1u, 3u}) {
    const unsigned width = 4, height = 3;
    Bytes data;
    for (unsigned i = 1; i <= planes * width * height; ++i) data.push_back(i);
    Bytes whole = PcxFile(0, 0, width - 1, height - 1, planes, width, data);
    Decoded full = DecodePcx(whole);
    ASSERT_EQ(full.ok, 1);
    for (size_t length = 128; length < whole.size(); ++length) {
      SCOPED_TRACE(testing::Message() << planes << " planes cut to " << length << " bytes");
      Decoded cut = DecodePcx(Bytes(whole.begin(), whole.begin() + length));
      ASSERT_EQ(cut.ok, 1);
      ASSERT_EQ(cut.components, static_cast<int>(planes));
      ASSERT_EQ(cut.pixels.size(), full.pixels.size());
      size_t held = 0;
      for (size_t i = 0; i < cut.pixels.size(); ++i) {
        if (cut.pixels[i] == 0) continue;
        EXPECT_EQ(cut.pixels[i], full.pixels[i]) << "at " << i;
        EXPECT_LE(cut.pixels[i], length - 128) << "at " << i;
        ++held;
      }
      EXPECT_EQ(held, length - 128);
    }
  }
}

TEST(ReadPcxTest, TruncatedRunsEndTheDecoding) {
  // 768 bytes of 0xC0 are both a palette of (0xC0, 0xC0, 0xC0) entries and
  // 384 runs of count 0, so the data ends one pixel into the second scan
  // line: the rest of it and the bottom row stay zero.
  Bytes runsOfZero = Bytes{12} + Bytes(768, 0xC0);
  const std::vector<PcxCase> cases = {
      {"run without its value byte",
       PcxFile(0, 0, 2, 1, 1, 3, {0xC3, 0x07, 0xC3}),
       {1, 3, 2, 1, {0, 0, 0, 7, 7, 7}}},
      {"a trailing count-0 run byte on a tall picture",
       PcxFile(0, 0, 0, 59999, 1, 1, {0xC0}),
       {1, 1, 60000, 1, Bytes(60000, 0)}},
      {"expanded picture keeps the rows it lacks zero",
       PcxFile(0, 0, 1, 2, 1, 2, Bytes{0x05, 0x06} + runsOfZero),
       {1, 2, 3, 3, Bytes(6, 0) + Bytes(3, 0xC0) + Bytes(3, 0) + Bytes(6, 0xC0)}},
  };
  for (const PcxCase& c : cases) ExpectDecodes(c);
}

}  // namespace
