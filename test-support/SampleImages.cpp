#include "SampleImages.h"

#include <algorithm>
#include <cstdint>

namespace {

void Put8(Bytes* out, unsigned value) { out->push_back(value & 0xff); }
void Put16(Bytes* out, unsigned value) {
  Put8(out, value);
  Put8(out, value >> 8);
}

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
  return FileBytes(BmpFile{.width = width, .height = height, .bits = bits,
                           .imageSize = static_cast<uint32_t>(rows.size()),
                           .xPixelsPerMetre = 2835, .yPixelsPerMetre = 2835,
                           .coloursUsed = bits == 8 ? 256u : 0u,
                           .palette = palette, .rows = rows});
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
                           .hDpi = 72, .vDpi = 72, .planes = planes,
                           .bytesPerLine = bytesPerLine, .paletteInfo = 1, .data = data,
                           .trailer = palette ? PcxPaletteBlock(colours) : Bytes()});
}

const int kTgaTopLeft = 0x20;

// Pixels of `pixelBytes` bytes; runs of equal pixels become run packets and
// the rest raw packets, both free to cross rows.
void PutTgaPackets(Bytes* out, const std::vector<Bytes>& pixels) {
  for (size_t i = 0; i < pixels.size();) {
    size_t run = 1;
    while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
    if (run > 1) {
      Put8(out, 0x80 | (run - 1));
      out->insert(out->end(), pixels[i].begin(), pixels[i].end());
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < pixels.size() && raw < 128 && pixels[i + raw] != pixels[i + raw - 1]) ++raw;
    if (i + raw < pixels.size() && raw > 1) --raw;  // leave the start of the next run
    Put8(out, raw - 1);
    for (size_t k = i; k < i + raw; ++k)
      out->insert(out->end(), pixels[k].begin(), pixels[k].end());
    i += raw;
  }
}

// Types 1 and 9 carry a colour map of `mapEntries` entries of `entryBits`
// and one-byte indices; types 2 and 10 pixels of `depth` bits.
Bytes Tga(int type, int width, int height, int depth, int mapEntries, int entryBits,
                 int descriptor, const std::string& id) {
  bool mapped = type == 1 || type == 9;
  Bytes file;
  Put8(&file, id.size());
  Put8(&file, mapped ? 1 : 0);
  Put8(&file, type);
  Put16(&file, 0);
  Put16(&file, mapped ? mapEntries : 0);
  Put8(&file, mapped ? entryBits : 0);
  for (unsigned field : {0u, 0u, unsigned(width), unsigned(height)}) Put16(&file, field);
  Put8(&file, mapped ? 8 : depth);
  Put8(&file, descriptor | (depth == 32 || entryBits == 32 ? 8 : 0));
  file.insert(file.end(), id.begin(), id.end());
  for (int i = 0; mapped && i < mapEntries; ++i)
    for (int c = 0; c < entryBits / 8; ++c) Put8(&file, Value(i + 2, 7, c));
  int pixelBytes = mapped ? 1 : (depth + 7) / 8;
  std::vector<Bytes> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Bytes pixel;
      for (int c = 0; c < pixelBytes; ++c)
        pixel.push_back(mapped ? (x < 2 ? 0 : (x + y) % mapEntries) : Value(x, y, c));
      pixels.push_back(pixel);
    }
  if (type >= 9)
    PutTgaPackets(&file, pixels);
  else
    for (const Bytes& pixel : pixels) file.insert(file.end(), pixel.begin(), pixel.end());
  return file;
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
      {"tga2-16.tga", DecodeTGA, false, Tga(2, 2, 2, 16, 0, 0, kBottomLeft, "")},
      {"tga2-8.tga", DecodeTGA, false, Tga(2, 3, 1, 8, 0, 0, kBottomLeft, "")},
      {"tga10-32.tga", DecodeTGA, false, Tga(10, 5, 2, 32, 0, 0, kBottomLeft, "")},
      {"tga2-empty.tga", DecodeTGA, false, Tga(2, 0, 3, 24, 0, 0, kBottomLeft, "")},
  };
}

