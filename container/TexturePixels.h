#ifndef QUORVANE_CONTAINER_TEXTUREPIXELS_H
#define QUORVANE_CONTAINER_TEXTUREPIXELS_H

#include <quorvane/TextureContainer.h>

#include <cstdint>

namespace quorvane::detail {

// Whether DecodePixels can decode the format.
bool CanDecodePixels(TextureFormat format);

// Decodes one tightly packed image of a width x height level into
// TexturePixelComponents(format) bytes a pixel, rows in the stored order.
void DecodePixels(TextureFormat format, uint32_t width, uint32_t height,
                  const unsigned char* stored, unsigned char* pixels);

// Turns the rows of `rows` rows of `rowBytes` round, in place.
void FlipPixelRows(unsigned char* pixels, uint64_t rowBytes, uint64_t rows);

// Whether an image of a level `height` high can have its rows turned round
// block by block without loss: BC1 to BC5 whose rows fill their blocks (a
// height that is a multiple of 4) or lie in one row of blocks.
bool CanFlipBlocks(TextureFormat format, uint32_t height);

// Copies one image with its rows turned round: rows of pixels, or rows of
// blocks each turned round within its `height` rows (CanFlipBlocks).
void CopyFlipped(TextureFormat format, uint32_t width, uint32_t height, const unsigned char* from,
                 unsigned char* to);

}  // namespace quorvane::detail

#endif
