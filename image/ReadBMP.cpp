#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include <quorvane/ImageReader.h>
#include "LittleEndian.h"
#include "PictureBuffer.h"
#include "PixelOps.h"

int DecodeBMP(FILE* file, const char*, unsigned char** pixels, int* width, int* height,
              int* components) {
  ByteReader in(file);
  unsigned char header[54];
  if (ReadBytes(&in, header, 2) < 2 || header[0] != 'B' || header[1] != 'M') return 0;
  if (ReadBytes(&in, header + 2, sizeof header - 2) < sizeof header - 2) return 0;
  uint32_t infoSize = LoadLe32(header + 14);
  if (infoSize < 40) return 0;
  if (LoadLe32(header + 30) != 0) {
    printf("[ERROR] This bitmap loader does not support compressed files (yet)\n");
    return 0;
  }
  int32_t storedWidth = static_cast<int32_t>(LoadLe32(header + 18));
  int32_t storedHeight = static_cast<int32_t>(LoadLe32(header + 22));
  if (storedWidth < 0) return 0;
  bool topDown = storedHeight < 0;
  uint32_t rows = topDown ? 0u - static_cast<uint32_t>(storedHeight) : storedHeight;
  if (rows > INT32_MAX) return 0;
  *width = storedWidth;
  *height = static_cast<int>(rows);

  uint16_t bitsPerPixel = LoadLe16(header + 28);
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
    uint32_t coloursUsed = LoadLe32(header + 46);
    paletteEntries = coloursUsed == 0 || coloursUsed > 256 ? 256 : coloursUsed;
    ReadBytes(&in, palette, 4 * paletteEntries);
  }
  uint64_t dataOffset = LoadLe32(header + 10);
  uint64_t paletteEnd = 14 + static_cast<uint64_t>(infoSize) + 4 * paletteEntries;
  if (dataOffset > paletteEnd) SkipBytes(&in, dataOffset - paletteEnd);

  // A palette shorter than 256 entries is never the ramp.
  bool grey = bitsPerPixel == 8 && paletteEntries == 256 && IsGreyRamp(palette, 4);
  int outComponents = bitsPerPixel == 32 ? 4 : grey ? 1 : 3;
  if (!PictureFits(columns, rows, outComponents)) return 0;
  uint32_t stride = static_cast<uint32_t>((storedPixelBytes + 3) & ~static_cast<uint64_t>(3));
  unsigned char* out = AllocatePicture(columns, rows, outComponents);
  if (!out) return 0;

  bool expand = bitsPerPixel == 8 && !grey;
  unsigned char colours[256][4] = {};
  for (uint32_t i = 0; i < paletteEntries; ++i) {
    colours[i][0] = palette[4 * i + 2];
    colours[i][1] = palette[4 * i + 1];
    colours[i][2] = palette[4 * i];
  }
  size_t storedBytes = bitsPerPixel / 8;
  if (!expand && !topDown && stride == storedPixelBytes) {
    uint64_t total = static_cast<uint64_t>(columns) * rows;
    uint64_t blockPixels = outComponents > 1 ? kSwapBlockBytes / storedBytes : total;
    for (uint64_t done = 0; done < total;) {
      size_t piece = total - done < blockPixels ? total - done : blockPixels;
      unsigned char* block = out + done * storedBytes;
      size_t held = ReadWholePixels(&in, block, piece, storedBytes);
      if (outComponents > 1) SwapRedBlue(block, held, outComponents);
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
      size_t held = ReadWholePixels(&in, expand ? indices : row, columns, storedBytes);
      if (expand)
        ExpandToRgb(indices, held, colours, row);
      else if (outComponents > 1)
        SwapRedBlue(row, held, outComponents);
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
