/*
 * Checks BMP decoding from two sides: the classic readers ReadBMP and ReadBMPFromMemory, and the
 * options API ReadImage along with DecodeBmpCore. Tables describe small bitmaps by their fields,
 * FileBytes turns them into file bytes, a reader decodes those, and the outcome is compared with
 * pixels worked out by hand. Classic outcomes travel in a Decoded and options outcomes in an
 * OptionsRead, which copies the pixels out so that the reader's buffer can be freed at once. The
 * files of VariantCases serve two tests: the options API must decode them, while the classic API,
 * or the options API held to the classic variants, must refuse them. Expected pixels are written
 * red first and, unless a test asks otherwise, bottom row first, whereas stored 24-bit pixels and
 * palette entries are blue first.
 */
#include <quorvane/ImageDecode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "ByteReader.h"
#include "DecodeForTest.h"
#include "Decoding.h"
#include "Formats.h"
#include "ImageFiles.h"
#include "SampleImages.h"

namespace quorvane::detail {

namespace {

// The palette comes in by value, so the caller's ramp stays intact for the other cases. Entries
// are 4 bytes apart: index 7 overwrites bytes 28 to 30 and leaves byte 31, the entry's unused
// fourth byte, as it was. The entry must lie inside the palette, since the copy does not grow it.
Bytes WithEntry(Bytes palette, int index, Bytes bgr) {
  std::copy(bgr.begin(), bgr.end(), palette.begin() + 4 * index);
  return palette;
}

// Stored 8-bit rows 5 pixels wide: 5 indices and 3 bytes of padding each.
const Bytes kIndexRows = {7, 1, 2, 3,   4, 0xEE, 0xEE, 0xEE,   // bottom row
                          0, 7, 7, 255, 9, 0xEE, 0xEE, 0xEE};  // top row

// One file and what the classic reader must make of it. Fields left out of `bmp` keep BmpFile's
// defaults, which amount to a single 24-bit pixel after a 40-byte info header.
struct Case {
  const char* name;
  BmpFile bmp;
  // In order: the ok flag, width, height, components, pixels and the printed text. A refused case
  // has -1 for a value the reader had not handed out when it gave up.
  Decoded expected;
};

// The reader has no fast path, and so no plain twin.
const NamedReader kDecoders[] = {{"ReadBMPFromMemory", ReadBMPFromMemory}};

// Stored rows are padded to a multiple of 4 bytes, so 3 pixels of 24 bits take 9 bytes and 3 of
// padding, and the padding must not reach the pixels. Output starts with the bottom row whatever
// the file's order: with height -2 the stored rows 1 2 3 and 4 5 6 are top and bottom, so the
// result is 6 5 4, then 3 2 1.
std::vector<Case> Cases() {
  // When entry i is i, i, i for the whole 256-entry palette, the index already is the grey value
  // and the picture comes out with one component. One differing byte is enough to lose that: with
  // entry 7 set to blue 7, green 7, red 8, index 7 becomes 8 7 7 and index 1 becomes 1 1 1, three
  // components throughout.
  const Bytes ramp = GreyRamp(4);
  // Index 0 decodes to 0x10 0x20 0x30 and index 1 to 0x40 0x50 0x60, the stored bytes reversed.
  // With two entries, index 2 has no colour and gives 0 0 0. In the case with dataOffset 54 the
  // offset points at the palette's first byte, so the pixels are read 8 bytes later, at 62.
  const Bytes shortPalette = {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0};  // two entries
  // The size limit is 2^31 - 1 bytes, and it holds for one row even when there are no rows.
  // 715827882 columns of 3 components make 2147483646 bytes, just under it; 2^31 - 1 columns fit
  // as grey with one component but not as colour with three; 2^30 columns of 4 components make
  // 2^32 and are refused. The palette of 1024 zero bytes is there because it is not the grey ramp,
  // which forces three components.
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

// Runs the table through the shared check first, then looks at refused files once more, because
// how far the reader got before refusing is part of what callers can see.
TEST(ReadBMPTest, DecodesAndRefusesAsDocumented) {
  for (const Case& c : Cases()) {
    Bytes file = FileBytes(c.bmp);
    ExpectEachReaderGives(kDecoders, c.name, file, c.expected);
    // A refused file leaves the sizes the reader had read before it refused.
    if (c.expected.ok) continue;
    // For example, the 16-bit case has ok 0 and yet must give width 4 and height 5, while the
    // compressed cases must leave both at -1. The order of checks inside the reader is therefore
    // fixed by these two comparisons.
    Decoded got = DecodeBytes(ReadBMPFromMemory, file);
    EXPECT_EQ(got.width, c.expected.width) << c.name;
    EXPECT_EQ(got.height, c.expected.height) << c.name;
  }
}

// A row of valid pixels follows the signature, so that the signature is the one thing wrong with
// these files.
TEST(ReadBMPTest, SignatureOtherThanBMFailsSilently) {
  // The first pair has the right first byte and the second has the letter B in the wrong place, so
  // a check of one byte, or one that ignores order, would not pass.
  const std::array<Byte, 2> signatures[] = {{'B', 'A'}, {'M', 'B'}, {0, 0}};
  for (const std::array<Byte, 2>& signature : signatures) {
    Bytes file = FileBytes(BmpFile{.signature = signature, .rows = {1, 2, 3, 0}});
    ExpectEachReaderGives(
        kDecoders, "signature " + std::to_string(signature[0]) + " " + std::to_string(signature[1]),
        file, {});
  }
}

// Reading a truncated picture still succeeds in the classic API: ok is 1 and the pixels have their
// full size, with zeros where the file ran out. A file that ends before its 54 header bytes are
// complete is refused instead, which the loop at the end covers.
TEST(ReadBMPTest, CutShortFilesKeepWhatTheyHoldAndZeroTheRest) {
  struct Cut {
    const char* name;
    BmpFile bmp;
    // Counted from the start of the stored rows. In the first case 6 bytes are the first row of 4
    // and two bytes of the next pixel's three, and that partial pixel is dropped whole.
    size_t keep;  // bytes of the stored rows left in the file
    // Missing pixels are zero bytes, not index 0 looked up in the palette: the palette case would
    // otherwise end in 7 8 9 and not in 0 0 0. In the top-down case the surviving row is the top
    // one, so the zeros come first.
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
    // Works because the stored rows are the last thing in the file: taking off their full length
    // leaves headers and palette, and `keep` bytes are then added back. `keep` must not exceed the
    // number of stored bytes, or resize would append zeros that look like real data.
    file.resize(file.size() - cut.bmp.rows.size() + cut.keep);
    Decoded got = DecodeBytes(ReadBMPFromMemory, file);
    EXPECT_EQ(got.ok, 1) << cut.name;
    EXPECT_EQ(got.pixels, cut.pixels) << cut.name;
  }
  // With the default 40-byte info header, 14 bytes of file header and 40 of info header make 54.
  // The loop covers the lengths 0 to 53, so the empty file is included and a complete header
  // without pixels is not.
  Bytes headerOnly = FileBytes(BmpFile{});
  for (size_t length = 0; length < 54; ++length)
    ExpectEachReaderGives(kDecoders, std::to_string(length) + " bytes",
                          Bytes(headerOnly.begin(), headerOnly.begin() + length), {});
}

// Two rows of two 32-bit pixels, the first stored first when `height` is 2.
BmpFile Square2x2(const Bytes& rows, int32_t height) {
  return {.width = 2, .height = height, .bits = 32, .rows = rows};
}

// Four pixels of blue, green, red and a fourth byte, 8 bytes a row, so the rows need no padding.
const Bytes kNoAlpha = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 1, 1, 0};
// Differs from kNoAlpha in the very last byte. That one byte decides whether the whole picture
// keeps its alpha, and cutting 4 bytes off the file removes it, which turns the remaining pixels
// opaque.
const Bytes kLastAlphaOne = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 1, 1, 1};
// kNoAlpha's stored rows decoded, opaque.
const Bytes kNoAlphaOut = {3, 2, 1, 255, 6, 5, 4, 255};
// The second stored row decoded. Joining it after kNoAlphaOut gives the bottom-up picture, joining
// it before gives the top-down one.
const Bytes kNoAlphaTopOut = {9, 8, 7, 255, 1, 1, 1, 255};

// Most writers of 32-bit files leave every fourth byte 0, for no alpha:
// such a picture is opaque, from the path and from memory. Any other
// fourth byte keeps them all, and what a file cut short lacks stays zero.
TEST(ReadBMPTest, ThirtyTwoBitsWithoutAlphaAreOpaque) {
  // The opaque-or-not choice rests on the whole pixels present. In the top-down cut, 24 stored
  // bytes less 10 leave 14: three whole pixels with fourth byte 0 and two stray bytes of value 1.
  // The stray bytes belong to an incomplete pixel and must not count as alpha, so the three pixels
  // become opaque. The bottom row is missing entirely and comes first in the output as 8 zeros,
  // not as opaque black.
  const struct {
    const char* name;
    BmpFile bmp;
    // 0 keeps the file whole. At most the length of the stored rows, since a larger cut would eat
    // into the header.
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
    // A fatal check: without the file on disk the comparison of the path reader would say nothing
    // about decoding.
    ASSERT_TRUE(WriteBytes(path, file));
    Decoded fromPath =
        CaptureDecoded([&](unsigned char** pixels, int* width, int* height, int* components) {
          return ReadBMP(path.c_str(), pixels, width, height, components);
        });
    // The temporary file goes before the results are compared, so a failing comparison does not
    // leave it behind for the next case, which uses the same path.
    remove(path.c_str());
    // A negative height tells the row order in the file; the reader hands out its absolute value,
    // so -3 is expected as 3.
    Decoded want = {1, c.bmp.width, c.bmp.height < 0 ? -c.bmp.height : c.bmp.height, 4, c.pixels};
    SCOPED_TRACE(c.name);
    ExpectResult(fromPath, want);
    ExpectResult(DecodeBytes(ReadBMPFromMemory, file), want);
  }
}

// What the options API makes of a file, every variant.
struct OptionsRead {
  // The defaults describe a successful read without alpha or palette, so the tables below name
  // just the fields that differ.
  ImageStatus status = ImageStatus::kLoaded;
  int width = 0;
  int height = 0;
  int components = 0;
  Bytes pixels;
  // Start of the reason, after the name, on failure; the facts' variant on
  // success.
  std::string words;
  // Stays at kNone for a picture with three components; the expected cases with a fourth component
  // set it to kStraight.
  AlphaVerdict alpha = AlphaVerdict::kNone;
  // The number of entries really read, which can be below what the bit depth allows: an OS/2 file
  // with 36 bytes between header and pixels gives 12.
  int paletteEntries = 0;
};

// Reads through the public options API and copies the result, so the returned value stays usable
// after the buffer is gone. The rows come bottom first unless asked otherwise, the order of the
// expected pixels.
OptionsRead ReadWithOptions(const Bytes& file, RowOrder rows = RowOrder::kBottomFirst) {
  ImageOptions options;
  options.rows = rows;
  // The source name "x.bmp" is visible in the results: failure messages start with it, and the
  // refusal table spells it out.
  ImageResult result = ReadImage(ImageSource::Memory(file.data(), file.size(), "x.bmp"), options);
  // On failure `words` takes the complete message, name included; on success it takes the variant
  // text, such as "BMP V3 header, RLE8, 16-colour palette".
  OptionsRead got = {.status = result.status,
                     .width = result.width,
                     .height = result.height,
                     .components = result.components,
                     .pixels = {},
                     .words = result.Loaded() ? result.facts.variant : result.message,
                     .alpha = result.facts.alpha,
                     .paletteEntries = result.facts.paletteEntries};
  // A refused file hands out no buffer, and `pixels` then stays empty, which the refusal test
  // relies on.
  if (result.pixels) got.pixels.assign(result.pixels, result.pixels + result.bytes);
  // The caller owns the buffer. free accepts null, so the failure path needs no branch of its own.
  free(result.pixels);
  return got;
}

// The core decode with every variant, plain or not: the pixels, bottom
// row first, or empty when it hands none out.
Bytes CoreDecode(const Bytes& file, bool plain) {
  // Bypasses ReadImage so that a test can choose between the two implementations, which must agree
  // byte for byte. The status is dropped: a failure shows up as an empty result that does not
  // match the expected pixels.
  ImageResult result = DecodeWithCore(DecodeBmpCore, file, plain);
  Bytes pixels = result.pixels ? Bytes(result.pixels, result.pixels + result.bytes) : Bytes{};
  free(result.pixels);
  return pixels;
}

// The rows of a picture of `rowBytes` a row in the other order.
Bytes OtherRowOrder(const Bytes& pixels, size_t rowBytes) {
  // Copies whole rows starting from the last. With 3 bytes a row, 1 2 3 4 5 6 becomes 4 5 6 1 2 3.
  Bytes reversed;
  // `end` is unsigned, so the test against rowBytes also keeps the subtraction from wrapping below
  // zero. The second condition is needed for a row of 0 bytes, where `end` would never shrink and
  // the loop would not finish.
  for (size_t end = pixels.size(); end >= rowBytes && rowBytes > 0; end -= rowBytes)
    reversed.insert(reversed.end(), pixels.begin() + (end - rowBytes), pixels.begin() + end);
  return reversed;
}

// Stored order is blue, green, red and an unused byte: entry 3 is 3, 48, 200, 0. Blue and green
// differ from entry to entry, so a wrong index changes the pixel, and the fixed red of 200 exposes
// swapped channels. Entry 0 is not black, which lets the tests tell an untouched pixel from one
// drawn with index 0.
Bytes Palette16() {
  Bytes palette;
  for (unsigned i = 0; i < 16; ++i) palette.insert(palette.end(), {Byte(i), Byte(16 * i), 200, 0});
  return palette;
}

// Palette16's colour `i`, red first.
Bytes Colour(unsigned i) { return {200, Byte(16 * i), Byte(i)}; }

// Expands a list of indices to their pixels in order: Colours(5, 5) is 200 80 5 200 80 5.
template <typename... Indices>
Bytes Colours(Indices... indices) {
  return Join(Colour(indices)...);
}

// White for each '1', black for each '0'.
Bytes OneBitPixels(const std::string& bits) {
  // Three equal bytes per character, so the string "10" gives 255 255 255 0 0 0.
  Bytes pixels;
  for (char bit : bits) pixels.insert(pixels.end(), 3, bit == '1' ? 255 : 0);
  return pixels;
}

// Holds finished file bytes and not a BmpFile, because the table mixes two builders, BmpFile and
// Os2BmpFile.
struct VariantCase {
  const char* name;
  Bytes file;
  OptionsRead want;
};

// Indices narrower than a byte are packed from the high bits down. 0xA5 0x40 at 1 bit reads
// 10100101 01, and the six bits left over are ignored. 0x1B 0x80 at 2 bits reads 0 1 2 3 and then
// 2. 0x2F 0x10 at 4 bits reads 2, 15, 1, and with a palette of 3 the 15 turns black. The 2-bit
// case supplies 16 entries but must report 4, as many as 2 bits can address.
std::vector<VariantCase> VariantCases() {
  // 16-bit pixels are little-endian, and a channel value v scales to v x 255 / largest, rounded
  // down. Bytes 0x21 0x7C are 0x7C21: red 31, green 1, blue 1, giving 255 8 8. Under 5-6-5, 0x43
  // 0x18 is 0x1843: red 3, green 2, blue 3, giving 24 8 24. In 10-10-10-2, 0x7ff00401 has an alpha
  // of 1 out of 3, hence 85, while green and blue of 1 out of 1023 round down to 0.
  const Bytes twoColours = {0, 0, 0, 0, 255, 255, 255, 0};
  // The colour of pixels that no code or palette entry reaches. In the run-length cases it differs
  // from Colour(0), which is 200 0 0, so a decoder that filled gaps with index 0 would be caught.
  const Bytes black = {0, 0, 0};
  // The first run-length case walks the codes on a 4-wide picture. 2,5 draws two pixels in row 0;
  // 0,2,1,1 moves one right and one up, to column 3 of row 1; 1,4 draws there; 0,0 starts row 2;
  // 0,3 copies 7 8 9 and skips a padding byte, since literal stretches take an even number of
  // bytes; 0,1 ends. The gaps are two pixels in row 0, three in row 1 and the last of row 2.
  const Bytes palette16 = Palette16();
  // Masks sit in the `palette` field when they follow a 40-byte header and in `masks` when the
  // info header is long enough to hold them. The OS/2 1.x entries are 3 bytes, and the distance
  // from header to pixels bounds their number: 36 bytes make 12 entries, 2 bytes make none. Runs
  // and literal stretches stop at the row's end, yet the bytes of a stretch are still consumed:
  // after 0,3,1,2,3 and padding in a 2-wide picture, the next code read is 0,0.
  return {
      {"1 bit, 10 wide: two bytes and two of padding a row",
       FileBytes(BmpFile{
           .width = 10, .bits = 1, .palette = twoColours, .rows = {0xA5, 0x40, 0xEE, 0xEE}}),
       {.width = 10,
        .height = 1,
        .components = 3,
        .pixels = OneBitPixels("1010010101"),
        .words = "BMP V3 header, 1 bits, 2-colour palette",
        .paletteEntries = 2}},
      {"2 bits",
       FileBytes(
           BmpFile{.width = 5, .bits = 2, .palette = Palette16(), .rows = {0x1B, 0x80, 0, 0}}),
       {.width = 5,
        .height = 1,
        .components = 3,
        .pixels = Colours(0, 1, 2, 3, 2),
        .words = "BMP V3 header, 2 bits, 4-colour palette",
        .paletteEntries = 4}},
      {"4 bits, a palette of 3: indices past it are black",
       FileBytes(BmpFile{.width = 3,
                         .bits = 4,
                         .coloursUsed = 3,
                         .palette = Bytes(palette16.begin(), palette16.begin() + 12),
                         .rows = {0x2F, 0x10, 0, 0}}),
       {.width = 3,
        .height = 1,
        .components = 3,
        .pixels = Join(Colour(2), black, Colour(1)),
        .words = "BMP V3 header, 4 bits, 3-colour palette",
        .paletteEntries = 3}},
      {"4 bits, top-down",
       FileBytes(BmpFile{.width = 1,
                         .height = -2,
                         .bits = 4,
                         .palette = Palette16(),
                         .rows = {0x10, 0, 0, 0, 0x20, 0, 0, 0}}),
       {.width = 1,
        .height = 2,
        .components = 3,
        .pixels = Colours(2, 1),
        .words = "BMP V3 header, 4 bits, 16-colour palette",
        .paletteEntries = 16}},
      {"16 bits without bit fields are 5-5-5, the top bit unused",
       FileBytes(BmpFile{.width = 2, .bits = 16, .rows = {0x1F, 0x80, 0x21, 0x7C}}),
       {.width = 2,
        .height = 1,
        .components = 3,
        .pixels = {0, 0, 255, 255, 8, 8},
        .words = "BMP V3 header, 16-bit pixels 5-5-5"}},
      {"16-bit bit fields 5-6-5 after a V3 header, v x 255 / largest rounded down",
       FileBytes(BmpFile{.width = 2,
                         .bits = 16,
                         .compression = 3,
                         .palette = LeWords({0xf800, 0x7e0, 0x1f}),
                         .rows = {0x43, 0x18, 0xE0, 0x07}}),
       {.width = 2,
        .height = 1,
        .components = 3,
        .pixels = {24, 8, 24, 0, 255, 0},
        .words = "BMP V3 header, 16-bit bit fields 5-6-5"}},
      {"16-bit bit fields 4-4-4-4 in a V5 header: alpha",
       FileBytes(BmpFile{.infoSize = 124,
                         .bits = 16,
                         .compression = 3,
                         .masks = {0xf00, 0xf0, 0xf, 0xf000},
                         .rows = {0x21, 0x3F, 0, 0}}),
       {.width = 1,
        .height = 1,
        .components = 4,
        .pixels = {255, 34, 17, 51},
        .words = "BMP V5 header, 16-bit bit fields 4-4-4-4",
        .alpha = AlphaVerdict::kStraight}},
      {"a V3 header with compression 3 ignores alpha; 52 bytes hold the colour masks",
       FileBytes(BmpFile{.infoSize = 52,
                         .bits = 32,
                         .compression = 3,
                         .masks = {0xff, 0xff00, 0xff0000, 0},
                         .rows = {1, 2, 3, 4}}),
       {.width = 1,
        .height = 1,
        .components = 3,
        .pixels = {1, 2, 3},
        .words = "BMP V3 header with RGB masks, 32-bit bit fields 8-8-8"}},
      {"compression 6 after a V3 header: 16 bytes of masks, 10-10-10-2",
       FileBytes(BmpFile{.bits = 32,
                         .compression = 6,
                         .palette = LeWords({0x3ff00000, 0xffc00, 0x3ff, 0xc0000000}),
                         .rows = LeWords({0x7ff00401})}),
       {.width = 1,
        .height = 1,
        .components = 4,
        .pixels = {255, 0, 0, 85},
        .words = "BMP V3 header, 32-bit bit fields 10-10-10-2",
        .alpha = AlphaVerdict::kStraight}},
      {"all-zero alpha in bit fields stays as stored",
       FileBytes(BmpFile{.infoSize = 56,
                         .bits = 32,
                         .compression = 3,
                         .masks = {0xff0000, 0xff00, 0xff, 0xff000000},
                         .rows = {1, 2, 3, 0}}),
       {.width = 1,
        .height = 1,
        .components = 4,
        .pixels = {3, 2, 1, 0},
        .words = "BMP V3 header with RGBA masks, 32-bit bit fields 8-8-8-8",
        .alpha = AlphaVerdict::kStraight}},
      {"the standard masks, blue green red alpha bytes, top-down",
       FileBytes(BmpFile{.infoSize = 124,
                         .width = 3,
                         .height = -2,
                         .bits = 32,
                         .compression = 3,
                         .masks = {0xff0000, 0xff00, 0xff, 0xff000000},
                         .rows = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}}),
       {.width = 3,
        .height = 2,
        .components = 4,
        .pixels = {15, 14, 13, 16, 19, 18, 17, 20, 23, 22, 21, 24,
                   3,  2,  1,  4,  7,  6,  5,  8,  11, 10, 9,  12},
        .words = "BMP V5 header, 32-bit bit fields 8-8-8-8",
        .alpha = AlphaVerdict::kStraight}},
      {"the standard colour masks without alpha: the fourth bytes are padding",
       FileBytes(BmpFile{.width = 3,
                         .bits = 32,
                         .compression = 3,
                         .palette = LeWords({0xff0000, 0xff00, 0xff}),
                         .rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
       {.width = 3,
        .height = 1,
        .components = 3,
        .pixels = {3, 2, 1, 7, 6, 5, 11, 10, 9},
        .words = "BMP V3 header, 32-bit bit fields 8-8-8"}},
      {"OS/2 1.x: 16-bit sizes, 3-byte palette entries, all 256 of them",
       FileBytes(Os2BmpFile{.width = 2,
                            .bits = 8,
                            .palette = Join(Bytes{3, 2, 1, 6, 5, 4}, Bytes(254 * 3, 0)),
                            .rows = {1, 0, 0, 0}}),
       {.width = 2,
        .height = 1,
        .components = 3,
        .pixels = {4, 5, 6, 1, 2, 3},
        .words = "OS/2 1.x BMP, 8 bits, 256-colour palette",
        .paletteEntries = 256}},
      // As bmpsuite's pal8os2sp.bmp; Pillow and ImageMagick read the same.
      {"OS/2 1.x with 12 palette entries before its pixels: the palette ends where they start",
       FileBytes(Os2BmpFile{
           .width = 4,
           .height = 2,
           .bits = 8,
           .palette = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                       19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36},
           .rows = {0, 1, 2, 3, 8, 9, 10, 11}}),
       {.width = 4,
        .height = 2,
        .components = 3,
        .pixels = {3,  2,  1,  6,  5,  4,  9,  8,  7,  12, 11, 10,
                   27, 26, 25, 30, 29, 28, 33, 32, 31, 36, 35, 34},
        .words = "OS/2 1.x BMP, 8 bits, 12-colour palette",
        .paletteEntries = 12}},
      {"OS/2 1.x whose pixels start 2 bytes after its header: no palette entry, black",
       FileBytes(Os2BmpFile{.width = 2, .bits = 8, .palette = {9, 9}, .rows = {0, 1, 0, 0}}),
       {.width = 2,
        .height = 1,
        .components = 3,
        .pixels = Bytes(6, 0),
        .words = "OS/2 1.x BMP, 8 bits",
        .paletteEntries = 0}},
      {"OS/2 1.x, 24 bits",
       FileBytes(Os2BmpFile{.rows = {1, 2, 3, 0}}),
       {.width = 1,
        .height = 1,
        .components = 3,
        .pixels = {3, 2, 1},
        .words = "OS/2 1.x BMP, 24 bits"}},
      {"OS/2 2.x of 16 bytes: what it lacks reads 0",
       FileBytes(BmpFile{.infoSize = 16, .width = 2, .rows = {1, 2, 3, 4, 5, 6, 0, 0}}),
       {.width = 2,
        .height = 1,
        .components = 3,
        .pixels = {3, 2, 1, 6, 5, 4},
        .words = "OS/2 2.x BMP, 24 bits"}},
      {"OS/2 2.x of 64 bytes, 4 bits",
       FileBytes(
           BmpFile{.infoSize = 64, .bits = 4, .palette = Palette16(), .rows = {0xF0, 0, 0, 0}}),
       {.width = 1,
        .height = 1,
        .components = 3,
        .pixels = Colour(15),
        .words = "OS/2 2.x BMP, 4 bits, 16-colour palette",
        .paletteEntries = 16}},
      {"RLE8: a run, a literal stretch with padding, end of line, delta, end of picture",
       FileBytes(BmpFile{.width = 4,
                         .height = 3,
                         .bits = 8,
                         .compression = 1,
                         .coloursUsed = 16,
                         .palette = Palette16(),
                         .rows = {2, 5, 0, 2, 1, 1, 1, 4, 0, 0, 0, 3, 7, 8, 9, 0, 0, 1}}),
       {.width = 4,
        .height = 3,
        .components = 3,
        .pixels = Join(Colours(5, 5), black, black, black, black, black, Colour(4),
                       Colours(7, 8, 9), black),
        .words = "BMP V3 header, RLE8, 16-colour palette",
        .paletteEntries = 16}},
      {"RLE8 over the grey ramp: one component; a run past its row stops there",
       FileBytes(BmpFile{.width = 3,
                         .height = 2,
                         .bits = 8,
                         .compression = 1,
                         .palette = GreyRamp(4),
                         .rows = {9, 40, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0}}),
       {.width = 3,
        .height = 2,
        .components = 1,
        .pixels = {40, 40, 40, 1, 2, 3},
        .words = "BMP V3 header, RLE8, 256-colour palette",
        .paletteEntries = 256}},
      {"RLE4: runs alternate their two indices; an odd literal stretch",
       FileBytes(BmpFile{.width = 5,
                         .height = 2,
                         .bits = 4,
                         .compression = 2,
                         .palette = Palette16(),
                         .rows = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}}),
       {.width = 5,
        .height = 2,
        .components = 3,
        .pixels = Join(Colours(1, 2, 1, 2, 1), Colours(3, 4, 5), black, black),
        .words = "BMP V3 header, RLE4, 16-colour palette",
        .paletteEntries = 16}},
      {"RLE: a delta past the last row ends the picture; rows full end it too",
       FileBytes(BmpFile{.width = 1,
                         .height = 2,
                         .bits = 8,
                         .compression = 1,
                         .coloursUsed = 16,
                         .palette = Palette16(),
                         .rows = {1, 3, 0, 2, 0, 9, 1, 6}}),
       {.width = 1,
        .height = 2,
        .components = 3,
        .pixels = Join(Colour(3), black),
        .words = "BMP V3 header, RLE8, 16-colour palette",
        .paletteEntries = 16}},
      {"RLE: a literal stretch past its row stops there, the next code read after its padding",
       FileBytes(BmpFile{.width = 2,
                         .height = 2,
                         .bits = 8,
                         .compression = 1,
                         .coloursUsed = 16,
                         .palette = Palette16(),
                         .rows = {0, 3, 1, 2, 3, 0, 0, 0, 2, 4, 0, 1}}),
       {.width = 2,
        .height = 2,
        .components = 3,
        .pixels = Colours(1, 2, 4, 4),
        .words = "BMP V3 header, RLE8, 16-colour palette",
        .paletteEntries = 16}},
  };
}

// Sends one file down several paths: the options API in both row orders, the core in both
// implementations, and the classic reader, which must refuse it.
TEST(ReadBMPTest, OptionsApiDecodesEveryVariant) {
  for (const VariantCase& c : VariantCases()) {
    SCOPED_TRACE(c.name);
    OptionsRead got = ReadWithOptions(c.file);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.components, c.want.components);
    EXPECT_EQ(got.pixels, c.want.pixels);
    EXPECT_EQ(got.words, c.want.words);
    EXPECT_EQ(got.alpha, c.want.alpha);
    EXPECT_EQ(got.paletteEntries, c.want.paletteEntries);
    // The same rows top first, and the same pixels from the plain twin.
    OptionsRead topFirst = ReadWithOptions(c.file, RowOrder::kTopFirst);
    // The expected top-first pixels are derived from the bottom-first result, so a decoding
    // mistake shows in the comparison above and a row-order mistake shows here.
    EXPECT_EQ(topFirst.pixels, OtherRowOrder(got.pixels, got.width * got.components));
    EXPECT_EQ(CoreDecode(c.file, true), got.pixels);
    EXPECT_EQ(CoreDecode(c.file, false), got.pixels);
    // The classic API refuses them all.
    EXPECT_EQ(DecodeBytes(ReadBMPFromMemory, c.file).ok, 0);
  }
}

// Every channel width from 1 to 16 bits at every place in a 32-bit pixel
// scales as v x 255 / (2^n - 1) rounded down, by the tables and by the
// plain twin.
TEST(ReadBMPTest, BitFieldChannelsScaleExactlyAtEveryWidthAndPlace) {
  // Up to 16 bits, so that the widest channel has 65535 as its largest value.
  for (unsigned width = 1; width <= 16; ++width) {
    // A step of 5 moves the channel across byte boundaries, and the bound keeps its top bit inside
    // the 32-bit pixel.
    for (unsigned shift = 0; shift + width <= 32; shift += 5) {
      uint32_t largest = (1u << width) - 1;
      uint32_t mask = largest << shift;
      Bytes rows;
      Bytes want;
      // Six sample values: both ends, their neighbours and two in between. At width 1 they shrink
      // to 0 1 0 0 0 1, repeated but still in range.
      for (uint32_t v : {0u, 1u, largest / 3, largest / 2, largest - 1, largest}) {
        Bytes word = LeWords({v << shift});
        rows.insert(rows.end(), word.begin(), word.end());
        // The reference formula in plain integer arithmetic. At width 5 the value 31 / 3 = 10
        // gives 2550 / 31 = 82.
        Byte scaled = static_cast<Byte>(uint64_t{v} * 255 / largest);
        // Just the red mask is set, so green and blue must come out as 0. With no alpha mask the
        // picture has three components.
        want.insert(want.end(), {scaled, 0, 0});
      }
      // The width of 6 has to match the number of sample values. Pixels of 4 bytes fill their row
      // without padding, so the words can be laid end to end.
      Bytes file = FileBytes(BmpFile{.width = 6,
                                     .bits = 32,
                                     .compression = 3,
                                     .palette = LeWords({mask, 0, 0}),
                                     .rows = rows});
      SCOPED_TRACE("width " + std::to_string(width) + ", shift " + std::to_string(shift));
      EXPECT_EQ(CoreDecode(file, false), want);
      EXPECT_EQ(CoreDecode(file, true), want);
    }
  }
}

// Separates two kinds of refusal: kUnsupportedVariant for a compression or bit depth the decoder
// does not take, and kDamaged for a header that contradicts itself, has an impossible size or ends
// early.
TEST(ReadBMPTest, OptionsApiRefusesWhatItDoesNotDecode) {
  struct Refusal {
    const char* name;
    Bytes file;
    // The same compression number can mean different things by header size: 4 is embedded JPEG
    // after a 40-byte header and OS/2 RLE24 after a 64-byte one, and 3 is bit fields or OS/2
    // Huffman.
    ImageStatus status;
    // Compared in full, so the numbers count too. Mask 0x5 has a gap between bits 0 and 2, 0x10000
    // is bit 16 of a pixel that ends at bit 15, and the cut masks follow 54 bytes of header with 5
    // more, hence 59.
    const char* message;
  } refusals[] = {
      {"embedded JPEG", FileBytes(BmpFile{.bits = 0, .compression = 4}),
       ImageStatus::kUnsupportedVariant,
       "x.bmp: BMP compression 4 (embedded JPEG) is not supported"},
      {"embedded PNG", FileBytes(BmpFile{.bits = 0, .compression = 5}),
       ImageStatus::kUnsupportedVariant,
       "x.bmp: BMP compression 5 (embedded PNG) is not supported"},
      {"OS/2 Huffman", FileBytes(BmpFile{.infoSize = 64, .bits = 1, .compression = 3}),
       ImageStatus::kUnsupportedVariant,
       "x.bmp: BMP compression 3 (OS/2 Huffman 1D) is not supported"},
      {"OS/2 RLE24", FileBytes(BmpFile{.infoSize = 64, .compression = 4}),
       ImageStatus::kUnsupportedVariant, "x.bmp: BMP compression 4 (OS/2 RLE24) is not supported"},
      {"an unknown compression", FileBytes(BmpFile{.compression = 11}),
       ImageStatus::kUnsupportedVariant, "x.bmp: BMP compression 11 (unknown) is not supported"},
      {"OS/2 compression 5", FileBytes(BmpFile{.infoSize = 64, .bits = 8, .compression = 5}),
       ImageStatus::kUnsupportedVariant, "x.bmp: BMP compression 5 (unknown) is not supported"},
      {"OS/2 compression 6", FileBytes(BmpFile{.infoSize = 20, .bits = 32, .compression = 6}),
       ImageStatus::kUnsupportedVariant, "x.bmp: BMP compression 6 (unknown) is not supported"},
      {"3 bits", FileBytes(BmpFile{.bits = 3}), ImageStatus::kUnsupportedVariant,
       "x.bmp: a BMP of 3 bits per pixel is not supported"},
      {"an info header of 13 bytes", FileBytes(BmpFile{.infoSize = 13}), ImageStatus::kDamaged,
       "x.bmp: a BMP info header of 13 bytes"},
      {"RLE8 at 4 bits", FileBytes(BmpFile{.bits = 4, .compression = 1}), ImageStatus::kDamaged,
       "x.bmp: RLE8 compression at 4 bits per pixel"},
      {"RLE4 at 8 bits", FileBytes(BmpFile{.bits = 8, .compression = 2}), ImageStatus::kDamaged,
       "x.bmp: RLE4 compression at 8 bits per pixel"},
      {"bit fields at 24 bits", FileBytes(BmpFile{.compression = 3}), ImageStatus::kDamaged,
       "x.bmp: BMP bit fields at 24 bits per pixel"},
      {"top-down RLE", FileBytes(BmpFile{.height = -1, .bits = 8, .compression = 1}),
       ImageStatus::kDamaged, "x.bmp: a top-down run-length BMP"},
      {"a mask of bits apart",
       FileBytes(BmpFile{.bits = 16, .compression = 3, .palette = LeWords({0x5, 0, 0})}),
       ImageStatus::kDamaged, "x.bmp: a BMP bit-field mask of 0x5"},
      {"a 16-bit mask past the pixel",
       FileBytes(
           BmpFile{.infoSize = 56, .bits = 16, .compression = 6, .masks = {0x1f, 0, 0, 0x10000}}),
       ImageStatus::kDamaged, "x.bmp: a BMP bit-field mask of 0x10000"},
      {"masks cut short",
       Join(FileBytes(BmpFile{.bits = 16, .compression = 3, .rows = {}}), Bytes(5, 0)),
       ImageStatus::kDamaged, "x.bmp: the file ends 59 bytes in, inside the BMP header"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    OptionsRead got = ReadWithOptions(r.file);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.words, r.message);
    // A refusal must not hand out a partial picture.
    EXPECT_TRUE(got.pixels.empty());
  }
}

// A run-length file cut short keeps what its codes reached and zeroes the
// rest, reported as missing; so do rows of indices and bit fields.
TEST(ReadBMPTest, OptionsApiCutShortFilesReportWhatIsMissing) {
  // The row data in these entries is simply written too short, so nothing is cut afterwards. The
  // codes stop at awkward places: two bytes into a literal stretch of four, after the 0 that opens
  // an escape, and between the two bytes of a delta. In the 4-bit case 0x45 still yields two
  // pixels of the second row; in the 16-bit case 0xff 0x7f is a white pixel and the lone byte
  // after it is dropped.
  const struct {
    const char* name;
    Bytes file;
    Bytes pixels;
  } cuts[] = {
      {"RLE8 inside a literal stretch",
       FileBytes(BmpFile{.width = 4,
                         .bits = 8,
                         .compression = 1,
                         .coloursUsed = 16,
                         .palette = Palette16(),
                         .rows = {0, 4, 1, 2}}),
       Join(Colours(1, 2), Bytes(6, 0))},
      {"RLE4 after a run",
       FileBytes(BmpFile{.width = 2,
                         .height = 2,
                         .bits = 4,
                         .compression = 2,
                         .palette = Palette16(),
                         .rows = {2, 0x33, 0}}),
       Join(Colours(3, 3), Bytes(6, 0))},
      {"RLE8 inside a delta",
       FileBytes(BmpFile{.width = 2,
                         .bits = 8,
                         .compression = 1,
                         .coloursUsed = 16,
                         .palette = Palette16(),
                         .rows = {1, 1, 0, 2, 1}}),
       Join(Colour(1), Bytes(3, 0))},
      {"4 bits inside the second row",
       FileBytes(BmpFile{.width = 3,
                         .height = 2,
                         .bits = 4,
                         .palette = Palette16(),
                         .rows = {0x12, 0x30, 0, 0, 0x45}}),
       Join(Colours(1, 2, 3, 4, 5), Bytes(3, 0))},
      {"16-bit bit fields inside a pixel",
       FileBytes(BmpFile{.width = 2, .bits = 16, .rows = {0xff, 0x7f, 0xff}}),
       Bytes{255, 255, 255, 0, 0, 0}},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    OptionsRead got = ReadWithOptions(cut.file);
    // Unlike the classic reader, which reports plain success for a shortened picture, the options
    // API gives this a status of its own while still handing out the pixels.
    EXPECT_EQ(got.status, ImageStatus::kCutShort);
    EXPECT_EQ(got.pixels, cut.pixels);
  }
}

// Empty pictures of the new variants hold nothing to read; a picture
// the caller's allocator cannot give is out of memory.
TEST(ReadBMPTest, OptionsApiEmptyPicturesAndNoMemory) {
  // With a width or height of 0 there is no row data to miss, so these files must count as loaded
  // and not as cut short.
  const Bytes empty[] = {
      FileBytes(BmpFile{.width = 0, .height = 2, .bits = 8, .compression = 1}),
      FileBytes(BmpFile{.width = 3, .height = 0, .bits = 4}),
      FileBytes(BmpFile{.width = 0, .bits = 16}),
  };
  for (const Bytes& file : empty) {
    OptionsRead got = ReadWithOptions(file);
    EXPECT_EQ(got.status, ImageStatus::kLoaded) << got.words;
    EXPECT_TRUE(got.pixels.empty());
  }
  ImageOptions options;
  // Stands in for an allocator that has run out. The lambda captures nothing, so it can also
  // convert to a plain function pointer.
  options.allocator.allocate = [](size_t, void*) -> void* { return nullptr; };
  // A complete one-pixel file, so that the failed allocation is the one thing that can go wrong.
  Bytes file = FileBytes(BmpFile{.bits = 16, .rows = {0, 0, 0, 0}});
  ImageResult result = ReadImage(ImageSource::Memory(file.data(), file.size(), "x.bmp"), options);
  EXPECT_EQ(result.status, ImageStatus::kOutOfMemory);
}

// Every sample decodes the options API: the classic API's to the same
// pixels, the rest whole.
TEST(ReadBMPTest, OptionsApiDecodesEverySample) {
  // The sample list holds other formats as well, so names that do not end in .bmp are skipped.
  for (const SampleImage& sample : SampleImages()) {
    if (!sample.name.ends_with(".bmp")) continue;
    SCOPED_TRACE(sample.name);
    ImageResult result = ReadImage(
        ImageSource::Memory(sample.bytes.data(), sample.bytes.size(), sample.name.c_str()));
    EXPECT_EQ(result.status, ImageStatus::kLoaded) << result.message;
    Decoded first =
        CaptureDecoded([&](unsigned char** pixels, int* width, int* height, int* components) {
          // The classic side reads from a stream, opened inside the callback and closed before its
          // result is returned.
          FILE* stream = OpenBytes(sample.bytes.data(), sample.bytes.size());
          int ok = sample.decode(stream, "x", pixels, width, height, components);
          fclose(stream);
          return ok;
        });
    // Ties the reported fact to real behaviour: classicReadersTake must be true exactly when the
    // sample's classic decode succeeds.
    EXPECT_EQ(first.ok == 1, result.facts.classicReadersTake);
    // A sample the classic reader refuses has no pixels to compare; for it the loaded status above
    // is the check.
    if (first.ok) {
      EXPECT_EQ(first.pixels, Bytes(result.pixels, result.pixels + result.bytes));
    }
    free(result.pixels);
  }
}

// The classic API's variants, asked for alone, refuse the rest as the classic
// API does: as variants it does not take, or, files shorter than its
// 54 bytes of header, as cut short inside it.
TEST(ReadBMPTest, ClassicVariantsAloneRefuseTheRest) {
  ImageOptions options;
  // Restricts the same entry point that decodes these files in OptionsApiDecodesEveryVariant, so
  // the refusal comes from this setting and not from the files.
  options.variants = Variants::kClassic;
  for (const VariantCase& c : VariantCases()) {
    ImageResult result =
        ReadImage(ImageSource::Memory(c.file.data(), c.file.size(), "x.bmp"), options);
    // The OS/2 1.x file of 24 bits shows the short case: 14 + 12 bytes of header and 4 of pixels
    // are 30, below 54, so it counts as damaged. The OS/2 1.x file with 12 palette entries has 26
    // + 36 + 8 = 70 bytes and is refused by its variant.
    EXPECT_EQ(result.status,
              c.file.size() < 54 ? ImageStatus::kDamaged : ImageStatus::kUnsupportedVariant)
        << c.name;
    EXPECT_FALSE(result.facts.classicReadersTake) << c.name;
  }
}

}  // namespace

}  // namespace quorvane::detail
