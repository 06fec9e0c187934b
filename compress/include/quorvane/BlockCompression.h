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
// picture counts as none (BC4, BC1); BC5 for a normal map (MipmapOptions).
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
// the blocks; for channels least squares, then more ends tried. In BC7
// each level tries more modes, partitions and rounds than the one before;
// kFast gives the BC7 bytes it gave before, level 3 those of the old
// levels 2 to 5, and kBest fits closer than before.
// docs/performance.md gives each level's speed and quality.
inline constexpr int kFastestLevel = 0;
inline constexpr int kFastLevel = 1;
inline constexpr int kBestLevel = 8;

// The version of the bytes CompressPicture and MakeMipmaps make: raised with
// every change that makes other blocks or levels of the same picture and
// options, so that whatever keeps their output (the texture manager's baked
// cache, TextureLoader.h) makes it again.
inline constexpr unsigned kEncoderVersion = 1;

enum class CompressionStatus { kOk, kInvalidPicture, kTooLarge, kOutOfMemory };

// A picture the caller owns, laid out as at the top of this file.
struct PictureView {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
};

// How MakeMipmaps makes each level from the one above. The level below a
// width x height one is max(1, width / 2) x max(1, height / 2).
//
// kBox is the 2 x 2 mean described at MakeMipmaps(picture, srgb), in
// integers, the same bytes as ever, unless alpha weighting (of a picture
// with alpha) or a normal map asks for more: then it is made with the same
// footprint in the filtered path below. It reads no pixel outside the
// level, so `edge` does not change it; coverage works on either.
//
// The other filters are separable, each axis alike: output pixel i of an
// axis of n' pixels made from n has its centre at u = (i + 0.5) s - 0.5 in
// the pixels above, s = n / n' (2 for an even n, more for an odd one, so
// that the level covers the level above exactly; an axis of 1 stays as it
// is), and takes input pixel j with weight k((j - u) / s), the weights
// then scaled to sum to 1. With sinc(t) = sin(pi t) / (pi t):
//   kKaiser   k(t) = sinc(t) I0(4 sqrt(1 - (t / 3)^2)) / I0(4), |t| < 3:
//             a Kaiser window of alpha 4 and half-width 3, I0 the modified
//             Bessel function of the first kind;
//   kLanczos3 k(t) = sinc(t) sinc(t / 3), |t| < 3;
//   kMitchell the Mitchell-Netravali cubic of B = C = 1/3, |t| < 2.
// A pixel j outside the level is pixel j clamped to the edge (kClamp) or
// j modulo n (kWrap, for a texture that repeats). The sums are in float;
// a result is rounded to the nearest byte and clamped to 0-255.
enum class MipmapFilter { kBox, kKaiser, kLanczos3, kMitchell };
enum class MipmapEdge { kClamp, kWrap };

struct MipmapOptions {
  MipmapFilter filter = MipmapFilter::kBox;
  MipmapEdge edge = MipmapEdge::kClamp;
  // Grey and colour channels (all but alpha) are sRGB: filtered in linear
  // light, IEC 61966-2-1's curve.
  bool srgb = false;
  // Colour weighted by alpha, so that transparent pixels add nothing to
  // it: each colour channel is sum(w a c) / sum(w a). A pixel whose alpha
  // byte comes out 0 takes the unweighted sum(w c). Alpha itself is
  // sum(w a).
  bool alphaWeighted = false;
  // The levels below come out with colour multiplied by alpha (in linear
  // light with `srgb`), from a picture of straight alpha; implies
  // alphaWeighted. Each level is made from the one above as it was before
  // that was premultiplied. CompressPicture premultiplies level 0 alike,
  // with mipmaps or without.
  bool premultipliedOutput = false;
  // Alpha-test coverage: with a reference in (0, 1], every level's alpha
  // is remapped so that its share of pixels passing the test alpha / 255
  // >= reference is the nearest it can be to level 0's. The remap keeps
  // the order of alpha values, moving the threshold value found in the
  // level to the reference; where many pixels share that value, those
  // with the most alpha in the 3 x 3 around them pass first, then the
  // first in the level's order. Each level is made from the one above
  // as remapped. 0, less, more than 1 or a picture without alpha: off.
  float alphaTestReference = 0;
  // A normal map: the first three channels of a 3 or 4-component picture
  // are a unit vector, each byte b standing for b / 127.5 - 1. They are
  // filtered as vectors and renormalised (a zero sum gives 0, 0, 1), and
  // neither srgb nor alpha weighting applies to them. Stored as BC5 (which
  // kAutomatic then picks) it keeps x and y; a shader rebuilds z as
  //   vec2 xy = texture(normals, uv).rg * 2.0 - 1.0;
  //   vec3 n = vec3(xy, sqrt(max(0.0, 1.0 - dot(xy, xy))));
  // MakeMipmaps refuses a picture of 1 or 2 components (kInvalidPicture).
  bool normalMap = false;

  bool operator==(const MipmapOptions&) const = default;
};

struct CompressionOptions {
  BlockFormat format = BlockFormat::kAutomatic;
  CompressionQuality quality = CompressionQuality::kFast;
  // kFastestLevel to kBestLevel; -1 (or less): the level `quality` names.
  // Above kBestLevel counts as kBestLevel.
  int level = -1;
  // Every level down to 1 x 1, each made from the one above (MakeMipmaps)
  // as mipmapOptions say.
  bool mipmaps = false;
  // The colour channels are sRGB: mipmaps average them in linear light.
  bool srgb = false;
  // How the mipmaps are made; its srgb or the one above makes them in
  // linear light. Today's levels with every field left as it is.
  MipmapOptions mipmapOptions;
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

// The levels below a picture made as `options` say, shared out among the
// cores as above; MakeMipmaps(picture, srgb) is this with the box filter.
QUORVANE_COMPRESS_API MipmapResult MakeMipmaps(const PictureView& picture,
                                               const MipmapOptions& options);

// The picture with its colour multiplied by its alpha as premultipliedOutput
// makes the levels below (in linear light with `srgb`), as one level of the
// picture's size; a picture without alpha (1 or 3 components) as it is.
// What a caller uploading its own level 0 beside MakeMipmaps' levels needs.
QUORVANE_COMPRESS_API MipmapResult PremultiplyAlpha(const PictureView& picture, bool srgb);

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
