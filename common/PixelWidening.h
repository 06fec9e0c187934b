#ifndef QUORVANE_COMMON_PIXELWIDENING_H
#define QUORVANE_COMMON_PIXELWIDENING_H

// One stored pixel as red green blue alpha, the one widening of the readers'
// conversions, the texture manager's sRGB grey and the block compressor.
// Inline, so that the loops calling it with a constant count of components
// are compiled for each count.

namespace quorvane::detail {

// `components` bytes: 1 or 2 are grey (and alpha), 3 or more red green blue
// (and alpha). Grey goes to all three colours; alpha is the byte after the
// grey or the colours where `alpha` says one is stored, else 255.
inline void WidenPixel(const unsigned char* pixel, int components, bool alpha,
                       unsigned char* rgba) {
  bool grey = components <= 2;
  rgba[0] = pixel[0];
  rgba[1] = grey ? pixel[0] : pixel[1];
  rgba[2] = grey ? pixel[0] : pixel[2];
  rgba[3] = alpha ? pixel[grey ? 1 : 3] : 255;
}

}  // namespace quorvane::detail

#endif
