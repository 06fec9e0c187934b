#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "DecodeForTest.h"
#include <quorvane/ImageReader.h>

namespace {

const int kTopLeft = 0x20;
const int kBottomLeft = 0;

struct TgaHeader {
  int type;
  int width;
  int height;
  int depth;
  int descriptor;
  int mapType;
  int mapLength;
  int entrySize;
  int idLength;
};

TgaHeader TrueColour(int type, int width, int height, int depth, int descriptor = kTopLeft) {
  return {type, width, height, depth, descriptor, 0, 0, 0, 0};
}

TgaHeader ColourMapped(int type, int width, int height, int mapLength, int entrySize,
                       int descriptor = kTopLeft) {
  return {type, width, height, 8, descriptor, 1, mapLength, entrySize, 0};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The 18-byte header followed by `rest` (image ID, colour map, pixels).
Bytes Tga(const TgaHeader& h, const Bytes& rest) {
  Bytes file(18);
  file[0] = h.idLength;
  file[1] = h.mapType;
  file[2] = h.type;
  PutLe16(&file[5], h.mapLength);
  file[7] = h.entrySize;
  PutLe16(&file[12], h.width);
  PutLe16(&file[14], h.height);
  file[16] = h.depth;
  file[17] = h.descriptor;
  return Cat({file, rest});
}

// Pixel k as the file stores it (blue 0x1k, green 0x2k, red 0x3k, alpha
// 0x4k) and as the reader hands it out.
Bytes Bgr(int k) {
  return {Bytes::value_type(0x10 + k), Bytes::value_type(0x20 + k), Bytes::value_type(0x30 + k)};
}
Bytes Rgb(int k) {
  return {Bytes::value_type(0x30 + k), Bytes::value_type(0x20 + k), Bytes::value_type(0x10 + k)};
}
Bytes Bgra(int k) { return Cat({Bgr(k), {Bytes::value_type(0x40 + k)}}); }
Bytes Rgba(int k) { return Cat({Rgb(k), {Bytes::value_type(0x40 + k)}}); }
const Bytes kBlack = {0, 0, 0};

Bytes Le16(unsigned value) {
  return {Bytes::value_type(value & 0xff), Bytes::value_type(value >> 8)};
}

struct DecodeCase {
  const char* what;
  Bytes file;
  int width;
  int height;
  int components;
  Bytes pixels;
};

void ExpectDecodes(const DecodeCase& c) {
  SCOPED_TRACE(c.what);
  Decoded d = DecodeBytes(DecodeTGA, c.file);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.printed, "");
  EXPECT_EQ(d.width, c.width);
  EXPECT_EQ(d.height, c.height);
  EXPECT_EQ(d.components, c.components);
  EXPECT_EQ(d.pixels, c.pixels);
}

TEST(ReadTGA, DecodesTheCasesThatMatter) {
  TgaHeader withId = TrueColour(2, 2, 2, 24);
  withId.idLength = 5;
  TgaHeader trueColourWithMap = TrueColour(2, 1, 1, 24);
  trueColourWithMap.mapType = 1;
  trueColourWithMap.mapLength = 3;
  trueColourWithMap.entrySize = 15;  // two bytes an entry
  const DecodeCase cases[] = {
      {"top-left origin: first stored row ends up last",
       Tga(TrueColour(2, 2, 2, 24, kTopLeft), Cat({Bgr(0), Bgr(1), Bgr(2), Bgr(3)})), 2, 2, 3,
       Cat({Rgb(2), Rgb(3), Rgb(0), Rgb(1)})},
      {"bottom-left origin: rows kept in file order",
       Tga(TrueColour(2, 2, 2, 24, kBottomLeft), Cat({Bgr(0), Bgr(1), Bgr(2), Bgr(3)})), 2, 2, 3,
       Cat({Rgb(0), Rgb(1), Rgb(2), Rgb(3)})},
      {"5-byte image ID skipped",
       Tga(withId, Cat({{9, 9, 9, 9, 9}, Bgr(0), Bgr(1), Bgr(2), Bgr(3)})), 2, 2, 3,
       Cat({Rgb(2), Rgb(3), Rgb(0), Rgb(1)})},
      {"32-bit keeps its fourth byte", Tga(TrueColour(2, 2, 1, 32), Cat({Bgra(0), Bgra(1)})), 2, 1,
       4, Cat({Rgba(0), Rgba(1)})},
      {"odd height: middle row stays", Tga(TrueColour(2, 1, 3, 24), Cat({Bgr(0), Bgr(1), Bgr(2)})),
       1, 3, 3, Cat({Rgb(2), Rgb(1), Rgb(0)})},
      {"colour map of a true-colour file skipped",
       Tga(trueColourWithMap, Cat({Bytes(6, 0xee), Bgr(4)})), 1, 1, 3, Rgb(4)},
      {"8-bit true colour: one component, not swapped",
       Tga(TrueColour(2, 3, 1, 8), {1, 2, 3}),
       3,
       1,
       1,
       {1, 2, 3}},
      // 16-bit little-endian: red bits 10-14, green 5-9, blue 0-4, bit 15 ignored.
      {"16-bit pixels widened to red, green, blue",
       Tga(TrueColour(2, 5, 1, 16),
           Cat({Le16(0x7c00), Le16(0x03e0), Le16(0x001f), Le16(0x8000), Le16(0x4210)})),
       5,
       1,
       3,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 131, 131, 131}},
      {"run packet 0x83: four copies", Tga(TrueColour(10, 2, 2, 24), Cat({{0x83}, Bgr(5)})), 2, 2,
       3, Cat({Rgb(5), Rgb(5), Rgb(5), Rgb(5)})},
      // Stored rows: 0 1 2 / 2 2 3.
      {"raw and run packets crossing rows, top-left",
       Tga(TrueColour(10, 3, 2, 24, kTopLeft),
           Cat({{0x01}, Bgr(0), Bgr(1), {0x82}, Bgr(2), {0x00}, Bgr(3)})),
       3, 2, 3, Cat({Rgb(2), Rgb(2), Rgb(3), Rgb(0), Rgb(1), Rgb(2)})},
      {"raw and run packets crossing rows, bottom-left",
       Tga(TrueColour(10, 3, 2, 24, kBottomLeft),
           Cat({{0x01}, Bgr(0), Bgr(1), {0x82}, Bgr(2), {0x00}, Bgr(3)})),
       3, 2, 3, Cat({Rgb(0), Rgb(1), Rgb(2), Rgb(2), Rgb(2), Rgb(3)})},
      {"packets past the end of the image cut",
       Tga(TrueColour(10, 3, 1, 24), Cat({{0x81}, Bgr(1), {0x03}, Bgr(2), Bgr(3), Bgr(4), Bgr(5)})),
       3, 1, 3, Cat({Rgb(1), Rgb(1), Rgb(2)})},
      {"32-bit run-length pixels", Tga(TrueColour(10, 2, 1, 32), Cat({{0x81}, Bgra(6)})), 2, 1, 4,
       Cat({Rgba(6), Rgba(6)})},
      {"8-bit run-length pixels",
       Tga(TrueColour(10, 4, 1, 8), {0x82, 7, 0x00, 9}),
       4,
       1,
       1,
       {7, 7, 7, 9}},
      {"15-bit run-length pixels", Tga(TrueColour(10, 2, 1, 15), Cat({{0x81}, Le16(0x7fff)})), 2, 1,
       3, Bytes(6, 255)},
      // Stored index rows: 2 0 / 1 1.
      {"type 1, 24-bit map",
       Tga(ColourMapped(1, 2, 2, 3, 24), Cat({Bgr(0), Bgr(1), Bgr(2), {2, 0, 1, 1}})), 2, 2, 3,
       Cat({Rgb(1), Rgb(1), Rgb(2), Rgb(0)})},
      {"type 1, 32-bit map", Tga(ColourMapped(1, 2, 1, 2, 32), Cat({Bgra(0), Bgra(1), {1, 0}})), 2,
       1, 4, Cat({Rgba(1), Rgba(0)})},
      {"type 1, 15-bit map",
       Tga(ColourMapped(1, 2, 1, 2, 15), Cat({Le16(0x7c00), Le16(0x001f), {1, 0}})),
       2,
       1,
       3,
       {0, 0, 255, 255, 0, 0}},
      // Stored index rows: 1 1 / 0 2.
      {"type 9, 24-bit map",
       Tga(ColourMapped(9, 2, 2, 3, 24, kBottomLeft),
           Cat({Bgr(0), Bgr(1), Bgr(2), {0x81, 1, 0x01, 0, 2}})),
       2, 2, 3, Cat({Rgb(1), Rgb(1), Rgb(0), Rgb(2)})},
      {"type 9, 32-bit map", Tga(ColourMapped(9, 2, 2, 2, 32), Cat({Bgra(0), Bgra(1), {0x83, 1}})),
       2, 2, 4, Cat({Rgba(1), Rgba(1), Rgba(1), Rgba(1)})},
      {"map longer than 256 entries: the rest skipped",
       Tga(ColourMapped(1, 2, 1, 258, 24),
           Cat({Bgr(0), Bytes(3 * 254, 0xee), Bgr(1), Bgr(2), Bgr(3), {0, 255}})),
       2, 1, 3, Cat({Rgb(0), Rgb(1)})},
      {"type 1, index beyond the map is black",
       Tga(ColourMapped(1, 4, 1, 2, 24), Cat({Bgr(0), Bgr(1), {0, 1, 2, 255}})), 4, 1, 3,
       Cat({Rgb(0), Rgb(1), kBlack, kBlack})},
      {"type 9, index beyond the map is black",
       Tga(ColourMapped(9, 2, 1, 1, 24), Cat({Bgr(0), {0x81, 7}})), 2, 1, 3, Cat({kBlack, kBlack})},
      {"zero width", Tga(TrueColour(2, 0, 3, 24), {}), 0, 3, 3, {}},
      {"zero height", Tga(ColourMapped(9, 4, 0, 1, 32), Bgra(0)), 4, 0, 4, {}},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

// A file that ends early still decodes; what it lacks stays zero, even
// where a zero index would have meant a colour.
TEST(ReadTGA, TruncatedFilesLeaveTheRestZero) {
  TgaHeader cutInId = TrueColour(2, 1, 1, 24);
  cutInId.idLength = 9;
  const DecodeCase cases[] = {
      {"cut in the image ID", Tga(cutInId, {1, 2, 3}), 1, 1, 3, kBlack},
      {"cut mid-pixel, top-left",
       Tga(TrueColour(2, 2, 2, 24, kTopLeft), Cat({Bgr(0), Bgr(1), {0x12, 0x22}})), 2, 2, 3,
       Cat({kBlack, kBlack, Rgb(0), Rgb(1)})},
      {"cut mid-pixel, bottom-left",
       Tga(TrueColour(2, 2, 1, 24, kBottomLeft), Cat({Bgr(0), {0x11}})), 2, 1, 3,
       Cat({Rgb(0), kBlack})},
      {"cut mid 16-bit pixel", Tga(TrueColour(2, 2, 1, 16), {0xff, 0x7f, 0xff}), 2, 1, 3,
       Cat({{255, 255, 255}, kBlack})},
      {"cut in a raw packet", Tga(TrueColour(10, 2, 2, 24), Cat({{0x03}, Bgr(0), Bgr(1)})), 2, 2, 3,
       Cat({kBlack, kBlack, Rgb(0), Rgb(1)})},
      {"cut after a packet header",
       Tga(TrueColour(10, 2, 2, 24, kBottomLeft), Cat({{0x81}, Bgr(1), {0x83}})), 2, 2, 3,
       Cat({Rgb(1), Rgb(1), kBlack, kBlack})},
      {"cut in a run's pixel",
       Tga(TrueColour(10, 2, 2, 24, kBottomLeft), Cat({{0x81}, Bgr(1), {0x83, 0x10}})), 2, 2, 3,
       Cat({Rgb(1), Rgb(1), kBlack, kBlack})},
      {"type 9 cut after its map", Tga(ColourMapped(9, 2, 1, 1, 24), Bgr(1)), 2, 1, 3,
       Cat({kBlack, kBlack})},
      {"type 9 cut in a run", Tga(ColourMapped(9, 2, 1, 1, 24), Cat({Bgr(1), {0x81}})), 2, 1, 3,
       Cat({kBlack, kBlack})},
      {"type 1 cut in its indices", Tga(ColourMapped(1, 2, 1, 1, 24), Cat({Bgr(1), {0}})), 2, 1, 3,
       Cat({Rgb(1), kBlack})},
      {"type 1 cut in its map", Tga(ColourMapped(1, 1, 1, 2, 24), Bgr(1)), 1, 1, 3, kBlack},
      {"large run-length picture with nothing after the header",
       Tga(TrueColour(10, 1024, 1024, 24), {}), 1024, 1024, 3, Bytes(1024 * 1024 * 3, 0)},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

TEST(ReadTGA, RefusesWithItsMessage) {
  const std::string notValid = "[ERROR] The file pic.tga does not appear to be valid\n";
  TgaHeader noMapEntries = ColourMapped(9, 1, 1, 1, 0);
  struct {
    TgaHeader header;
    std::string message;
  } const cases[] = {
      {TrueColour(0, 1, 1, 24), "[ERROR] The file pic.tga contains no image data\n"},
      {TrueColour(3, 1, 1, 8),
       "[ERROR] The file pic.tga contains black & white data which is unsupported\n"},
      {TrueColour(11, 1, 1, 8),
       "[ERROR] The file pic.tga contains compressed black & white data which is unsupported\n"},
      {ColourMapped(32, 1, 1, 1, 24),
       "[ERROR] The file pic.tga contains compressed color map data which is un-supported\n"},
      {ColourMapped(33, 1, 1, 1, 24),
       "[ERROR] The file pic.tga contains compressed color map data which is un-supported (4pass "
       "quad tree process)\n"},
      {TrueColour(4, 1, 1, 24), notValid},
      {TrueColour(34, 1, 1, 24), notValid},
      {TrueColour(2, 1, 1, 12), notValid},
      {TrueColour(10, 1, 1, 40), notValid},
      {TrueColour(1, 1, 1, 16), notValid},  // colour-mapped with 16-bit indices
      {ColourMapped(1, 1, 1, 1, 8), notValid},
      {noMapEntries, notValid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " type " + std::to_string(c.header.type));
    Decoded d = DecodeBytes(DecodeTGA, Tga(c.header, Bytes(8, 0x81)), "pic.tga");
    EXPECT_EQ(d.ok, 0);
    EXPECT_EQ(d.printed, c.message);
  }
}

TEST(ReadTGA, FailsSilentlyOnShortHeadersAndOversizedPictures) {
  Bytes wholeHeader = Tga(TrueColour(2, 1, 1, 24), Bgr(0));
  const Bytes files[] = {
      {},
      Bytes(wholeHeader.begin(), wholeHeader.begin() + 17),
      Tga(TrueColour(2, 65535, 65535, 32), {}),  // over 2^31 - 1 bytes
      Tga(TrueColour(10, 65535, 32769, 8), {}),
  };
  for (const Bytes& file : files) {
    Decoded d = DecodeBytes(DecodeTGA, file);
    EXPECT_EQ(d.ok, 0) << file.size() << " bytes";
    EXPECT_EQ(d.printed, "");
  }
}

TEST(ReadTGA, ColourMappedMatchesTrueColourWithTheSameColours) {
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
  Decoded mapped =
      DecodeBytes(DecodeTGA, Tga(ColourMapped(1, 16, 16, 256, 24), Cat({map, indices})));
  Decoded direct = DecodeBytes(DecodeTGA, Tga(TrueColour(2, 16, 16, 24), trueColour));
  ASSERT_EQ(mapped.ok, 1);
  ASSERT_EQ(direct.ok, 1);
  EXPECT_EQ(mapped.components, 3);
  EXPECT_EQ(mapped.pixels, direct.pixels);
}

// Greedy run-length encoding of `count` pixels of `pixelBytes` bytes,
// packets crossing rows wherever they fall.
Bytes RunLengthEncode(const Bytes& stored, size_t pixelBytes) {
  size_t count = stored.size() / pixelBytes;
  auto same = [&](size_t a, size_t b) {
    return std::equal(stored.begin() + a * pixelBytes, stored.begin() + (a + 1) * pixelBytes,
                      stored.begin() + b * pixelBytes);
  };
  Bytes out;
  auto append = [&](size_t first, size_t pixels) {
    out.insert(out.end(), stored.begin() + first * pixelBytes,
               stored.begin() + (first + pixels) * pixelBytes);
  };
  for (size_t i = 0; i < count;) {
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run > 1) {
      out.push_back(static_cast<unsigned char>(127 + run));
      append(i, 1);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
      ++raw;
    out.push_back(static_cast<unsigned char>(raw - 1));
    append(i, raw);
    i += raw;
  }
  return out;
}

// Pictures larger than the reader's buffers, so that reads span blocks,
// pieces and refills, in both row orders.
TEST(ReadTGA, LargePicturesDecodePixelForPixel) {
  struct {
    int type;
    int width;
    int height;
    int descriptor;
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
    Bytes pixels = c.type >= 9 ? RunLengthEncode(stored, pixelBytes) : stored;
    TgaHeader header = colourMapped ? ColourMapped(c.type, c.width, c.height, 256, 24, c.descriptor)
                                    : TrueColour(c.type, c.width, c.height, 24, c.descriptor);
    Decoded d = DecodeBytes(DecodeTGA, Tga(header, colourMapped ? Cat({map, pixels}) : pixels));
    ASSERT_EQ(d.ok, 1);
    EXPECT_TRUE(d.pixels == expected);
  }
}

TEST(ReadTGA, ReadsFromAPathAndNamesItInMessages) {
  std::string good = testing::TempDir() + "read_tga_good.tga";
  std::string refused = testing::TempDir() + "read_tga_refused.tga";
  for (const auto& [path, bytes] : {std::pair{good, Tga(TrueColour(2, 1, 1, 24), Bgr(3))},
                                    std::pair{refused, Tga(TrueColour(0, 1, 1, 24), {})}}) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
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
