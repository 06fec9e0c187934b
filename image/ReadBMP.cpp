#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "ImageReader.h"
#include "PictureBuffer.h"
#include "PixelOps.h"

static uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// True for 256 entries of blue, green, red all equal to their index; a
// shorter palette is never the ramp.
static bool IsGreyRamp(const unsigned char* palette, uint32_t entries) {
  if (entries != 256) return false;
  for (uint32_t i = 0; i < 256; ++i) {
    const unsigned char* entry = palette + 4 * i;
    if (entry[0] != i || entry[1] != i || entry[2] != i) return false;
  }
  return true;
}

// Reads up to `count` pixels of `pixelBytes` into `dst` and returns how
// many the file held whole; a pixel it ends inside is left zero.
static size_t ReadPixels(ByteReader* in, unsigned char* dst, size_t count, size_t pixelBytes) {
  size_t got = ReadBytes(in, dst, count * pixelBytes);
  size_t whole = got / pixelBytes;
  memset(dst + whole * pixelBytes, 0, got - whole * pixelBytes);
  return whole;
}

static void ExpandThroughPalette(const unsigned char* indices, size_t count,
                                 const unsigned char (*colours)[3], unsigned char* rgb) {
  for (size_t i = 0; i < count; ++i, rgb += 3) {
    const unsigned char* colour = colours[indices[i]];
    rgb[0] = colour[0];
    rgb[1] = colour[1];
    rgb[2] = colour[2];
  }
}

int DecodeBMP(FILE* file, const char*, unsigned char** pixels, int* width, int* height,
              int* components) {
  ByteReader in;
  InitByteReader(&in, file);
  unsigned char header[54];
  if (ReadBytes(&in, header, 2) < 2 || header[0] != 'B' || header[1] != 'M') return 0;
  if (ReadBytes(&in, header + 2, sizeof header - 2) < sizeof header - 2) return 0;
  uint32_t infoSize = Le32(header + 14);
  if (infoSize < 40) return 0;
  if (Le32(header + 30) != 0) {
    printf("[ERROR] This bitmap loader does not support compressed files (yet)\n");
    return 0;
  }
  int32_t storedWidth = static_cast<int32_t>(Le32(header + 18));
  int32_t storedHeight = static_cast<int32_t>(Le32(header + 22));
  if (storedWidth < 0) return 0;
  bool topDown = storedHeight < 0;
  uint32_t rows = topDown ? 0u - static_cast<uint32_t>(storedHeight) : storedHeight;
  if (rows > INT32_MAX) return 0;
  *width = storedWidth;
  *height = static_cast<int>(rows);

  uint16_t bitsPerPixel = Le16(header + 28);
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) {
    printf("[ERROR] bitmap loader does not support this bit depth\n");
    return 0;
  }
  uint32_t columns = static_cast<uint32_t>(storedWidth);
  uint64_t storedPixelBytes = static_cast<uint64_t>(columns) * (bitsPerPixel / 8);
  SkipBytes(&in, infoSize - 40);
  unsigned char palette[1024] = {0};
  uint32_t paletteEntries = 0;
  if (bitsPerPixel == 8) {
    uint32_t coloursUsed = Le32(header + 46);
    paletteEntries = coloursUsed == 0 || coloursUsed > 256 ? 256 : coloursUsed;
    ReadBytes(&in, palette, 4 * paletteEntries);
  }
  uint64_t dataOffset = Le32(header + 10);
  uint64_t paletteEnd = 14 + static_cast<uint64_t>(infoSize) + 4 * paletteEntries;
  if (dataOffset > paletteEnd) SkipBytes(&in, dataOffset - paletteEnd);

  bool grey = bitsPerPixel == 8 && IsGreyRamp(palette, paletteEntries);
  int outComponents = bitsPerPixel == 32 ? 4 : grey ? 1 : 3;
  if (!PictureFits(columns, rows, outComponents)) return 0;
  uint32_t stride = static_cast<uint32_t>((storedPixelBytes + 3) & ~static_cast<uint64_t>(3));
  unsigned char* out = AllocatePicture(columns, rows, outComponents);
  if (!out) return 0;

  bool expand = bitsPerPixel == 8 && !grey;
  unsigned char colours[256][3] = {{0}};
  for (uint32_t i = 0; i < paletteEntries; ++i) {
    colours[i][0] = palette[4 * i + 2];
    colours[i][1] = palette[4 * i + 1];
    colours[i][2] = palette[4 * i];
  }
  size_t storedBytes = bitsPerPixel / 8;
  if (!expand && !topDown && stride == storedPixelBytes) {
    // Unpadded rows in the picture's order: one read straight into it.
    size_t held = ReadPixels(&in, out, static_cast<uint64_t>(columns) * rows, storedBytes);
    if (outComponents > 1) SwapRedBlue(out, static_cast<int>(held), outComponents);
  } else {
    unsigned char* indices = expand ? static_cast<unsigned char*>(malloc(stride + 1)) : nullptr;
    if (expand && !indices) {
      free(out);
      return 0;
    }
    uint64_t outRowBytes = static_cast<uint64_t>(columns) * outComponents;
    for (uint32_t r = 0; r < rows; ++r) {
      unsigned char* row = out + (topDown ? rows - 1 - r : r) * outRowBytes;
      size_t held = ReadPixels(&in, expand ? indices : row, columns, storedBytes);
      if (expand)
        ExpandThroughPalette(indices, held, colours, row);
      else if (outComponents > 1)
        SwapRedBlue(row, static_cast<int>(held), outComponents);
      if (held < columns || !SkipBytes(&in, stride - storedPixelBytes)) break;
    }
    free(indices);
  }
  *components = outComponents;
  *pixels = out;
  return 1;
}

int ReadBMP(const char* path, unsigned char** pixels, int* width, int* height, int* components) {
  return ReadImageFile(DecodeBMP, path, pixels, width, height, components);
}
