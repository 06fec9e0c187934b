// The block compressor on pictures made from the fuzzer's bytes: the
// first four give the size, the components and the options (the mipmap
// options in the size bytes' top bits), the rest the pixels, repeated as
// far as the picture needs. Every result must have the blocks its levels
// need, decode, be the same bytes on one thread and on several where the
// picture is large enough for several, and with the best setting, or a
// level between, fit no worse than with the fast; the bytes after the
// first four, as BC7 blocks, must decode.
#include <quorvane/BlockCompression.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BlockPictures.h"
#include "Mipmaps.h"
#include "PixelWidening.h"

namespace {

using quorvane::BlockFormat;
using quorvane::CompressionOptions;
using quorvane::CompressionQuality;
using quorvane::CompressionResult;
using quorvane::CompressionStatus;

// The best setting takes some hundred times the fast one's time: only on
// pictures of up to 96 pixels, partial blocks at every edge among them.
const int kLargestBestPixels = 96;

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "block compressor contract broken: %s\n", what);
  abort();
}

int BlocksAcross(int size) { return (size + 3) / 4; }

void CheckLevels(const CompressionResult& result, const quorvane::PictureView& picture,
                 const CompressionOptions& options) {
  if (result.status != CompressionStatus::kOk) Broken("a valid picture refused");
  if (result.format == BlockFormat::kAutomatic) Broken("no format chosen");
  if (options.format != BlockFormat::kAutomatic && result.format != options.format)
    Broken("another format than the one asked for");
  int width = picture.width, height = picture.height;
  for (size_t i = 0; i < result.levels.size(); ++i) {
    const quorvane::CompressedLevel& level = result.levels[i];
    if (level.width != width || level.height != height) Broken("a level of the wrong size");
    size_t blocks = static_cast<size_t>(BlocksAcross(width) * BlocksAcross(height));
    if (level.blocks.size() != blocks * static_cast<size_t>(quorvane::BlockBytes(result.format)))
      Broken("a level with the wrong number of blocks");
    std::vector<unsigned char> pixels;
    if (!quorvane::DecodeBlocks(result.format, width, height, level.blocks.data(),
                                level.blocks.size(), pixels) ||
        pixels.size() !=
            static_cast<size_t>(width * height * quorvane::DecodedComponents(result.format)))
      Broken("a level that does not decode");
    if (width == 1 && height == 1 && i + 1 != result.levels.size()) Broken("levels below 1 x 1");
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  if (options.mipmaps && (width != 1 || height != 1 || result.levels.back().width != 1 ||
                          result.levels.back().height != 1))
    Broken("a mipmap chain that stops before 1 x 1");
  if (!options.mipmaps && result.levels.size() != 1) Broken("levels nobody asked for");
}

}  // namespace

// The fuzzer's bytes as BC7 blocks, of any mode, the reserved one too:
// each decodes, the same twice, which a decoder reading outside its block
// or its tables would not.
void CheckBc7Blocks(const uint8_t* data, size_t size) {
  std::vector<unsigned char> blocks(data, data + size / 16 * 16), first, second;
  int count = static_cast<int>(blocks.size() / 16);
  if (count == 0) return;
  if (!quorvane::DecodeBlocks(BlockFormat::kBC7, 4 * count, 4, blocks.data(), blocks.size(),
                              first) ||
      !quorvane::DecodeBlocks(BlockFormat::kBC7, 4 * count, 4, blocks.data(), blocks.size(),
                              second) ||
      first != second)
    Broken("BC7 blocks that do not decode, or decode two ways");
}

// A picture as red green blue alpha, as the BC7 encoder weighs it: its
// error over all four channels.
quorvane::test::TestPicture Widened(const quorvane::test::TestPicture& picture) {
  quorvane::test::TestPicture rgba{picture.width, picture.height, 4, {}};
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  rgba.pixels.resize(4 * pixels);
  for (size_t i = 0; i < pixels; ++i)
    quorvane::detail::WidenPixel(
        picture.pixels.data() + i * static_cast<size_t>(picture.components), picture.components,
        picture.components % 2 == 0, rgba.pixels.data() + 4 * i);
  return rgba;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  CheckBc7Blocks(data + 4, size - 4);
  // Small pictures mostly, of up to 8 x 8 blocks, with every edge and mipmap
  // chain a larger one has; with the top four bits of the third byte set,
  // one just large enough for two threads to get blocks of their own, and
  // no mipmaps, which would make it slow to fuzz. It takes a hundred times
  // a small one's time, and is so one input in sixteen.
  CompressionOptions options;
  options.format = static_cast<BlockFormat>(data[3] % 6);
  // BC7 shares its blocks out from far fewer: a quarter of the picture will do.
  bool large = (data[2] & 0xf0) == 0xf0;
  int scale = options.format == BlockFormat::kBC7 ? 2 : 1;
  int width = large ? (256 + data[0] % 16) / scale : 1 + data[0] % 32;
  int height = large ? (128 + data[1] % 16) / scale : 1 + data[1] % 32;
  int components = (data[2] & 0x7f) % 6;
  options.mipmaps = !large && (data[3] & 16);
  options.srgb = data[3] & 32;
  options.threads = 1;
  // The mipmap options from the top bits of the size bytes, which no size
  // uses.
  quorvane::MipmapOptions& mipmap = options.mipmapOptions;
  mipmap.filter = static_cast<quorvane::MipmapFilter>((data[0] >> 5) % 4);
  mipmap.edge = data[0] & 0x80 ? quorvane::MipmapEdge::kWrap : quorvane::MipmapEdge::kClamp;
  mipmap.alphaWeighted = data[1] & 0x20;
  mipmap.premultipliedOutput = data[1] & 0x40;
  mipmap.alphaTestReference = data[1] & 0x80 ? 0.5f : 0;
  mipmap.normalMap = (data[1] & 0x60) == 0x60 && components >= 3 && components <= 4;
  size_t bytes = static_cast<size_t>(width * height * (components ? components : 1));
  std::vector<unsigned char> pixels(bytes);
  for (size_t i = 0; i < bytes && size > 4; ++i) pixels[i] = data[4 + i % (size - 4)];
  quorvane::PictureView picture{pixels.data(), width, height, components};

  CompressionResult fast = quorvane::CompressPicture(picture, options);
  if (components == 0 || components == 5) {
    if (fast.status != CompressionStatus::kInvalidPicture || !fast.levels.empty())
      Broken("components outside 1-4 taken");
    return 0;
  }
  CheckLevels(fast, picture, options);
  // A small picture is compressed on one thread however many are asked, at
  // the slower levels fewer blocks than at the fast.
  CompressionOptions many = options;
  many.threads = 2 + (data[3] >> 6);
  if (quorvane::CompressPicture(picture, many).levels != fast.levels)
    Broken("other bytes on several threads");
  if (width * height > kLargestBestPixels) return 0;

  options.quality = CompressionQuality::kBest;
  CompressionResult best = quorvane::CompressPicture(picture, options);
  CheckLevels(best, picture, options);
  many.quality = CompressionQuality::kBest;
  if (quorvane::CompressPicture(picture, many).levels != best.levels)
    Broken("other bytes on several threads with the best setting");
  // Per block, counting the repeated edge pixels as the encoder does, of
  // level 0 as it was encoded.
  quorvane::PictureLevel premultiplied;
  if (quorvane::detail::PremultipliesOutput(picture, mipmap))
    premultiplied = quorvane::detail::PremultipliedPicture(picture, mipmap.srgb || options.srgb);
  quorvane::test::TestPicture padded = quorvane::test::PadToBlocks(
      premultiplied.pixels.empty() ? picture
                                   : quorvane::detail::LevelView(premultiplied, components));
  if (best.format == BlockFormat::kBC7) padded = Widened(padded);
  if (quorvane::test::BlockPsnr(padded.View(), best.format, best.levels[0].blocks) <
      quorvane::test::BlockPsnr(padded.View(), fast.format, fast.levels[0].blocks))
    Broken("the best setting worse than the fast");

  // A level between the two, chosen by the size's bytes.
  options.level = quorvane::kFastLevel + 1 +
                  (data[0] ^ data[1]) % (quorvane::kBestLevel - quorvane::kFastLevel - 1);
  many.level = options.level;
  CompressionResult between = quorvane::CompressPicture(picture, options);
  CheckLevels(between, picture, options);
  if (quorvane::CompressPicture(picture, many).levels != between.levels)
    Broken("other bytes on several threads at a level between fast and best");
  if (quorvane::test::BlockPsnr(padded.View(), between.format, between.levels[0].blocks) <
      quorvane::test::BlockPsnr(padded.View(), fast.format, fast.levels[0].blocks))
    Broken("a level between worse than the fast");
  return 0;
}
