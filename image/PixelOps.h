#ifndef QUORVANE_IMAGE_PIXELOPS_H
#define QUORVANE_IMAGE_PIXELOPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ByteReader.h"

namespace quorvane::detail {

// Writes the pixel of `step` bytes at `src` to `dst`, every byte of it,
// with byte 0 and byte 2 exchanged. `step` must be at least 3; `dst` is
// `src` itself or overlaps none of it.
inline void SwapRedBlueCopyPixel(const unsigned char* src, unsigned char* dst, size_t step) {
  unsigned char red = src[2], blue = src[0];
  dst[1] = src[1];
  for (size_t k = 3; k < step; ++k) dst[k] = src[k];
  dst[0] = red;
  dst[2] = blue;
}

// Writes `count` pixels lying `step` bytes apart from `src` on to `dst`,
// every byte of each, with byte 0 and byte 2 exchanged. `step` must be at
// least 3; `dst` is `src` itself or overlaps none of it.
void SwapRedBlueCopy(const unsigned char* src, unsigned char* dst, size_t count, size_t step);

// The same a pixel at a time: what SwapRedBlueCopy does where it has no
// vector paths, and what the tests hold those paths to.
void SwapRedBlueCopyPlain(const unsigned char* src, unsigned char* dst, size_t count, size_t step);

// Exchanges byte 0 and byte 2 of `count` pixels in place.
inline void SwapRedBlue(unsigned char* data, size_t count, size_t step) {
  SwapRedBlueCopy(data, data, count, step);
}

// Four-byte pixels loaded from memory on a little-endian host, one to a
// 32-bit word (or lane): red and blue, the low and the third byte,
// exchanged.
template <typename Words>
inline Words SwapRedBlueInWords(Words pixels) {
  return (pixels & 0xFF00FF00u) | ((pixels >> 16) & 0xFFu) | ((pixels & 0xFFu) << 16);
}

// Writes `count` three-byte pixels to `rgb`, pixel i being the first three
// of the four bytes at pixel(i). Each is one four-byte store overlapping
// the next pixel by a byte, the last a store of three, so that nothing
// past the pixels is touched.
template <typename PixelAt>
inline void StoreRgbPixels(unsigned char* rgb, size_t count, PixelAt pixel) {
  if (count == 0) return;
  for (size_t i = 0; i + 1 < count; ++i) memcpy(rgb + 3 * i, pixel(i), 4);
  memcpy(rgb + 3 * (count - 1), pixel(count - 1), 3);
}

// A palette's 256 colours in the picture's channel order, four bytes each
// whatever the picture's pixel size; entries a file does not give stay
// black.
struct Palette {
  unsigned char colours[256][4];
};

// True when each of 256 palette entries of `entryBytes` bytes has its
// first three bytes equal to its index: the identity grey ramp, whatever
// the channel order.
bool IsGreyRamp(const unsigned char* entries, size_t entryBytes);

// Writes the first three bytes of palette colour indices[i] for `count`
// indices to `rgb`, three bytes a pixel, touching nothing past them.
void ExpandToRgb(const unsigned char* indices, size_t count, const Palette& palette,
                 unsigned char* rgb);

// The same a pixel at a time: what ExpandToRgb does on hosts without
// AVX-512's byte permutes and for short runs, and what the tests hold the
// faster path to.
void ExpandToRgbPlain(const unsigned char* indices, size_t count, const Palette& palette,
                      unsigned char* rgb);

// Pixels read from a file straight into the picture have red and blue
// exchanged in blocks of this many bytes, so that the exchange finds them
// still in the cache.
const size_t kSwapBlockBytes = 256 * 1024;

// Reads up to `count` pixels of `pixelBytes` (3 or 4) into dst with red and
// blue exchanged and returns how many the input held whole. From memory the
// exchange is the copy into dst, which is written once and never read. A
// file is read straight into dst a block at a time and exchanged there
// while the block is in the cache: the kernel's first touch of a fresh page
// costs less than a store's.
inline size_t ReadSwappedPixels(ByteReader* in, unsigned char* dst, size_t count,
                                size_t pixelBytes) {
  if (!in->file)
    return ConvertBufferedUnits(
        in, pixelBytes, count, [&](const unsigned char* stored, size_t done, size_t take) {
          SwapRedBlueCopy(stored, dst + done * pixelBytes, take, pixelBytes);
        });
  size_t blockPixels = kSwapBlockBytes / pixelBytes;
  size_t done = 0;
  while (done < count) {
    size_t piece = count - done < blockPixels ? count - done : blockPixels;
    unsigned char* block = dst + done * pixelBytes;
    size_t held = ReadWholePixels(in, block, piece, pixelBytes);
    SwapRedBlue(block, held, pixelBytes);
    done += held;
    if (held < piece) break;
  }
  return done;
}

}  // namespace quorvane::detail

#endif
