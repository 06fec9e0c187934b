#include "ReadTGA.h"

#include <quorvane/ImageReader.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "DecodeForTest.h"
#include "ImageFiles.h"
#include "LittleEndian.h"

namespace quorvane::detail {

namespace {

const int kTopLeft = 0x20;
const int kBottomLeft = 0;

// Pixel k as the file stores it (blue 0x1k, green 0x2k, red 0x3k, alpha
// 0x4k) and as the reader hands it out.
Bytes Bgr(int k) {
  return {Bytes::value_type(0x10 + k), Bytes::value_type(0x20 + k), Bytes::value_type(0x30 + k)};
}
Bytes Rgb(int k) {
  return {Bytes::value_type(0x30 + k), Bytes::value_type(0x20 + k), Bytes::value_type(0x10 + k)};
}
Bytes Bgra(int k) { return Join(Bgr(k), Bytes{Bytes::value_type(0x40 + k)}); }
Bytes Rgba(int k) { return Join(Rgb(k), Bytes{Bytes::value_type(0x40 + k)}); }
const Bytes kBlack = {0, 0, 0};

Bytes Le16(uint16_t value) {
  Bytes field(2);
  PutLe16(field.data(), value);
  return field;
}

struct DecodeCase {
  const char* what;
  TgaFile tga;
  Decoded expected;
};

// The reader and its twin without the buffered fast path: every case runs
// through both.
const NamedReader kDecoders[] = {{"ReadTGAFromMemory", ReadTGAFromMemory},
                                 {"ReadTGAPlainFromMemory", ReadTGAPlainFromMemory}};

void ExpectDecodes(const DecodeCase& c) {
  ExpectEachReaderGives(kDecoders, c.what, FileBytes(c.tga), c.expected);
}

TEST(ReadTGATest, DecodesTheCasesThatMatter) {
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
    TgaFile tga = c.tga;
    tga.descriptor = kTopLeft;
    tga.pixels = Bytes(8, 0x81);
    ExpectEachReaderGives(kDecoders, c.message + " type " + std::to_string(c.tga.type),
                          FileBytes(tga), {.printed = c.message}, "pic.tga");
  }
}

TEST(ReadTGATest, FailsSilentlyOnShortHeadersAndOversizedPictures) {
  Bytes wholeHeader = FileBytes(TgaFile{.descriptor = kTopLeft, .pixels = Bgr(0)});
  const Bytes files[] = {
      {},
      Bytes(wholeHeader.begin(), wholeHeader.begin() + 17),
      // Over 2^31 - 1 bytes.
      FileBytes(TgaFile{.width = 65535, .height = 65535, .depth = 32, .descriptor = kTopLeft}),
      FileBytes(
          TgaFile{.type = 10, .width = 65535, .height = 32769, .depth = 8, .descriptor = kTopLeft}),
  };
  for (const Bytes& file : files)
    ExpectEachReaderGives(kDecoders, std::to_string(file.size()) + " bytes", file, {});
}

TEST(ReadTGATest, ColourMappedMatchesTrueColourWithTheSameColours) {
  Bytes map;
  Bytes indices;
  for (int i = 0; i < 256; ++i) {
    map.insert(map.end(),
               {Bytes::value_type(i), Bytes::value_type(255 - i), Bytes::value_type(i ^ 0xa5)});
    indices.push_back(static_cast<unsigned char>(i * 7));  // 7 is odd, so every index once
  }
  Bytes trueColour;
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
  const size_t lengths[] = {1,  2,  3,  5,  15, 16, 17,  18,  21, 32,
                            33, 47, 48, 63, 64, 65, 100, 127, 128};
  Bytes map;  // blue, green, red, alpha
  for (int i = 0; i < 256; ++i)
    map.insert(map.end(), {Byte(i * 7 + 1), Byte(i * 13 + 2), Byte(i * 29 + 3), Byte(i * 31 + 4)});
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
      v %= 256;
      return mapped ? Bytes{Byte(v)}
                    : Bytes(map.begin() + 4 * v, map.begin() + 4 * v + kind.storedBytes);
    };
    // What the reader makes of it: red, green, blue (, alpha).
    auto handedOut = [&](const Bytes& pixel) {
      Bytes bgr = mapped
                      ? Bytes(map.begin() + 4 * pixel[0], map.begin() + 4 * pixel[0] + entryBytes)
                      : pixel;
      if (bgr.size() >= 3) std::swap(bgr[0], bgr[2]);
      return bgr;
    };
    Bytes packets;
    std::vector<Bytes> sequence;  // the stored pixels in file order
    size_t next = 0;
    for (size_t length : lengths) {
      Bytes run = stored(next++);
      packets.push_back(Byte(0x80 | (length - 1)));
      packets.insert(packets.end(), run.begin(), run.end());
      sequence.insert(sequence.end(), length, run);
      packets.push_back(Byte(length - 1));
      for (size_t i = 0; i < length; ++i) {
        Bytes raw = stored(next++);
        packets.insert(packets.end(), raw.begin(), raw.end());
        sequence.push_back(raw);
      }
    }
    packets.insert(packets.end(), 8, 0);
    for (uint16_t height : {1, 2}) {
      for (Byte descriptor : {kTopLeft, kBottomLeft}) {
        uint16_t width = static_cast<uint16_t>(sequence.size() / height);
        Bytes expected;
        for (int row = 0; row < height; ++row) {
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
        if (mapped) {
          tga.mapLength = 256;
          tga.mapEntryBits = kind.mapEntryBits;
          for (int i = 0; i < 256; ++i)
            tga.map.insert(tga.map.end(), map.begin() + 4 * i, map.begin() + 4 * i + entryBytes);
        }
        int components = static_cast<int>(expected.size() / sequence.size());
        ExpectDecodes({kind.what, tga, {1, width, height, components, expected}});
      }
    }
  }
}

// Pictures larger than the reader's buffers, so that reads span blocks,
// pieces and refills, in both row orders.
TEST(ReadTGATest, LargePicturesDecodePixelForPixel) {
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
        out[0] = colour[2];
        out[1] = colour[1];
        out[2] = colour[0];
      }
    }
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

TEST(ReadTGATest, ReadsFromAPathAndNamesItInMessages) {
  std::string good = testing::TempDir() + "read_tga_good.tga";
  std::string refused = testing::TempDir() + "read_tga_refused.tga";
  for (const auto& [path, bytes] :
       {std::pair{good, FileBytes(TgaFile{.descriptor = kTopLeft, .pixels = Bgr(3)})},
        std::pair{refused, FileBytes(TgaFile{.type = 0, .descriptor = kTopLeft})}})
    ASSERT_TRUE(WriteBytes(path, bytes));
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  ASSERT_EQ(ReadTGA(good.c_str(), &pixels, &width, &height, &components), 1);
  EXPECT_EQ(Bytes(pixels, pixels + 3), Rgb(3));
  free(pixels);

  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadTGA(refused.c_str(), &pixels, &width, &height, &components), 0);
  EXPECT_EQ(ReadTGA((good + ".missing").c_str(), &pixels, &width, &height, &components), 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] The file " + refused + " contains no image data\n");
  remove(good.c_str());
  remove(refused.c_str());
}

}  // namespace

}  // namespace quorvane::detail
