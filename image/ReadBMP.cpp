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

// Each pixel is one four-byte store of its colour, overlapping the next
// pixel by a byte; the last is stored as three so that nothing past the
// row is touched.
static void ExpandThroughPalette(const unsigned char* indices, size_t count,
                                 const uint32_t* colours, unsigned char* rgb) {
  if (count == 0) return;
  for (size_t i = 0; i + 1 < count; ++i) memcpy(rgb + 3 * i, &colours[indices[i]], 4);
  memcpy(rgb + 3 * (count - 1), &colours[indices[count - 1]], 3);
}

// Unpadded rows in the picture's order are read straight into it, in
// blocks of this many bytes where red and blue are exchanged, so that the
// exchange finds the pixels still in the cache.
const size_t kSwapBlockBytes = 256 * 1024;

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
  // Red, green, blue in memory order, whatever the host's byte order.
  uint32_t colours[256] = {0};
  for (uint32_t i = 0; i < paletteEntries; ++i) {
    const unsigned char rgb[4] = {palette[4 * i + 2], palette[4 * i + 1], palette[4 * i], 0};
    memcpy(&colours[i], rgb, 4);
  }
  size_t storedBytes = bitsPerPixel / 8;
  if (!expand && !topDown && stride == storedPixelBytes) {
    uint64_t total = static_cast<uint64_t>(columns) * rows;
    uint64_t blockPixels = outComponents > 1 ? kSwapBlockBytes / storedBytes : total;
    for (uint64_t done = 0; done < total;) {
      size_t piece = total - done < blockPixels ? total - done : blockPixels;
      unsigned char* block = out + done * storedBytes;
      size_t held = ReadPixels(&in, block, piece, storedBytes);
      if (outComponents > 1) SwapRedBlue(block, static_cast<int>(held), outComponents);
      done += held;
      if (held < piece) break;
    }
  } else {
    unsigned char* indices = expand ? static_cast<unsigned char*>(malloc(stride + 1)) : nullptr;
    if (expand && !indices) {
      free(out);
      return 0;
    }
    uint64_t outRowBytes = static_cast<uint64_t>(columns) * outComponents;
    // Rows without columns hold nothing to read, and there may be 2^31 of them.
    for (uint32_t r = 0; columns > 0 && r < rows; ++r) {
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
