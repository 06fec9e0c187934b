/*
 * Builds TGA files in memory field by field, decodes them and compares the outcome with
 * expectations whose bottom row comes first. The ReadTGATest cases send their files through the
 * entries of kDecoders, so a fast path that strays from the plain one fails beside it. The
 * ReadTGAEveryVariantTest tables go through ExpectEveryWayGives, which runs DecodeTgaCore fast and
 * plain in both row orders and then ReadImage. Small helpers make the pixels, one set in file
 * order and one in result order, so the expected colour swap can be read off a table. Pixel blocks
 * returned by the readers belong to the test, and TakePixels copies and frees them.
 */
#include <quorvane/ImageDecode.h>
#include <quorvane/ImageReader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ByteReader.h"
#include "DecodeForTest.h"
#include "Decoding.h"
#include "Formats.h"
#include "ImageFiles.h"
#include "SampleImages.h"

namespace quorvane::detail {

namespace {

// Bit 5 of the TGA descriptor byte, set when the file stores its top row first. Results are
// expected bottom row first, so a kTopLeft file comes back with its rows reversed and a
// kBottomLeft file in stored order.
const int kTopLeft = 0x20;
const int kBottomLeft = 0;

// Pixel k as the file stores it (blue 0x1k, green 0x2k, red 0x3k, alpha
// 0x4k) and as the reader hands it out.
Bytes Bgr(int k) {
  // The sums are ints, which braces would refuse to narrow, hence the casts. The high digit tells
  // the channel and the low digit the pixel, so k has to stay below 16: Bgr(5) is 15 25 35 in hex,
  // and a failed comparison shows at once which pixel and which channel went astray.
  return {Bytes::value_type(0x10 + k), Bytes::value_type(0x20 + k), Bytes::value_type(0x30 + k)};
}
// The same three bytes as Bgr(k) with blue and red exchanged: Rgb(5) is 35 25 15 in hex. Green
// keeps its place, so a reader that forgot the swap would still match in the middle byte and
// differ in the outer two.
Bytes Rgb(int k) {
  return {Bytes::value_type(0x30 + k), Bytes::value_type(0x20 + k), Bytes::value_type(0x10 + k)};
}
// Alpha goes last in the file as in the result, so the swap must leave the fourth byte alone:
// Bgra(6) is 16 26 36 46 and Rgba(6) is 36 26 16 46 in hex.
Bytes Bgra(int k) { return Join(Bgr(k), Bytes{Bytes::value_type(0x40 + k)}); }
Bytes Rgba(int k) { return Join(Rgb(k), Bytes{Bytes::value_type(0x40 + k)}); }
const Bytes kBlack = {0, 0, 0};

// Gives the two bytes low one first, so Le16(0x7c00) is 00 7c. The vector has its two elements
// before PutLe16 runs, because that writes through a bare pointer and cannot grow it.
Bytes Le16(uint16_t value) {
  Bytes field(2);
  PutLe16(field.data(), value);
  return field;
}

// One file and what both classic readers must make of it. The expectation lists success, width,
// height, components and then the pixel bytes. Fields that a case leaves out of its TgaFile take
// that type's defaults, which the expectations show to be image type 2, one pixel each way and 24
// bits.
struct DecodeCase {
  const char* what;
  TgaFile tga;
  Decoded expected;
};

// The reader and its twin without the buffered fast path: every case runs
// through both.
const NamedReader kDecoders[] = {{"ReadTGAFromMemory", ReadTGAFromMemory},
                                 {"ReadTGAPlainFromMemory", ReadTGAPlainFromMemory}};

// Lays the file out once and gives the same bytes to both readers, with the case's text as the
// label of a failure. It covers decodes that end early as well, since the classic readers report
// those as a success with zeroed pixels.
void ExpectDecodes(const DecodeCase& c) {
  ExpectEachReaderGives(kDecoders, c.what, FileBytes(c.tga), c.expected);
}

// Rows, depths, packets and colour maps in pictures small enough to check by eye. In a packet
// header the top bit means a run and the low seven bits hold the count less one, so 0x83 is a run
// of four and 0x01 two raw pixels. Packets may cross a row end: at width 3, the header 0x82 after
// two raw pixels fills the last place of one stored row and the first two of the next.
TEST(ReadTGATest, DecodesTheCasesThatMatter) {
  // Two entries are worth working through. In 0x4210 each five-bit channel holds 16, and 16 * 255
  // / 31 is 131.6, expected as 131: widening cuts the fraction, and repeating the high bits, which
  // gives 132, would fail. In the map of 258 entries, entry 255 is Bgr(1), so the pixel bytes 0
  // and 255 pick the first and last entries an 8-bit index can reach. The two entries after it
  // must still be stepped over, or their bytes would be taken for indices.
  const DecodeCase cases[] = {
      {"top-left origin: first stored row ends up last",
       {.width = 2,
        .height = 2,
        .descriptor = kTopLeft,
        .pixels = Join(Bgr(0), Bgr(1), Bgr(2), Bgr(3))},
       {1, 2, 2, 3, Join(Rgb(2), Rgb(3), Rgb(0), Rgb(1))}},
      {"bottom-left origin: rows kept in file order",
       {.width = 2,
        .height = 2,
        .descriptor = kBottomLeft,
        .pixels = Join(Bgr(0), Bgr(1), Bgr(2), Bgr(3))},
       {1, 2, 2, 3, Join(Rgb(0), Rgb(1), Rgb(2), Rgb(3))}},
      {"5-byte image ID skipped",
       {.width = 2,
        .height = 2,
        .descriptor = kTopLeft,
        .id = Bytes(5, 9),
        .pixels = Join(Bgr(0), Bgr(1), Bgr(2), Bgr(3))},
       {1, 2, 2, 3, Join(Rgb(2), Rgb(3), Rgb(0), Rgb(1))}},
      {"32-bit keeps its fourth byte",
       {.width = 2, .depth = 32, .descriptor = kTopLeft, .pixels = Join(Bgra(0), Bgra(1))},
       {1, 2, 1, 4, Join(Rgba(0), Rgba(1))}},
      {"odd height: middle row stays",
       {.height = 3, .descriptor = kTopLeft, .pixels = Join(Bgr(0), Bgr(1), Bgr(2))},
       {1, 1, 3, 3, Join(Rgb(2), Rgb(1), Rgb(0))}},
      {"colour map of a true-colour file skipped",
       {.mapLength = 3,
        .mapEntryBits = 15,  // two bytes an entry
        .descriptor = kTopLeft,
        .map = Bytes(6, 0xee),
        .pixels = Bgr(4)},
       {1, 1, 1, 3, Rgb(4)}},
      {"8-bit true colour: one component, not swapped",
       {.width = 3, .depth = 8, .descriptor = kTopLeft, .pixels = {1, 2, 3}},
       {1, 3, 1, 1, {1, 2, 3}}},
      // 16-bit little-endian: red bits 10-14, green 5-9, blue 0-4, bit 15 ignored.
      {"16-bit pixels widened to red, green, blue",
       {.width = 5,
        .depth = 16,
        .descriptor = kTopLeft,
        .pixels = Join(Le16(0x7c00), Le16(0x03e0), Le16(0x001f), Le16(0x8000), Le16(0x4210))},
       {1, 5, 1, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 131, 131, 131}}},
      {"run packet 0x83: four copies",
       {.type = 10,
        .width = 2,
        .height = 2,
        .descriptor = kTopLeft,
        .pixels = Join(Bytes{0x83}, Bgr(5))},
       {1, 2, 2, 3, Join(Rgb(5), Rgb(5), Rgb(5), Rgb(5))}},
      // Stored rows: 0 1 2 / 2 2 3.
      {"raw and run packets crossing rows, top-left",
       {.type = 10,
        .width = 3,
        .height = 2,
        .descriptor = kTopLeft,
        .pixels = Join(Bytes{0x01}, Bgr(0), Bgr(1), Bytes{0x82}, Bgr(2), Bytes{0x00}, Bgr(3))},
       {1, 3, 2, 3, Join(Rgb(2), Rgb(2), Rgb(3), Rgb(0), Rgb(1), Rgb(2))}},
      {"raw and run packets crossing rows, bottom-left",
       {.type = 10,
        .width = 3,
        .height = 2,
        .descriptor = kBottomLeft,
        .pixels = Join(Bytes{0x01}, Bgr(0), Bgr(1), Bytes{0x82}, Bgr(2), Bytes{0x00}, Bgr(3))},
       {1, 3, 2, 3, Join(Rgb(0), Rgb(1), Rgb(2), Rgb(2), Rgb(2), Rgb(3))}},
      {"packets past the end of the image cut",
       {.type = 10,
        .width = 3,
        .descriptor = kTopLeft,
        .pixels = Join(Bytes{0x81}, Bgr(1), Bytes{0x03}, Bgr(2), Bgr(3), Bgr(4), Bgr(5))},
       {1, 3, 1, 3, Join(Rgb(1), Rgb(1), Rgb(2))}},
      {"32-bit run-length pixels",
       {.type = 10,
        .width = 2,
        .depth = 32,
        .descriptor = kTopLeft,
        .pixels = Join(Bytes{0x81}, Bgra(6))},
       {1, 2, 1, 4, Join(Rgba(6), Rgba(6))}},
      {"8-bit run-length pixels",
       {.type = 10, .width = 4, .depth = 8, .descriptor = kTopLeft, .pixels = {0x82, 7, 0x00, 9}},
       {1, 4, 1, 1, {7, 7, 7, 9}}},
      {"15-bit run-length pixels",
       {.type = 10,
        .width = 2,
        .depth = 15,
        .descriptor = kTopLeft,
        .pixels = Join(Bytes{0x81}, Le16(0x7fff))},
       {1, 2, 1, 3, Bytes(6, 255)}},
      // Stored index rows: 2 0 / 1 1.
      {"type 1, 24-bit map",
       {.type = 1,
        .mapLength = 3,
        .mapEntryBits = 24,
        .width = 2,
        .height = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Join(Bgr(0), Bgr(1), Bgr(2)),
        .pixels = {2, 0, 1, 1}},
       {1, 2, 2, 3, Join(Rgb(1), Rgb(1), Rgb(2), Rgb(0))}},
      {"type 1, 32-bit map",
       {.type = 1,
        .mapLength = 2,
        .mapEntryBits = 32,
        .width = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Join(Bgra(0), Bgra(1)),
        .pixels = {1, 0}},
       {1, 2, 1, 4, Join(Rgba(1), Rgba(0))}},
      {"type 1, 15-bit map",
       {.type = 1,
        .mapLength = 2,
        .mapEntryBits = 15,
        .width = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Join(Le16(0x7c00), Le16(0x001f)),
        .pixels = {1, 0}},
       {1, 2, 1, 3, {0, 0, 255, 255, 0, 0}}},
      // Stored index rows: 1 1 / 0 2.
      {"type 9, 24-bit map",
       {.type = 9,
        .mapLength = 3,
        .mapEntryBits = 24,
        .width = 2,
        .height = 2,
        .depth = 8,
        .descriptor = kBottomLeft,
        .map = Join(Bgr(0), Bgr(1), Bgr(2)),
        .pixels = {0x81, 1, 0x01, 0, 2}},
       {1, 2, 2, 3, Join(Rgb(1), Rgb(1), Rgb(0), Rgb(2))}},
      {"type 9, 32-bit map",
       {.type = 9,
        .mapLength = 2,
        .mapEntryBits = 32,
        .width = 2,
        .height = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Join(Bgra(0), Bgra(1)),
        .pixels = {0x83, 1}},
       {1, 2, 2, 4, Join(Rgba(1), Rgba(1), Rgba(1), Rgba(1))}},
      {"map longer than 256 entries: the rest skipped",
       {.type = 1,
        .mapLength = 258,
        .mapEntryBits = 24,
        .width = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Join(Bgr(0), Bytes(3 * 254, 0xee), Bgr(1), Bgr(2), Bgr(3)),
        .pixels = {0, 255}},
       {1, 2, 1, 3, Join(Rgb(0), Rgb(1))}},
      {"type 1, index beyond the map is black",
       {.type = 1,
        .mapLength = 2,
        .mapEntryBits = 24,
        .width = 4,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Join(Bgr(0), Bgr(1)),
        .pixels = {0, 1, 2, 255}},
       {1, 4, 1, 3, Join(Rgb(0), Rgb(1), kBlack, kBlack)}},
      {"type 9, index beyond the map is black",
       {.type = 9,
        .mapLength = 1,
        .mapEntryBits = 24,
        .width = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Bgr(0),
        .pixels = {0x81, 7}},
       {1, 2, 1, 3, Join(kBlack, kBlack)}},
      {"zero width", {.width = 0, .height = 3, .descriptor = kTopLeft}, {1, 0, 3, 3, {}}},
      {"zero height",
       {.type = 9,
        .mapLength = 1,
        .mapEntryBits = 32,
        .width = 4,
        .height = 0,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Bgra(0)},
       {1, 4, 0, 4, {}}},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

// A file that ends early still decodes; what it lacks stays zero, even
// where a zero index would have meant a colour.
TEST(ReadTGATest, TruncatedFilesLeaveTheRestZero) {
  // Where the missing pixels end up depends on the row order. A top-left file of 2 x 2 cut in its
  // third pixel has filled its first stored row, which is the last row of the result, so the black
  // row comes first. A pixel with some of its bytes missing stays wholly zero: after ff 7f, which
  // is white in 16 bits, a lone ff leaves the second pixel black. The 1024 x 1024 case expects
  // 3145728 zero bytes from a file without a single packet, so the buffer has to be cleared even
  // when nothing is decoded.
  const DecodeCase cases[] = {
      {"cut in the image ID",
       {.idLength = 9, .descriptor = kTopLeft, .id = {1, 2, 3}},
       {1, 1, 1, 3, kBlack}},
      {"cut mid-pixel, top-left",
       {.width = 2,
        .height = 2,
        .descriptor = kTopLeft,
        .pixels = Join(Bgr(0), Bgr(1), Bytes{0x12, 0x22})},
       {1, 2, 2, 3, Join(kBlack, kBlack, Rgb(0), Rgb(1))}},
      {"cut mid-pixel, bottom-left",
       {.width = 2, .descriptor = kBottomLeft, .pixels = Join(Bgr(0), Bytes{0x11})},
       {1, 2, 1, 3, Join(Rgb(0), kBlack)}},
      {"cut mid 16-bit pixel",
       {.width = 2, .depth = 16, .descriptor = kTopLeft, .pixels = {0xff, 0x7f, 0xff}},
       {1, 2, 1, 3, Join(Bytes{255, 255, 255}, kBlack)}},
      {"cut in a raw packet",
       {.type = 10,
        .width = 2,
        .height = 2,
        .descriptor = kTopLeft,
        .pixels = Join(Bytes{0x03}, Bgr(0), Bgr(1))},
       {1, 2, 2, 3, Join(kBlack, kBlack, Rgb(0), Rgb(1))}},
      {"cut after a packet header",
       {.type = 10,
        .width = 2,
        .height = 2,
        .descriptor = kBottomLeft,
        .pixels = Join(Bytes{0x81}, Bgr(1), Bytes{0x83})},
       {1, 2, 2, 3, Join(Rgb(1), Rgb(1), kBlack, kBlack)}},
      {"cut in a run's pixel",
       {.type = 10,
        .width = 2,
        .height = 2,
        .descriptor = kBottomLeft,
        .pixels = Join(Bytes{0x81}, Bgr(1), Bytes{0x83, 0x10})},
       {1, 2, 2, 3, Join(Rgb(1), Rgb(1), kBlack, kBlack)}},
      {"type 9 cut after its map",
       {.type = 9,
        .mapLength = 1,
        .mapEntryBits = 24,
        .width = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Bgr(1)},
       {1, 2, 1, 3, Join(kBlack, kBlack)}},
      {"type 9 cut in a run",
       {.type = 9,
        .mapLength = 1,
        .mapEntryBits = 24,
        .width = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Bgr(1),
        .pixels = {0x81}},
       {1, 2, 1, 3, Join(kBlack, kBlack)}},
      {"type 1 cut in its indices",
       {.type = 1,
        .mapLength = 1,
        .mapEntryBits = 24,
        .width = 2,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Bgr(1),
        .pixels = {0}},
       {1, 2, 1, 3, Join(Rgb(1), kBlack)}},
      {"type 1 cut in its map",
       {.type = 1,
        .mapLength = 2,
        .mapEntryBits = 24,
        .depth = 8,
        .descriptor = kTopLeft,
        .map = Bgr(1)},
       {1, 1, 1, 3, kBlack}},
      {"large run-length picture with nothing after the header",
       {.type = 10, .width = 1024, .height = 1024, .descriptor = kTopLeft},
       {1, 1024, 1024, 3, Bytes(1024 * 1024 * 3, 0)}},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

// Pins the exact text that the classic readers print, newline included, for headers they turn
// down. Types without a message of their own, such as 4 and 34, share the general one with bad
// depths and bad map entry sizes.
TEST(ReadTGATest, RefusesWithItsMessage) {
  const std::string notValid = "[ERROR] The file pic.tga does not appear to be valid\n";
  struct {
    TgaFile tga;
    std::string message;
  } const cases[] = {
      {{.type = 0}, "[ERROR] The file pic.tga contains no image data\n"},
      {{.type = 3, .depth = 8},
       "[ERROR] The file pic.tga contains black & white data which is unsupported\n"},
      {{.type = 11, .depth = 8},
       "[ERROR] The file pic.tga contains compressed black & white data which is unsupported\n"},
      {{.type = 32, .mapLength = 1, .mapEntryBits = 24, .depth = 8},
       "[ERROR] The file pic.tga contains compressed color map data which is un-supported\n"},
      {{.type = 33, .mapLength = 1, .mapEntryBits = 24, .depth = 8},
       "[ERROR] The file pic.tga contains compressed color map data which is un-supported (4pass "
       "quad tree process)\n"},
      {{.type = 4}, notValid},
      {{.type = 34}, notValid},
      {{.depth = 12}, notValid},
      {{.type = 10, .depth = 40}, notValid},
      {{.type = 1, .depth = 16}, notValid},  // colour-mapped with 16-bit indices
      {{.type = 1, .mapLength = 1, .mapEntryBits = 8, .depth = 8}, notValid},
      {{.type = 9, .mapLength = 1, .mapEntryBits = 0, .depth = 8}, notValid},  // entries of no bits
  };
  for (const auto& c : cases) {
    // The table is const, so each case is copied before it is completed. The eight bytes after the
    // header let the refusal rest on the header fields rather than on a file that simply stops
    // there.
    TgaFile tga = c.tga;
    tga.descriptor = kTopLeft;
    tga.pixels = Bytes(8, 0x81);
    // Several cases expect the same message, so the type is added to the label to tell them apart.
    // The expectation sets just the printed text and leaves the rest of Decoded at its defaults,
    // which stand for a failed decode. The last argument is the name that the messages quote.
    ExpectEachReaderGives(kDecoders, c.message + " type " + std::to_string(c.tga.type),
                          FileBytes(tga), {.printed = c.message}, "pic.tga");
  }
}

TEST(ReadTGATest, FailsSilentlyOnShortHeadersAndOversizedPictures) {
  // A full file to cut from. A TGA header is 18 bytes long, so the 17-byte copy made below is one
  // byte short of it.
  Bytes wholeHeader = FileBytes(TgaFile{.descriptor = kTopLeft, .pixels = Bgr(0)});
  // The sizes go over the limit in two ways. 65535 x 65535 x 4 is 17179344900, too large even for
  // 32 unsigned bits, so the product has to be formed in a wider type. 65535 x 32769 x 1 is
  // 2147516415, over 2147483647 by 32768, while one row fewer would fit, so this one holds the
  // limit closely.
  const Bytes files[] = {
      {},
      Bytes(wholeHeader.begin(), wholeHeader.begin() + 17),
      // Over 2^31 - 1 bytes.
      FileBytes(TgaFile{.width = 65535, .height = 65535, .depth = 32, .descriptor = kTopLeft}),
      FileBytes(
          TgaFile{.type = 10, .width = 65535, .height = 32769, .depth = 8, .descriptor = kTopLeft}),
  };
  // The empty expectation asks for no success and no printed text, which is what sets these
  // failures apart from the refusals that come with a message.
  for (const Bytes& file : files)
    ExpectEachReaderGives(kDecoders, std::to_string(file.size()) + " bytes", file, {});
}

// Draws one picture twice, through a colour map and directly, and asks for equal results. This
// checks the map lookup against the true-colour path without spelling out 256 pixels by hand.
TEST(ReadTGATest, ColourMappedMatchesTrueColourWithTheSameColours) {
  Bytes map;
  Bytes indices;
  for (int i = 0; i < 256; ++i) {
    // The three channels follow different rules, so an exchange of two of them changes the bytes.
    // Entry 3 is blue 3, green 252, red 0xa6.
    map.insert(map.end(),
               {Bytes::value_type(i), Bytes::value_type(255 - i), Bytes::value_type(i ^ 0xa5)});
    // The cast keeps the product modulo 256: at i = 37 it is 259, stored as index 3. The order is
    // thus scrambled, and a reader that handed out map entries in sequence instead of looking them
    // up would be caught.
    indices.push_back(static_cast<unsigned char>(i * 7));  // 7 is odd, so every index once
  }
  Bytes trueColour;
  // Replaces each index by its three map bytes, still blue first, because this is file data and
  // the reader is to do the swap. Index 3 takes bytes 9 to 11 of the map.
  for (unsigned char index : indices)
    trueColour.insert(trueColour.end(), map.begin() + 3 * index, map.begin() + 3 * index + 3);
  for (const auto& decoder : kDecoders) {
    SCOPED_TRACE(decoder.name);
    Decoded mapped = DecodeBytes(decoder.decode, FileBytes(TgaFile{.type = 1,
                                                                   .mapLength = 256,
                                                                   .mapEntryBits = 24,
                                                                   .width = 16,
                                                                   .height = 16,
                                                                   .depth = 8,
                                                                   .descriptor = kTopLeft,
                                                                   .map = map,
                                                                   .pixels = indices}));
    Decoded direct =
        DecodeBytes(decoder.decode,
                    FileBytes(TgaFile{
                        .width = 16, .height = 16, .descriptor = kTopLeft, .pixels = trueColour}));
    // Both decodes must have succeeded before their pixels are compared, since two failures with
    // no pixels would compare equal.
    ASSERT_EQ(mapped.ok, 1);
    ASSERT_EQ(direct.ok, 1);
    EXPECT_EQ(mapped.components, 3);
    EXPECT_EQ(mapped.pixels, direct.pixels);
  }
}

// Packets of every length that the decoders treat apart (a short run
// stored as one block, a long run, the pixels after its whole blocks, raw
// packets of every size) at every depth the fast path takes, in one row
// and across two, in both row orders. Bytes after the last packet let the
// buffered path take it from the buffer like the others.
TEST(ReadTGATest, PacketsOfEveryLengthAtEveryDepth) {
  // The lengths run from 1 to 128, the most that seven bits of count less one can say, and crowd
  // around multiples of 16. They add up to 805, and each is used for a run and for a raw packet,
  // so the picture has 1610 pixels. A length added here counts twice and so keeps the total even,
  // which the two-row pictures below depend on.
  const size_t lengths[] = {1,  2,  3,  5,  15, 16, 17,  18,  21, 32,
                            33, 47, 48, 63, 64, 65, 100, 127, 128};
  // The multipliers are odd, so within a channel the 256 entries have 256 different values, and no
  // wrong entry can pass for the right one. Entry 0 is 1 2 3 4 and entry 1 is 8 15 32 35.
  Bytes map;  // blue, green, red, alpha
  for (int i = 0; i < 256; ++i)
    map.insert(map.end(), {Byte(i * 7 + 1), Byte(i * 13 + 2), Byte(i * 29 + 3), Byte(i * 31 + 4)});
  // Image type, pixel depth, bits of a map entry (0 for no map) and the bytes that one pixel takes
  // in the file. The last is 1 for the mapped kinds whatever their entries hold, since the file
  // stores indices there.
  const struct {
    const char* what;
    Byte type;
    Byte depth;
    Byte mapEntryBits;
    size_t storedBytes;
  } kinds[] = {
      {"8 bits", 10, 8, 0, 1},     {"24 bits", 10, 24, 0, 3},   {"32 bits", 10, 32, 0, 4},
      {"24-bit map", 9, 8, 24, 1}, {"32-bit map", 9, 8, 32, 1},
  };
  for (const auto& kind : kinds) {
    bool mapped = kind.mapEntryBits != 0;
    size_t entryBytes = kind.mapEntryBits / 8;
    // Stored pixel v: its index, or four bytes of the map's entry v.
    auto stored = [&](size_t v) {
      // The counter behind v goes past 256, so it wraps to stay within the table.
      v %= 256;
      // Entries lie four bytes apart in `map` at whatever depth, and the pixel takes the first
      // storedBytes of them. Pixel 1 is therefore 8 at 8 bits, 8 15 32 at 24 bits and 8 15 32 35
      // at 32 bits, and with a map it is just the index 1.
      return mapped ? Bytes{Byte(v)}
                    : Bytes(map.begin() + 4 * v, map.begin() + 4 * v + kind.storedBytes);
    };
    // What the reader makes of it: red, green, blue (, alpha).
    auto handedOut = [&](const Bytes& pixel) {
      // For a mapped kind the pixel's one byte is an index, and the colour is the start of that
      // entry, with its alpha left off for 24-bit maps. The other kinds carry their colour
      // themselves.
      Bytes bgr = mapped
                      ? Bytes(map.begin() + 4 * pixel[0], map.begin() + 4 * pixel[0] + entryBytes)
                      : pixel;
      // One-byte pixels have nothing to swap. With four bytes the alpha stays in place, so 8 15 32
      // 35 becomes 32 15 8 35.
      if (bgr.size() >= 3) std::swap(bgr[0], bgr[2]);
      return bgr;
    };
    // Filled side by side: `packets` is the encoded stream for the file and `sequence` the same
    // pixels written out one by one. What is added to one has to be added to the other, as the
    // expected picture is built from `sequence` alone.
    Bytes packets;
    std::vector<Bytes> sequence;  // the stored pixels in file order
    // Runs on through runs and raw packets alike, so neighbouring packets start with different
    // pixels and a packet that copies one pixel too many or too few shows.
    size_t next = 0;
    for (size_t length : lengths) {
      Bytes run = stored(next++);
      // Length 17 gives 0x90, the run bit with 16 in the low bits, and length 128 gives 0xff. The
      // raw packet of the same length has the same low bits with the top bit clear, 0x10 and 0x7f.
      packets.push_back(Byte(0x80 | (length - 1)));
      packets.insert(packets.end(), run.begin(), run.end());
      // The run's pixel stands once in the file but `length` times in the decoded picture.
      sequence.insert(sequence.end(), length, run);
      packets.push_back(Byte(length - 1));
      for (size_t i = 0; i < length; ++i) {
        Bytes raw = stored(next++);
        packets.insert(packets.end(), raw.begin(), raw.end());
        sequence.push_back(raw);
      }
    }
    // These lie beyond the last pixel of the picture. They are missing from `sequence` on purpose,
    // and a reader that went on decoding them would write past the picture.
    packets.insert(packets.end(), 8, 0);
    for (uint16_t height : {1, 2}) {
      for (Byte descriptor : {kTopLeft, kBottomLeft}) {
        // 1610 pixels make one row of 1610 or two of 805. In the second shape the row ends inside
        // the run of 65, which covers pixels 770 to 834, so a run is split between rows that lie
        // in either order in the result.
        uint16_t width = static_cast<uint16_t>(sequence.size() / height);
        Bytes expected;
        for (int row = 0; row < height; ++row) {
          // The result has its bottom row first. For a top-left file of two rows, result row 0 is
          // file row 1, which starts at sequence[805]; for a bottom-left file the numbers agree.
          int fileRow = descriptor == kTopLeft ? height - 1 - row : row;
          for (int x = 0; x < width; ++x) {
            Bytes pixel = handedOut(sequence[fileRow * width + x]);
            expected.insert(expected.end(), pixel.begin(), pixel.end());
          }
        }
        TgaFile tga = {.type = kind.type,
                       .width = width,
                       .height = height,
                       .depth = kind.depth,
                       .descriptor = descriptor,
                       .pixels = packets};
        // The map goes into the file with its entries trimmed to entryBytes, so a 24-bit map
        // leaves out the alpha bytes that `map` holds. The unmapped kinds keep the map fields of
        // TgaFile at their defaults.
        if (mapped) {
          tga.mapLength = 256;
          tga.mapEntryBits = kind.mapEntryBits;
          for (int i = 0; i < 256; ++i)
            tga.map.insert(tga.map.end(), map.begin() + 4 * i, map.begin() + 4 * i + entryBytes);
        }
        // Follows from the sizes: 4830 bytes over 1610 pixels is 3. This works because width times
        // height gives back the whole of `sequence`, with no pixel lost to the division above.
        int components = static_cast<int>(expected.size() / sequence.size());
        ExpectDecodes({kind.what, tga, {1, width, height, components, expected}});
      }
    }
  }
}

// Pictures larger than the reader's buffers, so that reads span blocks,
// pieces and refills, in both row orders.
TEST(ReadTGATest, LargePicturesDecodePixelForPixel) {
  // The 301 x 301 pictures come to 271803 bytes of result. The run-length mapped ones are 5000
  // pixels wide instead, so a single row is long while the picture stays small.
  struct {
    Byte type;
    uint16_t width;
    uint16_t height;
    Byte descriptor;
  } const cases[] = {
      {2, 301, 301, kBottomLeft}, {2, 301, 301, kTopLeft},    {10, 301, 301, kBottomLeft},
      {10, 301, 301, kTopLeft},   {1, 301, 301, kBottomLeft}, {9, 5000, 3, kTopLeft},
      {9, 5000, 3, kBottomLeft},
  };
  Bytes map;
  for (int i = 0; i < 256; ++i)
    map.insert(map.end(),
               {Bytes::value_type(i), Bytes::value_type(255 - i), Bytes::value_type(i ^ 0xa5)});
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " width " + std::to_string(c.width) +
                 " descriptor " + std::to_string(c.descriptor));
    bool colourMapped = c.type == 1 || c.type == 9;
    size_t pixelBytes = colourMapped ? 1 : 3;
    Bytes stored;
    // Full size from the start, because top-left files fill it from the last row to the first.
    // `stored` grows in file order instead, from the same loop.
    Bytes expected(static_cast<size_t>(c.width) * c.height * 3);
    for (int fileRow = 0; fileRow < c.height; ++fileRow) {
      int row = c.descriptor == kTopLeft ? c.height - 1 - fileRow : fileRow;
      for (int x = 0; x < c.width; ++x) {
        // Runs of seven, crossing rows.
        unsigned char shade = static_cast<unsigned char>((x + fileRow * c.width) / 7 * 37 % 251);
        unsigned char* out = &expected[(static_cast<size_t>(row) * c.width + x) * 3];
        const unsigned char* colour = &map[3 * shade];
        if (colourMapped)
          stored.push_back(shade);
        else
          stored.insert(stored.end(), colour, colour + 3);
        // Blue, green, red in the map become red, green, blue in the result. For shade 37 the map
        // holds 37, 218, 128, so the pixel is 128, 218, 37.
        out[0] = colour[2];
        out[1] = colour[1];
        out[2] = colour[0];
      }
    }
    // Types 9 and 10 are the run-length twins of 1 and 2, so their pixels are packed here, in
    // units of one index or of three colour bytes. The depth is left at 24 bits and changed below
    // for the mapped types.
    TgaFile tga = {.type = c.type,
                   .width = c.width,
                   .height = c.height,
                   .descriptor = c.descriptor,
                   .pixels = c.type >= 9 ? TgaRunLength(stored, pixelBytes) : stored};
    if (colourMapped) {
      tga.mapLength = 256;
      tga.mapEntryBits = 24;
      tga.depth = 8;
      tga.map = map;
    }
    for (const auto& decoder : kDecoders) {
      Decoded d = DecodeBytes(decoder.decode, FileBytes(tga));
      ASSERT_EQ(d.ok, 1) << decoder.name;
      EXPECT_TRUE(d.pixels == expected) << decoder.name;
    }
  }
}

// Goes through the file-opening entry point, which the memory cases above do not touch. The
// temporary names carry the directory, so the message check also shows that the path is printed as
// it was given.
TEST(ReadTGATest, ReadsFromAPathAndNamesItInMessages) {
  std::string good = testing::TempDir() + "read_tga_good.tga";
  std::string refused = testing::TempDir() + "read_tga_refused.tga";
  for (const auto& [path, bytes] :
       {std::pair{good, FileBytes(TgaFile{.descriptor = kTopLeft, .pixels = Bgr(3)})},
        std::pair{refused, FileBytes(TgaFile{.type = 0, .descriptor = kTopLeft})}})
    ASSERT_TRUE(WriteBytes(path, bytes));
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  // Success is asserted first, as the next line reads three bytes through the pointer. The block
  // is then the caller's, to be given back with free.
  ASSERT_EQ(ReadTGA(good.c_str(), &pixels, &width, &height, &components), 1);
  EXPECT_EQ(Bytes(pixels, pixels + 3), Rgb(3));
  free(pixels);

  // One capture spans both failing calls. The text compared at the end is the refusal of the first
  // file alone, so the missing file has to fail without printing anything.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadTGA(refused.c_str(), &pixels, &width, &height, &components), 0);
  EXPECT_EQ(ReadTGA((good + ".missing").c_str(), &pixels, &width, &height, &components), 0);
  // Moves what stdio still buffers into the capture before it is read back.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] The file " + refused + " contains no image data\n");
  remove(good.c_str());
  remove(refused.c_str());
}

// The options API: every variant, through the reader's one decode with its
// fast paths and with its plain ones, rows in either order, and through
// ReadImage from memory.

Bytes TakePixels(ImageResult* result) {
  // Takes the pixels out of a result and ends its ownership of them: the bytes are copied, the
  // block freed and the pointer cleared, while status, size and facts stay readable. A refused
  // picture has a null pointer and gives an empty vector, and free accepts null. The block has to
  // come from malloc, so this does not suit results made with another allocator.
  Bytes pixels;
  if (result->pixels) pixels.assign(result->pixels, result->pixels + result->bytes);
  free(result->pixels);
  result->pixels = nullptr;
  return pixels;
}

// `plain` turns the buffered fast paths off and `topFirst` asks for the top row first. The result
// owns its pixels, so callers pass it to TakePixels.
ImageResult DecodeEveryVariant(const Bytes& file, bool plain, bool topFirst) {
  return DecodeWithCore(DecodeTgaCore, file, plain, topFirst);
}

// `pixels` with its rows of `rowBytes` in the other order.
Bytes OtherRowOrder(const Bytes& pixels, size_t rowBytes) {
  // Walks from the end in steps of one row: six bytes in rows of two are copied as 4-5, 2-3, 0-1.
  // The size has to be a multiple of rowBytes, or the last step would take `end` below zero and
  // wrap it. The test for zero covers pictures without columns, whose row length would leave the
  // loop where it stands.
  Bytes turned;
  for (size_t end = pixels.size(); rowBytes != 0 && end != 0; end -= rowBytes)
    turned.insert(turned.end(), pixels.begin() + (end - rowBytes), pixels.begin() + end);
  return turned;
}

// Used where the alpha stored in the file is to be replaced by 255: WithAlpha(Rgb(0), 255) is 30
// 20 10 ff in hex.
Bytes WithAlpha(const Bytes& colour, Byte alpha) { return Join(colour, Bytes{alpha}); }

// A finished file and what the options API must report for it. The last two fields have defaults,
// so a complete picture without alpha can stop after its pixels, while a case that is cut short
// has to spell out its alpha verdict too.
struct VariantCase {
  const char* what;
  Bytes file;
  int width;
  int height;
  int components;
  Bytes pixels;  // bottom row first
  AlphaVerdict alpha = AlphaVerdict::kNone;
  ImageStatus status = ImageStatus::kLoaded;
};

// Decodes four times through the core, fast and plain with the rows in either order, then once
// through ReadImage. The table states the picture just once, bottom row first, and the top-first
// expectation is derived from it.
void ExpectEveryWayGives(const VariantCase& c) {
  SCOPED_TRACE(c.what);
  for (bool plain : {false, true}) {
    for (bool topFirst : {false, true}) {
      SCOPED_TRACE(std::string(plain ? "plain" : "fast") + (topFirst ? ", top first" : ""));
      ImageResult result = DecodeEveryVariant(c.file, plain, topFirst);
      // Taken before the checks, so the block is freed whatever they find. The other fields of the
      // result remain usable.
      Bytes pixels = TakePixels(&result);
      EXPECT_EQ(result.status, c.status) << result.message;
      EXPECT_EQ(result.width, c.width);
      EXPECT_EQ(result.height, c.height);
      EXPECT_EQ(result.components, c.components);
      // No conversion is asked for, so what the file stores and what is handed out must have the
      // same number of components.
      EXPECT_EQ(result.facts.storedComponents, c.components);
      EXPECT_EQ(result.facts.alpha, c.alpha);
      size_t rowBytes = static_cast<size_t>(c.width) * c.components;
      EXPECT_EQ(pixels, topFirst ? OtherRowOrder(c.pixels, rowBytes) : c.pixels);
    }
  }
  // With default options ReadImage gives the bottom row first, so its pixels are compared with the
  // table as they stand.
  ImageResult result = ReadImage(ImageSource::Memory(c.file.data(), c.file.size(), "x.tga"));
  Bytes pixels = TakePixels(&result);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(pixels, c.pixels);
}

// Type 3 is grey and type 11 its run-length twin. The classic readers refuse both, so these go
// through the options API.
TEST(ReadTGAEveryVariantTest, GreyPixelsGiveOneComponentAndGreyWithAlphaTwo) {
  // A 16-bit grey pixel is a grey byte followed by an alpha byte, and neither is swapped. It
  // counts as having alpha even where the descriptor states no alpha bits, as the last two type 11
  // cases show. In the final one, the header 0x80 announces a run of one pixel of which one byte
  // is there, so that pixel stays 0 0 and the status says cut short.
  const VariantCase cases[] = {
      {"type 3, 8 bits, bottom-left",
       FileBytes(TgaFile{.type = 3, .width = 2, .height = 2, .depth = 8, .pixels = {1, 2, 3, 4}}),
       2,
       2,
       1,
       {1, 2, 3, 4}},
      {"type 3, 8 bits, top-left",
       FileBytes(TgaFile{.type = 3,
                         .width = 2,
                         .height = 2,
                         .depth = 8,
                         .descriptor = kTopLeft,
                         .pixels = {1, 2, 3, 4}}),
       2,
       2,
       1,
       {3, 4, 1, 2}},
      {"type 3, 16 bits: grey and alpha",
       FileBytes(TgaFile{
           .type = 3, .width = 2, .depth = 16, .descriptor = 0x28, .pixels = {5, 100, 200, 50}}),
       2,
       1,
       2,
       {5, 100, 200, 50},
       AlphaVerdict::kStraight},
      {"type 3 with a colour map, which is skipped",
       FileBytes(TgaFile{.type = 3,
                         .mapLength = 2,
                         .mapEntryBits = 24,
                         .depth = 8,
                         .map = Bytes(6, 0xee),
                         .pixels = {9}}),
       1,
       1,
       1,
       {9}},
      {"type 11, 8 bits: a run and a raw packet",
       FileBytes(TgaFile{.type = 11, .width = 4, .depth = 8, .pixels = {0x82, 7, 0x00, 9}}),
       4,
       1,
       1,
       {7, 7, 7, 9}},
      // Stored rows: (10 20) (10 20) (30 40) / (30 40) x 3.
      {"type 11, 16 bits: packets crossing rows",
       FileBytes(TgaFile{.type = 11,
                         .width = 3,
                         .height = 2,
                         .depth = 16,
                         .descriptor = 8,
                         .pixels = {0x81, 10, 20, 0x83, 30, 40}}),
       3,
       2,
       2,
       {10, 20, 10, 20, 30, 40, 30, 40, 30, 40, 30, 40},
       AlphaVerdict::kStraight},
      {"type 11, 16 bits, cut in a run",
       FileBytes(TgaFile{.type = 11, .width = 2, .depth = 16, .pixels = {0x00, 1, 2, 0x80, 3}}),
       2,
       1,
       2,
       {1, 2, 0, 0},
       AlphaVerdict::kStraight,
       ImageStatus::kCutShort},
  };
  for (const VariantCase& c : cases) ExpectEveryWayGives(c);
}

TEST(ReadTGAEveryVariantTest, TheAttributeBitIsAlphaWhereTheDescriptorCountsOneAlphaBit) {
  // The low four bits of the descriptor count the alpha bits. With a count of one, bit 15 becomes
  // a fourth component of 0 or 255: 0x83e0 is green with the bit set and gives 0 255 0 255, while
  // 0x7c00 is red with it clear and gives 255 0 0 0. A count of eight cannot describe a 16-bit
  // pixel, and the bit is dropped. An index past such a map gives four zeros, alpha included.
  const VariantCase cases[] = {
      {"type 2, 16 bits, one alpha bit",
       FileBytes(TgaFile{.width = 4,
                         .depth = 16,
                         .descriptor = 1,
                         .pixels = Join(Le16(0x7c00), Le16(0x83e0), Le16(0x801f), Le16(0))}),
       4,
       1,
       4,
       {255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0},
       AlphaVerdict::kStraight},
      {"type 2, 15 bits, one alpha bit",
       FileBytes(TgaFile{.depth = 15, .descriptor = 1, .pixels = Le16(0xffff)}),
       1,
       1,
       4,
       {255, 255, 255, 255},
       AlphaVerdict::kStraight},
      {"type 10, 16 bits, one alpha bit",
       FileBytes(TgaFile{.type = 10,
                         .width = 3,
                         .depth = 16,
                         .descriptor = 1,
                         .pixels = Join(Bytes{0x81}, Le16(0x801f), Bytes{0x00}, Le16(0x03e0))}),
       3,
       1,
       4,
       {0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 0, 0},
       AlphaVerdict::kStraight},
      {"type 2, 16 bits, eight alpha bits: no alpha, as before",
       FileBytes(TgaFile{.depth = 16, .descriptor = 8, .pixels = Le16(0xfc00)}),
       1,
       1,
       3,
       {255, 0, 0}},
      {"type 1, 16-bit entries, one alpha bit",
       FileBytes(TgaFile{.type = 1,
                         .mapLength = 2,
                         .mapEntryBits = 16,
                         .width = 3,
                         .depth = 8,
                         .descriptor = 1,
                         .map = Join(Le16(0x7c00), Le16(0x801f)),
                         .pixels = {1, 0, 2}}),
       3,
       1,
       4,
       {0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0},
       AlphaVerdict::kStraight},
      {"type 9, 15-bit entries, no alpha bit",
       FileBytes(TgaFile{.type = 9,
                         .mapLength = 2,
                         .mapEntryBits = 15,
                         .width = 2,
                         .depth = 8,
                         .map = Join(Le16(0x7c00), Le16(0x801f)),
                         .pixels = {0x81, 1}}),
       2,
       1,
       3,
       {0, 0, 255, 0, 0, 255}},
  };
  for (const VariantCase& c : cases) ExpectEveryWayGives(c);
}

TEST(ReadTGAEveryVariantTest, IndicesMapToTheEntryTheMapsFirstIndexNames) {
  // A pixel's index less mapFirst picks the entry. With a map from index 2, pixel 3 shows entry 1,
  // and indices 0, 1 and 5 fall outside it and are black. Entries that the index size cannot reach
  // still take up bytes in the file: with a map from 254, entries 2 and 3 would be indices 256 and
  // 257, and they must be stepped over to find the pixels. A map cut short leaves its picture zero
  // and reports it.
  const VariantCase cases[] = {
      {"8-bit indices, map from index 2",
       FileBytes(TgaFile{.type = 1,
                         .mapFirst = 2,
                         .mapLength = 3,
                         .mapEntryBits = 24,
                         .width = 6,
                         .depth = 8,
                         .map = Join(Bgr(0), Bgr(1), Bgr(2)),
                         .pixels = {0, 1, 2, 3, 4, 5}}),
       6, 1, 3, Join(kBlack, kBlack, Rgb(0), Rgb(1), Rgb(2), kBlack)},
      {"8-bit indices, map from index 254: the entries past 255 skipped",
       FileBytes(TgaFile{.type = 1,
                         .mapFirst = 254,
                         .mapLength = 4,
                         .mapEntryBits = 24,
                         .width = 3,
                         .depth = 8,
                         .map = Join(Bgr(0), Bgr(1), Bgr(2), Bgr(3)),
                         .pixels = {254, 255, 0}}),
       3, 1, 3, Join(Rgb(0), Rgb(1), kBlack)},
      {"8-bit indices, map from index 300: all black",
       FileBytes(TgaFile{.type = 9,
                         .mapFirst = 300,
                         .mapLength = 2,
                         .mapEntryBits = 24,
                         .width = 2,
                         .depth = 8,
                         .map = Join(Bgr(0), Bgr(1)),
                         .pixels = {0x00, 0, 0x00, 255}}),
       2, 1, 3, Join(kBlack, kBlack)},
      {"16-bit indices into 24-bit entries, those past the map black",
       FileBytes(TgaFile{.type = 1,
                         .mapLength = 3,
                         .mapEntryBits = 24,
                         .width = 5,
                         .depth = 16,
                         .map = Join(Bgr(0), Bgr(1), Bgr(2)),
                         .pixels = Join(Le16(2), Le16(0), Le16(1), Le16(3), Le16(65535))}),
       5, 1, 3, Join(Rgb(2), Rgb(0), Rgb(1), kBlack, kBlack)},
      {"16-bit indices run-length, map of 32 bits from index 256",
       FileBytes(TgaFile{.type = 9,
                         .mapFirst = 256,
                         .mapLength = 2,
                         .mapEntryBits = 32,
                         .width = 4,
                         .depth = 16,
                         .descriptor = 8,
                         .map = Join(Bgra(0), Bgra(1)),
                         .pixels = Join(Bytes{0x81}, Le16(257), Bytes{0x01}, Le16(256), Le16(0))}),
       4, 1, 4, Join(Rgba(1), Rgba(1), Rgba(0), Bytes(4, 0)), AlphaVerdict::kStraight},
      {"16-bit indices, map from index 65534: the entries past 65535 skipped",
       FileBytes(TgaFile{.type = 1,
                         .mapFirst = 65534,
                         .mapLength = 4,
                         .mapEntryBits = 24,
                         .width = 3,
                         .depth = 16,
                         .map = Join(Bgr(0), Bgr(1), Bgr(2), Bgr(3)),
                         .pixels = Join(Le16(65534), Le16(65535), Le16(0))}),
       3, 1, 3, Join(Rgb(0), Rgb(1), kBlack)},
      {"16-bit indices, 16-bit entries with alpha, cut in the map",
       FileBytes(TgaFile{.type = 1,
                         .mapLength = 3,
                         .mapEntryBits = 16,
                         .depth = 16,
                         .descriptor = 1,
                         .map = Le16(0x801f)}),
       1, 1, 4, Bytes(4, 0), AlphaVerdict::kStraight, ImageStatus::kCutShort},
  };
  for (const VariantCase& c : cases) ExpectEveryWayGives(c);
}

// Descriptor bit 0x10 means that rows are stored right to left, and 0x20 that the top row comes
// first. The two are independent, which gives four origins for the same stored bytes.
TEST(ReadTGAEveryVariantTest, EveryOriginGivesTheUprightPicture) {
  const Bytes stored = Join(Bgr(0), Bgr(1), Bgr(2), Bgr(3));
  // Stored rows: 0 1 2 / 2 2 3.
  const Bytes packets = Join(Bytes{0x01}, Bgr(0), Bgr(1), Bytes{0x82}, Bgr(2), Bytes{0x00}, Bgr(3));
  // Same pixels under another descriptor, so differences between the results come from the origin
  // alone.
  auto raw = [&](Byte descriptor) {
    return FileBytes(TgaFile{.width = 2, .height = 2, .descriptor = descriptor, .pixels = stored});
  };
  auto runLength = [&](Byte descriptor) {
    return FileBytes(
        TgaFile{.type = 10, .width = 3, .height = 2, .descriptor = descriptor, .pixels = packets});
  };
  // Pixels 0 1 / 2 3 stored from the top right end up as 3 2 / 1 0, the exact reverse. In the
  // run-length picture the rows 0 1 2 / 2 2 3 turn into 2 1 0 / 3 2 2 for a bottom-right origin,
  // so runs have to be mirrored within their rows. The cut cases give four pixels to a picture of
  // six, and since rows fill from the right the black pixels lie on the left of the second stored
  // row.
  const VariantCase cases[] = {
      {"bottom-left", raw(0x00), 2, 2, 3, Join(Rgb(0), Rgb(1), Rgb(2), Rgb(3))},
      {"bottom-right", raw(0x10), 2, 2, 3, Join(Rgb(1), Rgb(0), Rgb(3), Rgb(2))},
      {"top-left", raw(0x20), 2, 2, 3, Join(Rgb(2), Rgb(3), Rgb(0), Rgb(1))},
      {"top-right", raw(0x30), 2, 2, 3, Join(Rgb(3), Rgb(2), Rgb(1), Rgb(0))},
      {"run-length, bottom-right", runLength(0x10), 3, 2, 3,
       Join(Rgb(2), Rgb(1), Rgb(0), Rgb(3), Rgb(2), Rgb(2))},
      {"run-length, top-right", runLength(0x30), 3, 2, 3,
       Join(Rgb(3), Rgb(2), Rgb(2), Rgb(2), Rgb(1), Rgb(0))},
      {"grey, top-right",
       FileBytes(TgaFile{.type = 3,
                         .width = 3,
                         .height = 2,
                         .depth = 8,
                         .descriptor = 0x30,
                         .pixels = {1, 2, 3, 4, 5, 6}}),
       3,
       2,
       1,
       {6, 5, 4, 3, 2, 1}},
      {"32 bits, bottom-right",
       FileBytes(TgaFile{
           .width = 3, .depth = 32, .descriptor = 0x18, .pixels = Join(Bgra(0), Bgra(1), Bgra(2))}),
       3, 1, 4, Join(Rgba(2), Rgba(1), Rgba(0)), AlphaVerdict::kStraight},
      // The second row holds its rightmost pixel only.
      {"bottom-right, cut in a row",
       FileBytes(TgaFile{.width = 3, .height = 2, .descriptor = 0x10, .pixels = stored}), 3, 2, 3,
       Join(Rgb(2), Rgb(1), Rgb(0), kBlack, kBlack, Rgb(3)), AlphaVerdict::kNone,
       ImageStatus::kCutShort},
      {"top-right, cut in a row",
       FileBytes(TgaFile{.width = 3, .height = 2, .descriptor = 0x30, .pixels = stored}), 3, 2, 3,
       Join(kBlack, kBlack, Rgb(3), Rgb(2), Rgb(1), Rgb(0)), AlphaVerdict::kNone,
       ImageStatus::kCutShort},
      {"right to left, no columns",
       FileBytes(TgaFile{.width = 0, .height = 2, .descriptor = 0x10}),
       0,
       2,
       3,
       {}},
  };
  for (const VariantCase& c : cases) ExpectEveryWayGives(c);
}

TEST(ReadTGAEveryVariantTest, TheExtensionAreaSaysWhetherTheAlphaIsReal) {
  // A picture of two 32-bit pixels that the cases below extend with trailing areas. Its alpha
  // bytes are 0x40 and 0x41, so it can be told whether they were kept or set to 255.
  const Bytes file32 = FileBytes(
      TgaFile{.width = 2, .depth = 32, .descriptor = 8, .pixels = Join(Bgra(0), Bgra(1))});
  const Bytes stored32 = Join(Rgba(0), Rgba(1));
  const Bytes opaque32 = Join(WithAlpha(Rgb(0), 255), WithAlpha(Rgb(1), 255));
  Bytes badSignature = TgaWithExtension(file32, 0);
  // The last byte of the footer is a NUL and the one before it the full stop that closes the
  // signature. With a comma there the footer no longer counts as one, and the extension area
  // behind it is not looked for.
  badSignature[badSignature.size() - 2] = ',';
  Bytes badSize = TgaWithExtension(file32, 0);
  // The extension area begins where the picture file ends, and its first two bytes hold its size,
  // 495, low byte first. Clearing the first leaves 256.
  badSize[file32.size()] = 0;
  // These two lengths lie on either side of how far back the reader looks. With 495 bytes of
  // extension area and 26 of footer, the area starts 921 bytes before the end in one case and 1121
  // in the other. The nearer one must count and the farther one be ignored.
  const Bytes developerArea = Bytes(400, 7);
  const Bytes farDeveloperArea = Bytes(600, 7);
  auto withFooter = [&](uint32_t offset) { return Join(file32, TgaFooter(offset)); };
  // Attribute types 0, 1 and 2 make the alpha 255 and the verdict none, yet the picture keeps its
  // component count. Type 4 changes the verdict and leaves the bytes alone. If the area is
  // unusable, or its type is unknown, the stored alpha is kept as straight. The offset of
  // file32.size() + 1 makes the area reach one byte into the footer. Where alpha is dropped, a
  // pixel whose index misses the map turns into opaque black rather than four zeros.
  const VariantCase cases[] = {
      {"attributes 3: straight", TgaWithExtension(file32, 3), 2, 1, 4, stored32,
       AlphaVerdict::kStraight},
      {"attributes 4: premultiplied", TgaWithExtension(file32, 4), 2, 1, 4, stored32,
       AlphaVerdict::kPremultiplied},
      {"attributes 0: no alpha", TgaWithExtension(file32, 0), 2, 1, 4, opaque32},
      {"attributes 1: undefined, to be ignored", TgaWithExtension(file32, 1), 2, 1, 4, opaque32},
      {"attributes 2: undefined, to be kept", TgaWithExtension(file32, 2), 2, 1, 4, opaque32},
      {"attributes 9, no such type", TgaWithExtension(file32, 9), 2, 1, 4, stored32,
       AlphaVerdict::kStraight},
      {"a developer area after the extension area",
       Join(file32, TgaExtensionArea(0), developerArea,
            TgaFooter(static_cast<uint32_t>(file32.size()))),
       2, 1, 4, opaque32},
      {"an extension area out of reach, ignored",
       Join(file32, TgaExtensionArea(0), farDeveloperArea,
            TgaFooter(static_cast<uint32_t>(file32.size()))),
       2, 1, 4, stored32, AlphaVerdict::kStraight},
      {"a footer without an extension area", withFooter(0), 2, 1, 4, stored32,
       AlphaVerdict::kStraight},
      {"an extension offset past the end", withFooter(1000), 2, 1, 4, stored32,
       AlphaVerdict::kStraight},
      {"an extension offset inside the header", Join(file32, TgaExtensionArea(0), TgaFooter(4)), 2,
       1, 4, stored32, AlphaVerdict::kStraight},
      {"an extension area overlapping the footer",
       Join(file32, TgaExtensionArea(0), TgaFooter(static_cast<uint32_t>(file32.size() + 1))), 2, 1,
       4, stored32, AlphaVerdict::kStraight},
      {"an extension area of another size", badSize, 2, 1, 4, stored32, AlphaVerdict::kStraight},
      {"a damaged signature", badSignature, 2, 1, 4, stored32, AlphaVerdict::kStraight},
      {"grey and alpha, attributes 0",
       TgaWithExtension(
           FileBytes(TgaFile{.type = 11, .width = 2, .depth = 16, .pixels = {0x81, 4, 5}}), 0),
       2,
       1,
       2,
       {4, 255, 4, 255}},
      {"16 bits with an alpha bit, attributes 2",
       TgaWithExtension(FileBytes(TgaFile{.depth = 16, .descriptor = 1, .pixels = Le16(0x001f)}),
                        2),
       1,
       1,
       4,
       {0, 0, 255, 255}},
      {"32-bit entries, attributes 1",
       TgaWithExtension(FileBytes(TgaFile{.type = 1,
                                          .mapLength = 2,
                                          .mapEntryBits = 32,
                                          .width = 3,
                                          .depth = 8,
                                          .map = Join(Bgra(0), Bgra(1)),
                                          .pixels = {1, 0, 7}}),
                        1),
       3, 1, 4, Join(WithAlpha(Rgb(1), 255), WithAlpha(Rgb(0), 255), WithAlpha(kBlack, 255))},
      {"16-bit indices into 32-bit entries, attributes 4",
       TgaWithExtension(
           FileBytes(TgaFile{.type = 1,
                             .mapLength = 1,
                             .mapEntryBits = 32,
                             .depth = 16,
                             .map = Bgra(3),
                             .pixels = Le16(0)}),
           4),
       1, 1, 4, Rgba(3), AlphaVerdict::kPremultiplied},
      {"24 bits: no alpha, whatever the extension area says",
       TgaWithExtension(FileBytes(TgaFile{.pixels = Bgr(2)}), 4), 1, 1, 3, Rgb(2)},
  };
  for (const VariantCase& c : cases) ExpectEveryWayGives(c);
}

// The extension area is found from a pipe, which cannot seek, and from a
// path, and before any pixel is decoded: the header alone gives it.
TEST(ReadTGAEveryVariantTest, TheExtensionAreaIsFoundFromAnyInput) {
  Bytes rows;
  // The stored alpha is 0 throughout, and attribute type 0 asks for it to be ignored. A 255 in the
  // result can therefore come only from an extension area that was found.
  for (int i = 0; i < 200 * 200; ++i) rows.insert(rows.end(), {Byte(i), Byte(i >> 8), 7, 0});
  const Bytes file = TgaWithExtension(
      FileBytes(TgaFile{.width = 200, .height = 200, .depth = 32, .pixels = rows}), 0);
  ImageResult fromMemory = ReadImage(ImageSource::Memory(file.data(), file.size(), "x.tga"));
  // The picture read from memory is the standard for the path and the pipe. The check of its
  // fourth byte below proves that this standard itself had its alpha replaced.
  Bytes expected = TakePixels(&fromMemory);
  ASSERT_EQ(fromMemory.status, ImageStatus::kLoaded);
  EXPECT_EQ(fromMemory.facts.alpha, AlphaVerdict::kNone);
  EXPECT_EQ(expected[3], 255);

  std::string path = testing::TempDir() + "read_tga_extension.tga";
  ASSERT_TRUE(WriteBytes(path, file));
  ImageResult fromPath = ReadImage(ImageSource::Path(path.c_str()));
  EXPECT_EQ(fromPath.facts.alpha, AlphaVerdict::kNone);
  EXPECT_EQ(TakePixels(&fromPath), expected);
  remove(path.c_str());

#ifndef _WIN32
  // The file is over 160000 bytes, more than a pipe usually holds at once, so the writing has to
  // go on in another thread while ReadImage reads.
  std::thread writer;
  FILE* pipe = OpenPipe(file, &writer);
  ASSERT_NE(pipe, nullptr);
  ImageResult fromPipe = ReadImage(ImageSource::File(pipe, "x.tga"));
  // Joined before the read end is closed, so the writer is not left writing into a closed pipe. A
  // thread object that is still joinable when destroyed would end the program.
  writer.join();
  fclose(pipe);
  EXPECT_EQ(fromPipe.facts.alpha, AlphaVerdict::kNone);
  EXPECT_EQ(TakePixels(&fromPipe), expected);
#endif

  // No pixels are handed out here, but the byte count a full decode would need is already known,
  // 160000, and so is the alpha verdict.
  ImageResult header = ReadImageHeader(ImageSource::Memory(file.data(), file.size(), "x.tga"));
  EXPECT_EQ(header.status, ImageStatus::kLoaded);
  EXPECT_EQ(header.pixels, nullptr);
  EXPECT_EQ(header.facts.alpha, AlphaVerdict::kNone);
  EXPECT_EQ(header.bytes, 200u * 200 * 4);
}

TEST(ReadTGAEveryVariantTest, TheFactsNameTheVariant) {
  // The files set neither map nor pixel data, as the facts come from the header fields. Entries of
  // 16 bits give three components when the descriptor counts no alpha bit, and a 16-bit pixel
  // gives four when it counts one. The classic readers are expected to take types 1, 2 and 10 as
  // given here, and not the grey types or 16-bit indices.
  const struct {
    Bytes file;
    const char* variant;
    int storedBits;
    int paletteEntries;
    int storedComponents;
    ImageOrigin origin;
    AlphaVerdict alpha;
    bool classicReadersTake;
  } cases[] = {
      {FileBytes(TgaFile{.type = 10, .depth = 32, .descriptor = 0x28}),
       "TGA type 10, 32 bits, top-left origin", 32, 0, 4, ImageOrigin::kTopLeft,
       AlphaVerdict::kStraight, true},
      {FileBytes(TgaFile{.type = 1, .mapLength = 256, .mapEntryBits = 24, .depth = 8}),
       "TGA type 1, 8-bit indices into 256 entries of 24 bits", 8, 256, 3, ImageOrigin::kBottomLeft,
       AlphaVerdict::kNone, true},
      {FileBytes(TgaFile{.type = 9, .mapLength = 300, .mapEntryBits = 16, .depth = 16}),
       "TGA type 9, 16-bit indices into 300 entries of 16 bits", 16, 300, 3,
       ImageOrigin::kBottomLeft, AlphaVerdict::kNone, false},
      {FileBytes(TgaFile{.type = 3, .depth = 8, .descriptor = 0x10}),
       "TGA type 3, 8 bits, bottom-right origin", 8, 0, 1, ImageOrigin::kBottomRight,
       AlphaVerdict::kNone, false},
      {FileBytes(TgaFile{.type = 11, .depth = 16, .descriptor = 0x38}),
       "TGA type 11, 16 bits, top-right origin", 16, 0, 2, ImageOrigin::kTopRight,
       AlphaVerdict::kStraight, false},
      {FileBytes(TgaFile{.depth = 16, .descriptor = 1}), "TGA type 2, 16 bits, bottom-left origin",
       16, 0, 4, ImageOrigin::kBottomLeft, AlphaVerdict::kStraight, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    // The status is kLoaded even though these files end before their pixels: asking for the header
    // alone does not reach the missing part.
    ImageResult result = ReadImageHeader(ImageSource::Memory(c.file.data(), c.file.size(), "x"));
    EXPECT_EQ(result.status, ImageStatus::kLoaded) << result.message;
    EXPECT_STREQ(result.facts.format, "TGA");
    EXPECT_STREQ(result.facts.variant, c.variant);
    EXPECT_EQ(result.facts.storedBitsPerPixel, c.storedBits);
    EXPECT_EQ(result.facts.paletteEntries, c.paletteEntries);
    EXPECT_EQ(result.facts.storedComponents, c.storedComponents);
    EXPECT_EQ(result.facts.origin, c.origin);
    EXPECT_EQ(result.facts.alpha, c.alpha);
    EXPECT_EQ(result.facts.classicReadersTake, c.classicReadersTake);
  }
}

TEST(ReadTGAEveryVariantTest, RefusesWhatNoFileHolds) {
  // For a damaged file damagedAt is the offset of the header byte to blame: 16 is the pixel depth
  // and 7 the size of a map entry. It is 0 for the refusals that are no damage. The last case
  // needs 64-bit arithmetic for its message, since 65535 x 65535 x 2 is 8589672450.
  const struct {
    TgaFile tga;
    ImageStatus status;
    uint64_t damagedAt;
    const char* message;
  } cases[] = {
      {{.type = 3, .depth = 24}, ImageStatus::kDamaged, 16, "x.tga: a grey TGA of 24-bit pixels"},
      {{.type = 11, .depth = 0}, ImageStatus::kDamaged, 16, "x.tga: a grey TGA of 0-bit pixels"},
      {{.type = 1, .mapLength = 1, .mapEntryBits = 24, .depth = 12},
       ImageStatus::kDamaged,
       7,
       "x.tga: a TGA colour map of 24-bit entries for 12-bit pixels"},
      {{.type = 0},
       ImageStatus::kUnsupportedVariant,
       0,
       "x.tga: a TGA of image type 0 holds no picture"},
      {{.type = 3, .width = 65535, .height = 65535, .depth = 16},
       ImageStatus::kTooLarge,
       0,
       "x.tga: 65535 x 65535 x 2 bytes is 8589672450 bytes, over the limit of 2147483647 (the "
       "library's)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Bytes file = FileBytes(c.tga);
    ImageResult result = ReadImage(ImageSource::Memory(file.data(), file.size(), "x.tga"));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.damagedAt, c.damagedAt);
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(result.pixels, nullptr);
  }
}

// A picture whose allocation fails frees the colour table of its 16-bit
// indices (the leak checker would say so) and says why.
TEST(ReadTGAEveryVariantTest, APictureWithoutMemoryIsRefused) {
  const Bytes file = FileBytes(TgaFile{.type = 1,
                                       .mapLength = 2,
                                       .mapEntryBits = 24,
                                       .depth = 16,
                                       .map = Bytes(6, 1),
                                       .pixels = {1, 0}});
  ImageOptions options;
  // Fails each request made of it. The message expected below speaks of the picture's 3 bytes, one
  // pixel of a 24-bit map, so decoding must have come as far as the picture itself before it
  // failed.
  options.allocator.allocate = [](size_t, void*) -> void* { return nullptr; };
  options.allocator.release = [](void* block, void*) { free(block); };
  ImageResult result = ReadImage(ImageSource::Memory(file.data(), file.size(), "x.tga"), options);
  EXPECT_EQ(result.status, ImageStatus::kOutOfMemory);
  EXPECT_STREQ(result.message, "x.tga: out of memory for a picture of 3 bytes");
}

// Every sample decodes in the options API, from memory, through the fast
// paths as through the plain ones; where the classic API takes one and it
// needs none of the options API's readings, to the same picture.
TEST(ReadTGAEveryVariantTest, EverySampleDecodes) {
  for (const SampleImage& sample : SampleImages()) {
    if (FormatOfName(sample.name.c_str()) != FormatWithSuffix("tga")) continue;
    SCOPED_TRACE(sample.name);
    ImageResult result = ReadImage(
        ImageSource::Memory(sample.bytes.data(), sample.bytes.size(), sample.name.c_str()));
    Bytes pixels = TakePixels(&result);
    EXPECT_EQ(result.status, ImageStatus::kLoaded) << result.message;
    // Plain paths with the bottom row first, the order in which ReadImage handed out the pixels it
    // is compared with.
    ImageResult plain = DecodeEveryVariant(sample.bytes, true, false);
    EXPECT_EQ(TakePixels(&plain), pixels);
    Decoded classic = DecodeBytes(ReadTGAFromMemory, sample.bytes);
    // The flag is tested both ways: the classic reader has to succeed where it is set and to fail
    // where it is clear.
    if (result.facts.classicReadersTake) {
      ASSERT_EQ(classic.ok, 1);
      EXPECT_EQ(classic.width, result.width);
      EXPECT_EQ(classic.height, result.height);
    } else {
      EXPECT_EQ(classic.ok, 0);
    }
  }
}

// Every single-byte change and every cut of each sample, in the options
// API: the fast paths give what the plain ones give, status, facts and
// pixels, in either row order. The sanitizer build checks each for faults.
TEST(ReadTGAEveryVariantTest, EveryByteChangeOfASampleDecodesAlikeOnBothPaths) {
  // Compares two decodes of the same bytes with each other and not with a known picture, so it
  // also works for damaged files whose right outcome is not written down anywhere. A refusal
  // passes if both paths refuse with the same status.
  auto expectAlike = [](const Bytes& file, const std::string& what) {
    for (bool topFirst : {false, true}) {
      ImageResult fast = DecodeEveryVariant(file, false, topFirst);
      ImageResult plain = DecodeEveryVariant(file, true, topFirst);
      // Copies and frees both blocks before the comparison, so nothing piles up over the many
      // files tried.
      Bytes fastPixels = TakePixels(&fast), plainPixels = TakePixels(&plain);
      if (fast.status != plain.status || fastPixels != plainPixels ||
          fast.facts.alpha != plain.facts.alpha || fast.components != plain.components)
        ADD_FAILURE() << what << (topFirst ? ", top first" : "");
    }
  };
  for (const SampleImage& sample : SampleImages()) {
    if (FormatOfName(sample.name.c_str()) != FormatWithSuffix("tga")) continue;
    Bytes file = sample.bytes;
    for (size_t at = 0; at < file.size(); ++at) {
      const Byte original = file[at];
      // Five values a byte: the two extremes and three single flipped bits. Flipping 0x80 turns a
      // run packet into a raw one, so 0x83 becomes 0x03, and flipping 0x10 in the descriptor
      // reverses the direction of the rows.
      for (Byte value : {Byte(0), Byte(0xFF), Byte(original ^ 0x01), Byte(original ^ 0x10),
                         Byte(original ^ 0x80)}) {
        file[at] = value;
        expectAlike(file, sample.name + ", byte " + std::to_string(at) + " set to " +
                              std::to_string(value));
      }
      // Put back before moving on, so that a file under test differs from the sample in one byte
      // at most.
      file[at] = original;
    }
    // Starts with the empty file and stops one byte short of the whole sample, so the cuts pass
    // through the header and whatever follows it.
    for (size_t length = 0; length < file.size(); ++length)
      expectAlike(Bytes(file.begin(), file.begin() + length),
                  sample.name + ", cut to " + std::to_string(length));
  }
}

}  // namespace

}  // namespace quorvane::detail
