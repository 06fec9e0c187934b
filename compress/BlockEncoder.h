#ifndef QUORVANE_COMPRESS_BLOCKENCODER_H
#define QUORVANE_COMPRESS_BLOCKENCODER_H

// One 4 x 4 block at a time, texels row by row from the first stored row.

#include <quorvane/BlockCompression.h>

#include <cstdint>

namespace quorvane::detail {

const int kBlockTexels = 16;

// The blocks across (or up) a size in pixels, a part block at the edge
// counting as one.
inline int BlocksAcross(int size) { return size / 4 + (size % 4 != 0); }

// The colour part of BC1 and BC3 from 16 texels of 4 bytes (red green blue
// alpha; alpha is not read) into 8 bytes. `threeColours` lets it use BC1's
// three-colour mode, which BC3 does not have.
void EncodeColourBlock(const uint8_t* rgba, bool threeColours, CompressionQuality quality,
                       uint8_t* block);

// A BC4 block, or BC3's alpha or half of BC5, from 16 values `stride` bytes
// apart into 8 bytes.
void EncodeChannelBlock(const uint8_t* values, int stride, CompressionQuality quality,
                        uint8_t* block);

// The decoded texels of one block: colour into 16 texels of 4 bytes
// (writing red green blue, alpha left alone), channel into 16 values
// `stride` bytes apart. Without `threeColours`, as in BC3, every colour
// block is in the four-colour mode; with it, index 3 of that mode is black.
void DecodeColourBlock(const uint8_t* block, bool threeColours, uint8_t* rgba);
void DecodeChannelBlock(const uint8_t* block, uint8_t* values, int stride);

// The channel of a widened pixel that BC5 stores second: green, or alpha
// for grey pictures.
int SecondChannel(int components);

// A block's texels, each widened as WidenPixel does, with alpha where the
// count of components is even, the picture's edge pixels repeated past its
// right and top edges.
void GatherBlock(const PictureView& picture, int blockX, int blockY, uint8_t* rgba);

}  // namespace quorvane::detail

#endif
