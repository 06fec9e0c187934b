#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "DecodeForTest.h"
#include "ImageFiles.h"

namespace quorvane::detail {

namespace {

Bytes WithEntry(Bytes palette, int index, Bytes bgr) {
  std::copy(bgr.begin(), bgr.end(), palette.begin() + 4 * index);
  return palette;
}

// Stored 8-bit rows 5 pixels wide: 5 indices and 3 bytes of padding each.
const Bytes kIndexRows = {7, 1, 2, 3,   4, 0xEE, 0xEE, 0xEE,   // bottom row
                          0, 7, 7, 255, 9, 0xEE, 0xEE, 0xEE};  // top row

struct Case {
  const char* name;
  BmpFile bmp;
  Decoded expected;
};

// The reader has no fast path, and so no plain twin.
const NamedReader kDecoders[] = {{"ReadBMPFromMemory", ReadBMPFromMemory}};

std::vector<Case> Cases() {
  const Bytes ramp = GreyRamp(4);
  const Bytes shortPalette = {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0};  // two entries
  return {
      {"24 bits, 3 wide: 9 bytes a row and 3 of padding",
       {.width = 3,
        .height = 2,
        .rows = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,  // bgr bgr bgr, padding
                 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}},
       {1, 3, 2, 3, {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17}}},
      {"32 bits keep the fourth byte as alpha",
       {.bits = 32, .rows = {1, 2, 3, 4}},
       {1, 1, 1, 4, {3, 2, 1, 4}}},
      {"8 bits over the exact grey ramp: one component, 8-byte stored rows",
       {.width = 5, .height = 2, .bits = 8, .palette = ramp, .rows = kIndexRows},
       {1, 5, 2, 1, {7, 1, 2, 3, 4, 0, 7, 7, 255, 9}}},
      {"one palette byte off the ramp expands the whole picture",
       {.width = 5,
        .bits = 8,
        .palette = WithEntry(ramp, 7, {7, 7, 8}),
        .rows = {7, 1, 2, 3, 4, 0, 0, 0}},
       {1, 5, 1, 3, {8, 7, 7, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}}},
      {"an entry matching its index in two channels is not grey",
       {.bits = 8, .palette = WithEntry(ramp, 200, {200, 200, 0}), .rows = {200, 0, 0, 0}},
       {1, 1, 1, 3, {0, 200, 200}}},
      {"a 124-byte header with a two-entry palette; indices past it are black",
       {.infoSize = 124,
        .width = 3,
        .bits = 8,
        .coloursUsed = 2,
        .palette = shortPalette,
        .rows = {1, 0, 2, 0}},
       {1, 3, 1, 3, {0x40, 0x50, 0x60, 0x10, 0x20, 0x30, 0, 0, 0}}},
      {"a short palette of grey values is still a palette",
       {.width = 2,
        .bits = 8,
        .coloursUsed = 2,
        .palette = {0, 0, 0, 0, 1, 1, 1, 0},
        .rows = {1, 0, 0, 0}},
       {1, 2, 1, 3, {1, 1, 1, 0, 0, 0}}},
      {"more than 256 colours used reads 256",
       {.bits = 8, .coloursUsed = 1000, .palette = ramp, .rows = {42, 0, 0, 0}},
       {1, 1, 1, 1, {42}}},
      {"rows start at a pixel-data offset past the headers",
       {.gap = {0xAA, 0xBB}, .rows = {1, 2, 3, 0}},
       {1, 1, 1, 3, {3, 2, 1}}},
      {"an offset inside the palette is taken as right after it",
       {.dataOffset = 54,
        .bits = 8,
        .coloursUsed = 2,
        .palette = shortPalette,
        .rows = {1, 0, 0, 0}},
       {1, 1, 1, 3, {0x40, 0x50, 0x60}}},
      {"a negative height is a top-down file: bottom row still first",
       {.height = -2, .rows = {1, 2, 3, 0, 4, 5, 6, 0}},
       {1, 1, 2, 3, {6, 5, 4, 3, 2, 1}}},
      {"zero width", {.width = 0, .height = 3}, {1, 0, 3, 3, {}}},
      {"zero height", {.width = 3, .height = 0, .bits = 8, .palette = ramp}, {1, 3, 0, 1, {}}},
      {"run-length compression",
       {.bits = 8, .compression = 1},
       {0, -1, -1, -1, {}, "[ERROR] This bitmap loader does not support compressed files (yet)\n"}},
      {"bit fields",
       {.bits = 32, .compression = 3},
       {0, -1, -1, -1, {}, "[ERROR] This bitmap loader does not support compressed files (yet)\n"}},
      {"16 bits, with width and height written",
       {.width = 4, .height = 5, .bits = 16},
       {0, 4, 5, -1, {}, "[ERROR] bitmap loader does not support this bit depth\n"}},
      {"1 bit",
       {.width = 8, .bits = 1},
       {0, 8, 1, -1, {}, "[ERROR] bitmap loader does not support this bit depth\n"}},
      {"4 bits",
       {.width = 2, .bits = 4},
       {0, 2, 1, -1, {}, "[ERROR] bitmap loader does not support this bit depth\n"}},
      {"a negative width fails silently", {.width = -1}, {0, -1, -1, -1}},
      {"an info header below 40 bytes fails silently", {.infoSize = 12}, {0, -1, -1, -1}},
      {"over 2^31 - 1 bytes of picture fails silently",
       {.width = 0x7fffffff, .height = 2},
       {0, 0x7fffffff, 2, -1}},
      // Without rows the picture holds nothing, but its row must fit under
      // the limit all the same: callers count its bytes in a size_t.
      {"no rows and 2^31 - 2 bytes a row: an empty picture",
       {.width = 715827882, .height = 0, .bits = 8, .palette = Bytes(1024, 0)},
       {1, 715827882, 0, 3, {}}},
      {"no rows, 2^31 - 1 columns over the grey ramp: an empty picture",
       {.width = 0x7fffffff, .height = 0, .bits = 8, .palette = ramp},
       {1, 0x7fffffff, 0, 1, {}}},
      {"no rows, 2^31 - 1 columns through a palette: a row over the limit fails silently",
       {.width = 0x7fffffff, .height = 0, .bits = 8, .palette = Bytes(1024, 0)},
       {0, 0x7fffffff, 0, -1}},
      {"no rows, 2^30 columns of 32 bits: a row over the limit fails silently",
       {.width = 1 << 30, .height = 0, .bits = 32},
       {0, 1 << 30, 0, -1}},
      {"no columns and 2^31 - 1 rows top-down: an empty picture",
       {.width = 0, .height = -0x7fffffff, .bits = 32},
       {1, 0, 0x7fffffff, 4, {}}},
  };
}

TEST(ReadBMPTest, DecodesAndRefusesAsDocumented) {
  for (const Case& c : Cases()) {
    Bytes file = FileBytes(c.bmp);
    ExpectEachReaderGives(kDecoders, c.name, file, c.expected);
    // A refused file leaves the sizes the reader had read before it refused.
    if (c.expected.ok) continue;
    Decoded got = DecodeBytes(ReadBMPFromMemory, file);
    EXPECT_EQ(got.width, c.expected.width) << c.name;
    EXPECT_EQ(got.height, c.expected.height) << c.name;
  }
}

TEST(ReadBMPTest, SignatureOtherThanBMFailsSilently) {
  const std::array<Byte, 2> signatures[] = {{'B', 'A'}, {'M', 'B'}, {0, 0}};
  for (const std::array<Byte, 2>& signature : signatures) {
    Bytes file = FileBytes(BmpFile{.signature = signature, .rows = {1, 2, 3, 0}});
    ExpectEachReaderGives(
        kDecoders, "signature " + std::to_string(signature[0]) + " " + std::to_string(signature[1]),
        file, {});
  }
}

TEST(ReadBMPTest, CutShortFilesKeepWhatTheyHoldAndZeroTheRest) {
  struct Cut {
    const char* name;
    BmpFile bmp;
    size_t keep;  // bytes of the stored rows left in the file
    Bytes pixels;
  } cuts[] = {
      {"24 bits inside the second row's pixel: the whole pixel stays zero",
       {.height = 2, .rows = {1, 2, 3, 0, 4, 5, 6, 0}},
       6,
       {3, 2, 1, 0, 0, 0}},
      {"32 bits, unpadded, after one pixel and a half",
       {.width = 3, .bits = 32, .rows = {1, 2, 3, 4, 5, 6}},
       6,
       {3, 2, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"palette colours after the first row",
       {.height = 2,
        .bits = 8,
        .coloursUsed = 1,
        .palette = {9, 8, 7, 0},
        .rows = {0, 0, 0, 0, 0, 0, 0, 0}},
       4,
       {7, 8, 9, 0, 0, 0}},
      {"top-down, after its top row",
       {.height = -2, .rows = {1, 2, 3, 0, 4, 5, 6, 0}},
       4,
       {0, 0, 0, 3, 2, 1}},
  };
  for (const Cut& cut : cuts) {
    Bytes file = FileBytes(cut.bmp);
    file.resize(file.size() - cut.bmp.rows.size() + cut.keep);
    Decoded got = DecodeBytes(ReadBMPFromMemory, file);
    EXPECT_EQ(got.ok, 1) << cut.name;
    EXPECT_EQ(got.pixels, cut.pixels) << cut.name;
  }
  Bytes headerOnly = FileBytes(BmpFile{});
  for (size_t length = 0; length < 54; ++length)
    ExpectEachReaderGives(kDecoders, std::to_string(length) + " bytes",
                          Bytes(headerOnly.begin(), headerOnly.begin() + length), {});
}

// Two rows of two 32-bit pixels, the first stored first when `height` is 2.
BmpFile Square2x2(const Bytes& rows, int32_t height) {
  return {.width = 2, .height = height, .bits = 32, .rows = rows};
}

const Bytes kNoAlpha = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 1, 1, 0};
const Bytes kLastAlphaOne = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 1, 1, 1};
// kNoAlpha's stored rows decoded, opaque.
const Bytes kNoAlphaOut = {3, 2, 1, 255, 6, 5, 4, 255};
const Bytes kNoAlphaTopOut = {9, 8, 7, 255, 1, 1, 1, 255};

// Most writers of 32-bit files leave every fourth byte 0, for no alpha:
// such a picture is opaque, from the path and from memory. Any other
// fourth byte keeps them all, and what a file cut short lacks stays zero.
TEST(ReadBMPTest, ThirtyTwoBitsWithoutAlphaAreOpaque) {
  const struct {
    const char* name;
    BmpFile bmp;
    size_t cutBytes;  // of the stored rows, taken off the end of the file
    Bytes pixels;
  } cases[] = {
      {"every fourth byte 0", Square2x2(kNoAlpha, 2), 0, Join(kNoAlphaOut, kNoAlphaTopOut)},
      {"top-down, every fourth byte 0", Square2x2(kNoAlpha, -2), 0,
       Join(kNoAlphaTopOut, kNoAlphaOut)},
      {"one fourth byte 1 keeps them all",
       Square2x2(kLastAlphaOne, 2),
       0,
       {3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 1, 1, 1, 1}},
      {"cut short: the pixels held are opaque, the rest zero",
       Square2x2(kLastAlphaOne, 2),
       4,
       {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 0, 0, 0, 0}},
      {"top-down, cut short inside its second row",
       {.width = 2, .height = -3, .bits = 32, .rows = Join(Repeat({1, 2, 3, 0}, 3), Bytes(12, 1))},
       10,
       Join(Bytes(8, 0), Bytes{3, 2, 1, 255, 0, 0, 0, 0}, Repeat({3, 2, 1, 255}, 2))},
      {"cut short before any pixel", {.width = 2, .bits = 32, .rows = Bytes(8, 0)}, 8, Bytes(8, 0)},
  };
  for (const auto& c : cases) {
    Bytes file = FileBytes(c.bmp);
    file.resize(file.size() - c.cutBytes);
    std::string path = testing::TempDir() + "read-bmp-alpha.bmp";
    ASSERT_TRUE(WriteBytes(path, file));
    Decoded fromPath =
        CaptureDecoded([&](unsigned char** pixels, int* width, int* height, int* components) {
          return ReadBMP(path.c_str(), pixels, width, height, components);
        });
    remove(path.c_str());
    Decoded want = {1, c.bmp.width, c.bmp.height < 0 ? -c.bmp.height : c.bmp.height, 4, c.pixels};
    SCOPED_TRACE(c.name);
    ExpectResult(fromPath, want);
    ExpectResult(DecodeBytes(ReadBMPFromMemory, file), want);
  }
}

}  // namespace

}  // namespace quorvane::detail
