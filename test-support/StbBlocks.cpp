/*
 * Compresses a picture with stb_dxt, one 4 x 4 block at a time, left to right and in the picture's
 * own row order. Each block is gathered as 16 RGBA pixels, rearranged for the one- and two-channel
 * formats, and written where the output pointer stands. Sizes round up, so a 5 x 4 picture takes
 * two blocks.
 */
#include <BlockEncoder.h>
#include <stb/stb_dxt.h>

#include "BlockPictures.h"

namespace quorvane::test {

std::vector<unsigned char> CompressWithStb(const PictureView& picture, BlockFormat format,
                                           bool highQuality) {
  int blocksWide = (picture.width + 3) / 4, blocksHigh = (picture.height + 3) / 4;
  size_t bytes = static_cast<size_t>(BlockBytes(format));
  std::vector<unsigned char> blocks(static_cast<size_t>(blocksWide) *
                                    static_cast<size_t>(blocksHigh) * bytes);
  int mode = highQuality ? STB_DXT_HIGHQUAL : STB_DXT_NORMAL;
  int second = detail::SecondChannel(picture.components);
  unsigned char* block = blocks.data();
  for (int blockY = 0; blockY < blocksHigh; ++blockY) {
    for (int blockX = 0; blockX < blocksWide; ++blockX, block += bytes) {
      uint8_t rgba[64], channels[32];
      detail::GatherBlock(picture, blockX, blockY, rgba);
      for (int i = 0; i < 16; ++i) {
        channels[2 * i] = rgba[4 * i];
        channels[2 * i + 1] = rgba[4 * i + second];
      }
      switch (format) {
        case BlockFormat::kBC1:
        case BlockFormat::kBC3:
          stb_compress_dxt_block(block, rgba, format == BlockFormat::kBC3, mode);
          break;
        case BlockFormat::kBC4:
          // BC4 input is 16 consecutive bytes, so the first channel overwrites the interleaved
          // pairs that BC5 takes.
          for (int i = 0; i < 16; ++i) channels[i] = rgba[4 * i];
          stb_compress_bc4_block(block, channels);
          break;
        case BlockFormat::kBC5:
          stb_compress_bc5_block(block, channels);
          break;
        // Nothing is written for these, so their blocks keep the vector's initial zeros.
        case BlockFormat::kBC7:  // stb_dxt makes none
        case BlockFormat::kAutomatic:
          break;
      }
    }
  }
  return blocks;
}

}  // namespace quorvane::test
