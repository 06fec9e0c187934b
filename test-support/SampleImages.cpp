#include "SampleImages.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Channel c of pixel (x, y): varied, with runs of equal values on the left
// and values of 0xC0 and more, which PCX must escape.
unsigned char Value(int x, int y, int c) {
  return x < 2 ? 0xC4 + c : static_cast<unsigned char>(x * 53 + y * 29 + c * 71);
}

// Bottom-up, uncompressed; 8-bit files have 256 palette entries, the grey
// ramp or colours.
Bytes Bmp(int32_t width, int32_t height, uint16_t bits, bool grey = false) {
  int bytesPerPixel = bits / 8;
  size_t stride = BmpRowBytes(width, bits);
  Bytes palette;
  for (unsigned i = 0; bits == 8 && i < 256; ++i)
    palette.insert(palette.end(), {Byte(i), Byte(grey ? i : 255 - i), Byte(grey ? i : i * 7), 0});
  Bytes rows;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < bytesPerPixel; ++c) rows.push_back(Value(x, y, c));
    rows.resize((y + 1) * stride, 0);
  }
  return FileBytes(BmpFile{.width = width,
                           .height = height,
                           .bits = bits,
                           .imageSize = static_cast<uint32_t>(rows.size()),
                           .xPixelsPerMetre = 2835,
                           .yPixelsPerMetre = 2835,
                           .coloursUsed = bits == 8 ? 256u : 0u,
                           .palette = palette,
                           .rows = rows});
}

// The BMP variants only the options API reads, bottom-up: indices of
// `bits` (1, 2 or 4) over a palette of `entries`, or 16 or 32-bit pixels
// by the given masks, in a V3 header with the masks after it or, with
// `infoSize` 56 or more, in the header.
Bytes BmpVariant(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                 std::vector<uint32_t> masks = {}, uint32_t infoSize = 40) {
  uint32_t entries = bits < 8 ? (1u << bits) - 1 : 0;
  Bytes palette;
  for (unsigned i = 0; i < entries; ++i)
    palette.insert(palette.end(), {Byte(i * 40), Byte(255 - i * 9), Byte(i * 77), 0});
  size_t stride = BmpRowBytes(width, bits);
  Bytes rows;
  for (int y = 0; y < height; ++y) {
    for (size_t b = 0; b < stride; ++b) rows.push_back(Value(static_cast<int>(b), y, 0));
    rows.resize((y + 1) * stride, 0);
  }
  BmpFile file = {.infoSize = infoSize,
                  .width = width,
                  .height = height,
                  .bits = bits,
                  .compression = compression,
                  .coloursUsed = entries,
                  .palette = palette,
                  .rows = rows};
  if (infoSize >= 56)
    std::copy(masks.begin(), masks.end(), file.masks.begin());
  else if (!masks.empty())
    file.palette = LeWords(masks);
  return FileBytes(file);
}

// RLE8 (`bits` 8) or RLE4 of 5 x 4 over a palette of 16 colours: a run, a
// literal stretch with its padding, end of line, a delta, end of picture.
Bytes BmpRunLength(uint16_t bits) {
  Bytes palette;
  for (unsigned i = 0; i < 16; ++i) palette.insert(palette.end(), {Byte(i * 16), Byte(i), 9, 0});
  Bytes codes = {3, 0x12, 0,    0,                        // a run, end of line
                 0, 3,    0x45, 0x67, 0x89, 0,    0, 0,   // a literal stretch, end of line
                 0, 2,    2,    1,    2,    0x3A, 0, 1};  // a delta, a run, end of picture
  return FileBytes(BmpFile{.width = 5,
                           .height = 4,
                           .bits = bits,
                           .compression = bits == 8 ? 1u : 2u,
                           .coloursUsed = 16,
                           .palette = palette,
                           .rows = codes});
}

// Version 5, `planes` planes of one byte per pixel; single-plane files end
// with a colour palette block when `palette` is set.
Bytes Pcx(uint16_t width, uint16_t height, Byte planes, int16_t bytesPerLine, bool palette) {
  Bytes data;
  for (int y = 0; y < height; ++y) {
    Bytes line;
    for (int p = 0; p < planes; ++p)
      for (int x = 0; x < bytesPerLine; ++x) line.push_back(x < width ? Value(x, y, p) : 0);
    Bytes packets = PcxRunLength(line);
    data.insert(data.end(), packets.begin(), packets.end());
  }
  Bytes colours;
  for (unsigned i = 0; i < 256; ++i)
    colours.insert(colours.end(), {Byte(255 - i), Byte(i), Byte(i * 5)});
  return FileBytes(PcxFile{.xMax = static_cast<uint16_t>(width - 1),
                           .yMax = static_cast<uint16_t>(height - 1),
                           .hDpi = 72,
                           .vDpi = 72,
                           .planes = planes,
                           .bytesPerLine = bytesPerLine,
                           .paletteInfo = 1,
                           .data = data,
                           .trailer = palette ? PcxPaletteBlock(colours) : Bytes()});
}

// `planes` planes of `bits` bits a pixel (1, 2 or 4), which only the
// options API reads, each plane's line padded to an even length; the
// header's 16 colours are the palette, but for one plane of 1 bit.
Bytes PcxPacked(uint16_t width, uint16_t height, Byte planes, Byte bits, Byte version) {
  int planeBytes = (width * bits + 7) / 8, bytesPerLine = planeBytes + planeBytes % 2;
  unsigned mask = (1u << bits) - 1;
  Bytes data;
  for (int y = 0; y < height; ++y) {
    Bytes line(planes * bytesPerLine, 0);
    for (int x = 0; x < width; ++x)
      for (int p = 0; p < planes; ++p)
        line[p * bytesPerLine + x * bits / 8] |= (Value(x, y, 0) >> (p * bits) & mask)
                                                 << (8 - bits - x * bits % 8);
    Bytes packets = PcxRunLength(line);
    data.insert(data.end(), packets.begin(), packets.end());
  }
  Bytes colours;
  for (int i = 0; i < 16; ++i)
    colours.insert(colours.end(), {Value(i, 9, 0), Value(i, 9, 1), Value(i, 9, 2)});
  return FileBytes(PcxFile{.version = version,
                           .bitsPerPixel = bits,
                           .xMax = static_cast<uint16_t>(width - 1),
                           .yMax = static_cast<uint16_t>(height - 1),
                           .hDpi = 72,
                           .vDpi = 72,
                           .planes = planes,
                           .bytesPerLine = static_cast<int16_t>(bytesPerLine),
                           .paletteInfo = 1,
                           .data = data,
                           .colours = colours});
}

const int kTgaTopLeft = 0x20;
const int kTgaRight = 0x10;

// Types 1 and 9 carry a colour map of `mapEntries` entries of `entryBits`
// from index `mapFirst` on and indices of `depth` bits, some below the
// map's first; types 2, 3, 10 and 11 pixels of `depth` bits.
Bytes Tga(Byte type, uint16_t width, uint16_t height, Byte depth, uint16_t mapEntries,
          Byte entryBits, Byte descriptor, const std::string& id, uint16_t mapFirst = 0) {
  bool mapped = type == 1 || type == 9;
  Bytes map;
  for (int i = 0; i < mapEntries; ++i)
    for (int c = 0; c < (entryBits + 7) / 8; ++c) map.push_back(Value(i + 2, 7, c));
  int pixelBytes = (depth + 7) / 8;
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int index = !mapped || x < 2 ? 0 : (x + y) % (mapEntries + mapFirst);
      for (int c = 0; c < pixelBytes; ++c)
        pixels.push_back(mapped ? Byte(index >> (8 * c)) : Value(x, y, c));
    }
  }
  return FileBytes(TgaFile{
      .type = type,
      .mapFirst = mapFirst,
      .mapLength = mapEntries,
      .mapEntryBits = entryBits,
      .width = width,
      .height = height,
      .depth = depth,
      .descriptor = static_cast<Byte>(descriptor | (depth == 32 || entryBits == 32 ? 8 : 0)),
      .id = Bytes(id.begin(), id.end()),
      .map = map,
      .pixels = type >= 9 ? TgaRunLength(pixels, pixelBytes) : pixels});
}

}  // namespace

std::vector<SampleImage> SampleImages() {
  const int kBottomLeft = 0;
  return {
      {"bmp8.bmp", DecodeBMP, true, Bmp(5, 2, 8)},
      {"bmp24.bmp", DecodeBMP, true, Bmp(3, 2, 24)},
      {"bmp32.bmp", DecodeBMP, true, Bmp(2, 2, 32)},
      {"pcx1.pcx", DecodePCX, true, Pcx(5, 3, 1, 6, true)},
      {"pcx3.pcx", DecodePCX, true, Pcx(4, 2, 3, 4, false)},
      {"tga1.tga", DecodeTGA, true, Tga(1, 3, 2, 8, 4, 24, kBottomLeft, "id")},
      {"tga2.tga", DecodeTGA, true, Tga(2, 3, 2, 24, 0, 0, kBottomLeft, "")},
      {"tga9.tga", DecodeTGA, true, Tga(9, 4, 2, 8, 3, 32, kTgaTopLeft, "")},
      {"tga10.tga", DecodeTGA, true, Tga(10, 4, 3, 24, 0, 0, kTgaTopLeft, "")},
      // Seeds only: other paths, and pictures the texture manager has no
      // format for or nothing to upload from.
      {"bmp8-grey.bmp", DecodeBMP, false, Bmp(3, 3, 8, true)},
      {"bmp24-1x1.bmp", DecodeBMP, false, Bmp(1, 1, 24)},
      {"pcx1-indices.pcx", DecodePCX, false, Pcx(3, 2, 1, 4, false)},
      {"pcx2.pcx", DecodePCX, false, Pcx(2, 2, 2, 2, false)},
      {"pcx4.pcx", DecodePCX, false, Pcx(3, 1, 4, 4, false)},
      // The options API's PCX variants: one plane of 1 bit in version 2, as
      // Pillow writes it, 4 planes of 1 bit, one plane of 4 and of 2 bits.
      {"pcx1bit.pcx", DecodePCX, true, PcxPacked(11, 3, 1, 1, 2)},
      {"pcx4planes1bit.pcx", DecodePCX, true, PcxPacked(9, 2, 4, 1, 5)},
      {"pcx1-4bit.pcx", DecodePCX, false, PcxPacked(5, 2, 1, 4, 5)},
      {"pcx1-2bit.pcx", DecodePCX, false, PcxPacked(7, 2, 1, 2, 5)},
      {"tga2-16.tga", DecodeTGA, false, Tga(2, 2, 2, 16, 0, 0, kBottomLeft, "")},
      {"tga2-8.tga", DecodeTGA, false, Tga(2, 3, 1, 8, 0, 0, kBottomLeft, "")},
      {"tga10-32.tga", DecodeTGA, false, Tga(10, 5, 2, 32, 0, 0, kBottomLeft, "")},
      {"tga2-empty.tga", DecodeTGA, false, Tga(2, 0, 3, 24, 0, 0, kBottomLeft, "")},
      // What the options API alone reads: grey, grey with alpha, the
      // attribute bit as alpha, 16-bit indices, a map's first index, rows
      // right to left, and the extension area's alpha.
      {"tga3.tga", DecodeTGA, true, Tga(3, 3, 2, 8, 0, 0, kBottomLeft, "")},
      {"tga11grey16.tga", DecodeTGA, true, Tga(11, 4, 2, 16, 0, 0, kTgaTopLeft | 8, "")},
      {"tga2alpha16.tga", DecodeTGA, true, Tga(2, 3, 2, 16, 0, 0, kBottomLeft | 1, "")},
      {"tga10alpha16right.tga", DecodeTGA, true, Tga(10, 4, 2, 16, 0, 0, kTgaRight | 1, "")},
      {"tga1wide.tga", DecodeTGA, true, Tga(1, 4, 2, 16, 5, 16, kBottomLeft | 1, "", 2)},
      {"tga9wide.tga", DecodeTGA, true, Tga(9, 5, 2, 16, 3, 32, kTgaTopLeft, "id")},
      {"tga9first15.tga", DecodeTGA, true, Tga(9, 4, 2, 8, 4, 15, kTgaRight, "", 3)},
      {"tga2extension.tga", DecodeTGA, true,
       TgaWithExtension(Tga(2, 2, 2, 32, 0, 0, kTgaTopLeft | kTgaRight, ""), 4)},
      // BMP variants only the options API reads.
      {"bmp1.bmp", DecodeBMP, true, BmpVariant(10, 2, 1, 0)},
      {"bmp2.bmp", DecodeBMP, false, BmpVariant(5, 2, 2, 0)},
      {"bmp4.bmp", DecodeBMP, true, BmpVariant(5, 2, 4, 0)},
      {"bmp16.bmp", DecodeBMP, false, BmpVariant(3, 2, 16, 0)},
      {"bmp16rgb565.bmp", DecodeBMP, true, BmpVariant(3, 2, 16, 3, {0xf800, 0x7e0, 0x1f})},
      {"bmp16argb4444.bmp", DecodeBMP, true,
       BmpVariant(3, 2, 16, 3, {0xf00, 0xf0, 0xf, 0xf000}, 124)},
      {"bmp32fields.bmp", DecodeBMP, true,
       BmpVariant(2, 2, 32, 6, {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000})},
      {"bmprle8.bmp", DecodeBMP, true, BmpRunLength(8)},
      {"bmprle4.bmp", DecodeBMP, true, BmpRunLength(4)},
      {"bmpos2.bmp", DecodeBMP, true,
       FileBytes(Os2BmpFile{.width = 3,
                            .height = 2,
                            .bits = 4,
                            .palette = Repeat({1, 2, 3}, 16),
                            .rows = {0x01, 0x23, 0, 0, 0x45, 0x6F, 0, 0}})},
      {"bmpos2v2.bmp", DecodeBMP, false, FileBytes(BmpFile{.infoSize = 16, .rows = {1, 2, 3, 0}})},
  };
}

}  // namespace quorvane
