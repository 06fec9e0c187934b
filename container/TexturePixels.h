#ifndef QUORVANE_CONTAINER_TEXTUREPIXELS_H
#define QUORVANE_CONTAINER_TEXTUREPIXELS_H

#include <quorvane/TextureContainer.h>

#include <cstdint>

namespace quorvane::detail {

// Whether DecodePixels can decode the format.
bool CanDecodePixels(TextureFormat format);

// The bytes a pixel of the file's format decodes to: its
// TexturePixelComponents, or 4 for BC1 with punch-through alpha.
int PixelComponents(const ContainerFacts& facts);

// Decodes one tightly packed image of a width x height level into
// PixelComponents bytes a pixel, rows in the stored order: BC1 with
// `bc1Alpha` to red, green, blue and alpha, transparent black where a
// three-colour block has index 3, as GL_COMPRESSED_RGBA_S3TC_DXT1_EXT.
void DecodePixels(TextureFormat format, bool bc1Alpha, uint32_t width, uint32_t height,
                  const unsigned char* stored, unsigned char* pixels);

// Sets the fourth byte of each of `count` pixels of 4 bytes to 255.
void MakeOpaque(unsigned char* pixels, uint64_t count);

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
