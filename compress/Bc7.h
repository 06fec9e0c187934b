#ifndef QUORVANE_COMPRESS_BC7_H
#define QUORVANE_COMPRESS_BC7_H

// BC7 blocks one at a time: 16 texels of red green blue alpha, row by row
// from the first stored row, into 16 bytes and back.

#include <quorvane/BlockCompression.h>

#include <cstdint>

namespace quorvane::detail {

// The encoder's levels, 0 the fastest; each tries more than the one before.
// The effort of each CompressionOptions::level names one of them.
const int kBc7Levels = 9;

void EncodeBc7Block(const uint8_t* rgba, int level, uint8_t* block);

// As Mesa decodes them; the reserved mode (a first byte of 0) is black
// and transparent.
void DecodeBc7Block(const uint8_t* block, uint8_t* rgba);

// CompressPicture with BC7 blocks at one of the encoder's levels.
CompressionResult CompressBc7AtLevel(const PictureView& picture, const CompressionOptions& options,
                                     int level);

}  // namespace quorvane::detail

#endif
