#ifndef QUORVANE_TEST_BLOCKPICTURES_H
#define QUORVANE_TEST_BLOCKPICTURES_H

// Pictures for the block compressor's tests, benchmark and fuzzer, the
// blocks stb_dxt makes of them, and the PSNR of decoded blocks.

#include <quorvane/BlockCompression.h>

#include <cstdint>
#include <vector>

namespace quorvane::test {

struct TestPicture {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<unsigned char> pixels;

  PictureView View() const { return {pixels.data(), width, height, components}; }
};

// Reads a BMP, PCX or TGA file, the reader chosen by its name, into
// `picture`; false when no reader takes it.
bool ReadTestPicture(const char* path, TestPicture& picture);

const BlockFormat kFormats[] = {BlockFormat::kBC1, BlockFormat::kBC3, BlockFormat::kBC4,
                                BlockFormat::kBC5};
const char* FormatName(BlockFormat format);

enum class Synthetic { kGradient, kText, kNoise, kAlphaEdges };
const Synthetic kSynthetics[] = {Synthetic::kGradient, Synthetic::kText, Synthetic::kNoise,
                                 Synthetic::kAlphaEdges};
const char* SyntheticName(Synthetic kind);

// The same pixels for the same arguments on every host. Alpha, where there
// is any, is 255 except in kAlphaEdges.
TestPicture MakeSynthetic(Synthetic kind, int width, int height, int components);

// `picture` repeated, every other copy mirrored so that no seam shows, to
// fill width x height.
TestPicture Tile(const PictureView& picture, int width, int height);

// `picture` with its last column and row repeated out to the next multiple
// of 4: what the blocks at its edges cover.
TestPicture PadToBlocks(const PictureView& picture);

// stb_dxt's blocks for a picture, gathered and ordered as ours are; any
// format but kAutomatic and kBC7. Only where stb_dxt was found.
std::vector<unsigned char> CompressWithStb(const PictureView& picture, BlockFormat format,
                                           bool highQuality);

// The PSNR in dB of the decoded blocks against the picture, over the
// channels the format stores (for BC7, alpha only where the picture has
// it); 99 when they are the same. MeasureBlocks
// also gives the PSNR of the block whose error is largest, so that a mean
// hides no bad block; both 0 when the blocks do not decode.
struct BlockQuality {
  double psnr = 0;
  double worstBlockPsnr = 0;
};
BlockQuality MeasureBlocks(const PictureView& picture, BlockFormat format,
                           const std::vector<unsigned char>& blocks);
double BlockPsnr(const PictureView& picture, BlockFormat format,
                 const std::vector<unsigned char>& blocks);

}  // namespace quorvane::test

#endif
