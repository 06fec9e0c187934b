#ifndef QUORVANE_BLOCKCOMPRESSION_H
#define QUORVANE_BLOCKCOMPRESSION_H

// S3TC, RGTC and BPTC (BC7) block compression on the CPU, with no GL: a picture as our
// readers hand it out goes in, the blocks of each mipmap level come out,
// ready for glCompressedTexImage2D.
//
// In: width x height pixels of `components` bytes (1 grey, 2 grey and
// alpha, 3 red green blue, 4 red green blue alpha), rows tightly packed,
// bottom row first. Out: for each level, ceil(width / 4) x ceil(height / 4)
// blocks of 8 bytes (BC1, BC4) or 16 bytes (BC3, BC5, BC7), row by row from the
// block holding the first stored row, which is the order GL wants, as GL's
// first row is the bottom one. Blocks at a right or top edge repeat the
// edge pixels. Every block is little-endian bytes on every host.
//
// What each format stores, each pixel first widened to red green blue
// alpha (grey to all three, alpha 255 where there is none):
//   BC1 (DXT1) red green blue; never index 3 of the three-colour mode, so
//        that the blocks decode the same as GL_COMPRESSED_RGB_S3TC_DXT1_EXT
//        and as GL_COMPRESSED_RGBA_S3TC_DXT1_EXT.
//   BC3 (DXT5) red green blue alpha.
//   BC4 (RGTC1) the first stored component (grey, or red).
//   BC5 (RGTC2) the first two stored components (grey and alpha, or red and
//        green); a one-component picture's second is 255.
//   BC7 (BPTC) red green blue alpha, for GL_COMPRESSED_RGBA_BPTC_UNORM, or
//        GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM where the colours are sRGB:
//        the blocks are the same. kFast writes mode 6, and mode 5 where a
//        block has alpha, and tries the partitioned modes on the blocks
//        those fit worst; kBest tries every mode, the partitioned ones on
//        the few partitions an estimate ranks best. kBest never does
//        worse than kFast on any block, over all four channels.
// kAutomatic picks BC4 for grey, BC5 for grey with alpha, BC1 for colour,
// BC3 for colour with alpha; alpha that is 255 in every pixel of the
// picture counts as none (BC4, BC1).
//
// Failure returns a status other than kOk and no levels: kInvalidPicture for
// a size under 1, components outside 1-4, no pixels, or a format that is not
// one of BlockFormat's; kTooLarge when the picture's bytes or its blocks'
// would be more than PTRDIFF_MAX, the most a std::vector holds;
// kOutOfMemory when an allocation fails. Nothing is kept
// between calls and the caller owns what comes out, in std::vectors that
// free themselves. The same input gives the same bytes whatever the number
// of threads.

#include <quorvane/Export.h>

#include <cstddef>
#include <vector>

namespace quorvane {

enum class BlockFormat { kAutomatic, kBC1, kBC3, kBC4, kBC5, kBC7 };

// kFast fits each block's endpoints along its principal axis and refines
// them by least squares; kBest also tries every ordered split of the block
// into clusters and searches around the endpoints, never doing worse than
// kFast on any block, counting the edge pixels an edge block repeats as
// often as it holds them. They are two levels of CompressionOptions::level.
enum class CompressionQuality { kFast, kBest };

// Levels of effort, each a point on the curve of speed against quality:
// kFastestLevel the fastest, kBestLevel the closest, each level slower than
// the one below it and, on photographs, closer; from kFastLevel up no block
// fits worse than at kFastLevel. kFastLevel is what kFast does, the same
// bytes as before there were levels, and kBestLevel what kBest does (its
// channels, in BC3's alpha, BC4 and BC5, closer than before). A level
// means the same effort in every format: more rounds and starts, then the
// search around the endpoints, then the cluster fit on more and more of
// the blocks; for channels least squares, then more ends tried. BC7 has
// three levels of its own: levels 0 and 1 take its fastest, 2 to 5 its
// middle one and 6 to 8 its best, kFast and kBest giving the BC7 bytes
// they gave before there were levels.
// docs/performance.md gives each level's speed and quality.
inline constexpr int kFastestLevel = 0;
inline constexpr int kFastLevel = 1;
inline constexpr int kBestLevel = 8;

enum class CompressionStatus { kOk, kInvalidPicture, kTooLarge, kOutOfMemory };

// A picture the caller owns, laid out as at the top of this file.
struct PictureView {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
};

struct CompressionOptions {
  BlockFormat format = BlockFormat::kAutomatic;
  CompressionQuality quality = CompressionQuality::kFast;
  // kFastestLevel to kBestLevel; -1 (or less): the level `quality` names.
  // Above kBestLevel counts as kBestLevel.
  int level = -1;
  // Every level down to 1 x 1, each made from the one above (MakeMipmaps).
  bool mipmaps = false;
  // The colour channels are sRGB: mipmaps average them in linear light.
  bool srgb = false;
  // 0 (or less): as many as UsableCores(); 1: the calling thread only.
  // Pictures too small to pay for threads at their level stay on the
  // calling thread; the slower the level, the fewer blocks that takes.
  int threads = 0;
};

struct CompressedLevel {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> blocks;

  bool operator==(const CompressedLevel&) const = default;
};

struct CompressionResult {
  CompressionStatus status = CompressionStatus::kInvalidPicture;
  BlockFormat format = BlockFormat::kAutomatic;  // the one chosen
  std::vector<CompressedLevel> levels;           // the picture's size first
};

// The cores this process may run on, at least 1: its CPU affinity on
// Linux, which taskset or a container's CPU set makes fewer than the
// machine has, else std::thread::hardware_concurrency(). What `threads` 0
// counts, and what a caller sizing its own pool beside ours may use.
QUORVANE_COMPRESS_API int UsableCores();

// The level `options` choose: `level` within kFastestLevel to kBestLevel,
// else the one `quality` names.
QUORVANE_COMPRESS_API int CompressionLevel(const CompressionOptions& options);

QUORVANE_COMPRESS_API CompressionResult CompressPicture(const PictureView& picture,
                                                        const CompressionOptions& options);

// Many pictures with the same options, a result for each in their order,
// each the same as CompressPicture's for it; their blocks are shared out
// among the threads together, so that many small pictures take as many
// threads as one large one. Empty only when there is no memory for the
// results.
QUORVANE_COMPRESS_API std::vector<CompressionResult> CompressPictures(
    const std::vector<PictureView>& pictures, const CompressionOptions& options);

// Bytes per block of a format: 8 or 16; 0 for kAutomatic.
QUORVANE_COMPRESS_API int BlockBytes(BlockFormat format);

// The components a decoded picture of a format has: 3 (BC1), 4 (BC3,
// BC7), 1 (BC4), 2 (BC5); 0 for kAutomatic.
QUORVANE_COMPRESS_API int DecodedComponents(BlockFormat format);

struct PictureLevel {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // laid out as a PictureView's
};

struct MipmapResult {
  CompressionStatus status = CompressionStatus::kInvalidPicture;
  std::vector<PictureLevel> levels;  // half the picture's size first, 1 x 1 last
};

// The levels below a picture: each half the size of the one above, rounded
// down but at least 1, each pixel the rounded mean of the 2 x 2 pixels
// above it; where the level above has an odd size, the last column or row
// also takes the one left over, so a pixel there averages 2 x 3, 3 x 2 or
// 3 x 3. With `srgb` the colour channels are averaged in linear light and
// alpha as it is. A 1 x 1 picture has no levels below it. Large levels are
// shared out among the cores the process may run on, as CompressionOptions'
// threads 0 shares blocks; the bytes are the same whatever their number.
QUORVANE_COMPRESS_API MipmapResult MakeMipmaps(const PictureView& picture, bool srgb);

// Decodes the blocks of a width x height level into a picture of
// DecodedComponents(format) bytes a pixel, bottom row first, as Mesa's
// software decoder does (S3TC and RGTC interpolated values rounded down;
// a BC7 block of the reserved mode black and transparent). Returns false,
// leaving `pixels` empty, for a bad size, kAutomatic, or fewer bytes than
// the level's blocks need.
QUORVANE_COMPRESS_API bool DecodeBlocks(BlockFormat format, int width, int height,
                                        const unsigned char* blocks, size_t blockBytes,
                                        std::vector<unsigned char>& pixels);

// The status's name for a log line, as "invalid-picture"; "unknown" for a
// value no enumerator holds.
QUORVANE_COMPRESS_API const char* StatusName(CompressionStatus status);

}  // namespace quorvane

#endif
