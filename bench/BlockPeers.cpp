/*
 * Runs a picture through libsquish or NVIDIA Texture Tools so that their blocks can be set beside
 * ours. Each peer sits behind a build macro and has a stub for builds without it, so callers link
 * either way and ask the Have functions which one they got. The squish path gathers and encodes
 * block by block, while the NVTT path hands over the whole widened picture and collects the bytes
 * through a callback. An empty vector means an absent peer, an unhandled format or, from NVTT, a
 * failed run.
 */
#include "BlockPeers.h"

#include <BlockEncoder.h>
#include <PixelWidening.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef QUORVANE_HAVE_SQUISH
#include <squish.h>
#endif
#ifdef QUORVANE_HAVE_NVTT
#include <nvtt/nvtt.h>
#endif

namespace quorvane::bench {

#ifdef QUORVANE_HAVE_NVTT
namespace {

// Each pixel widened as ours are, with BC5's second channel moved to green,
// where both peers read it.
std::vector<unsigned char> PeerPixels(const PictureView& picture, BlockFormat format) {
  size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  std::vector<unsigned char> rgba(count * 4);
  int second = detail::SecondChannel(picture.components);
  for (size_t i = 0; i < count; ++i) {
    unsigned char* pixel = rgba.data() + 4 * i;
    // An even component count means the last one is alpha: true for 2 and 4, false for 1 and 3.
    detail::WidenPixel(picture.pixels + i * static_cast<size_t>(picture.components),
                       picture.components, picture.components % 2 == 0, pixel);
    if (format == BlockFormat::kBC5) pixel[1] = pixel[second];
    // Alpha repeats red, so BC4 gets the same values from either channel.
    if (format == BlockFormat::kBC4) pixel[3] = pixel[0];
  }
  return rgba;
}

}  // namespace
#endif

#ifdef QUORVANE_HAVE_SQUISH
bool HaveSquish() { return true; }

std::vector<unsigned char> CompressWithSquish(const PictureView& picture, BlockFormat format,
                                              SquishFit fit) {
  int flags = 0;
  switch (format) {
    case BlockFormat::kBC1:
      flags = squish::kDxt1;
      break;
    case BlockFormat::kBC3:
      flags = squish::kDxt5;
      break;
    case BlockFormat::kBC4:
      flags = squish::kBc4;
      break;
    case BlockFormat::kBC5:
      flags = squish::kBc5;
      break;
    case BlockFormat::kBC7:  // neither makes it here
    case BlockFormat::kAutomatic:
      return {};
  }
  flags |= fit == SquishFit::kRange     ? squish::kColourRangeFit
           : fit == SquishFit::kCluster ? squish::kColourClusterFit
                                        : squish::kColourIterativeClusterFit;
  // A block at a time, gathered as ours are: the whole picture's call
  // shares its blocks among OpenMP's threads.
  int blocksWide = detail::BlocksAcross(picture.width),
      blocksHigh = detail::BlocksAcross(picture.height);
  // Must equal what squish writes per block, as it is also the output stride: 8 for BC1 and BC4,
  // 16 for BC3 and BC5.
  size_t bytes = static_cast<size_t>(BlockBytes(format));
  std::vector<unsigned char> blocks(static_cast<size_t>(blocksWide) *
                                    static_cast<size_t>(blocksHigh) * bytes);
  int second = detail::SecondChannel(picture.components);
  unsigned char* block = blocks.data();
  for (int blockY = 0; blockY < blocksHigh; ++blockY) {
    // The pointer advances with blockX and is not reset per row, which packs the rows end to end:
    // four blocks wide, block (2, 1) is number 6, at byte 48 for BC1.
    for (int blockX = 0; blockX < blocksWide; ++blockX, block += bytes) {
      uint8_t rgba[4 * detail::kBlockTexels];
      detail::GatherBlock(picture, blockX, blockY, rgba);
      if (format == BlockFormat::kBC5)
        for (int i = 0; i < detail::kBlockTexels; ++i) rgba[4 * i + 1] = rgba[4 * i + second];
      // Compress takes no mask and reads all 16 texels, so the gathered block has to be full at
      // the picture's edges too.
      squish::Compress(rgba, block, flags);
    }
  }
  return blocks;
}
#else
bool HaveSquish() { return false; }

std::vector<unsigned char> CompressWithSquish(const PictureView&, BlockFormat, SquishFit) {
  return {};
}
#endif

#ifdef QUORVANE_HAVE_NVTT
namespace {

// NVTT hands its output over in pieces of any size; appending them in call order rebuilds the
// block stream.
struct Collector : nvtt::OutputHandler {
  std::vector<unsigned char> bytes;

  void beginImage(int, int, int, int, int, int) override {}
  bool writeData(const void* data, int size) override {
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
    return true;
  }
};

}  // namespace

bool HaveNvtt() { return true; }

std::vector<unsigned char> CompressWithNvtt(const PictureView& picture, BlockFormat format,
                                            NvttQuality quality) {
  std::vector<unsigned char> bgra = PeerPixels(picture, format);
  // NVTT 2 takes 8-bit input as BGRA, so red and blue trade places after the channel moves above,
  // which index RGBA.
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  nvtt::InputOptions input;
  input.setTextureLayout(nvtt::TextureType_2D, picture.width, picture.height);
  input.setMipmapData(bgra.data(), picture.width, picture.height);
  // Without this the smaller levels would follow level 0 in the collected bytes.
  input.setMipmapGeneration(false);
  nvtt::CompressionOptions compression;
  switch (format) {
    case BlockFormat::kBC1:
      compression.setFormat(nvtt::Format_BC1);
      break;
    case BlockFormat::kBC3:
      compression.setFormat(nvtt::Format_BC3);
      break;
    case BlockFormat::kBC4:
      compression.setFormat(nvtt::Format_BC4);
      break;
    case BlockFormat::kBC5:
      compression.setFormat(nvtt::Format_BC5);
      break;
    case BlockFormat::kBC7:  // neither makes it here
    case BlockFormat::kAutomatic:
      return {};
  }
  compression.setQuality(quality == NvttQuality::kFastest      ? nvtt::Quality_Fastest
                         : quality == NvttQuality::kNormal     ? nvtt::Quality_Normal
                         : quality == NvttQuality::kProduction ? nvtt::Quality_Production
                                                               : nvtt::Quality_Highest);
  Collector collector;
  nvtt::OutputOptions output;
  // A DDS header would otherwise come first and shift every block.
  output.setOutputHeader(false);
  // Only the pointer is kept, so the collector has to live until process returns.
  output.setOutputHandler(&collector);
  nvtt::Compressor compressor;
  // Keeps the encoding on the CPU, as the other compressors' is.
  compressor.enableCudaAcceleration(false);
  // Bytes collected before a failure are dropped, so a partial picture is not returned.
  if (!compressor.process(input, compression, output)) return {};
  return collector.bytes;
}
#else
bool HaveNvtt() { return false; }

std::vector<unsigned char> CompressWithNvtt(const PictureView&, BlockFormat, NvttQuality) {
  return {};
}
#endif

}  // namespace quorvane::bench
