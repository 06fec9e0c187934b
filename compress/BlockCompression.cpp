#include <quorvane/BlockCompression.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "Bc7.h"
#include "BlockEncoder.h"
#include "FormatChoice.h"
#include "Mipmaps.h"
#include "PictureCheck.h"
#include "WorkSharing.h"

namespace quorvane {
namespace {

using detail::kBlockTexels;

// Fewer blocks than these for each thread and the threads would cost more
// than they save; a BC7 block takes several times as long as the others'.
const size_t kBlocksPerThread = 1024;
const size_t kBc7BlocksPerThread = 128;

// How each block is encoded: the quality, and for BC7 the level.
struct Encoding {
  BlockFormat format;
  CompressionQuality quality;
  int bc7Level;
};

void EncodeBlock(const Encoding& encoding, int components, const uint8_t* rgba, uint8_t* block) {
  CompressionQuality quality = encoding.quality;
  switch (encoding.format) {
    case BlockFormat::kBC1:
      detail::EncodeColourBlock(rgba, true, quality, block);
      break;
    case BlockFormat::kBC3:
      detail::EncodeChannelBlock(rgba + 3, 4, quality, block);
      detail::EncodeColourBlock(rgba, false, quality, block + 8);
      break;
    case BlockFormat::kBC4:
      detail::EncodeChannelBlock(rgba, 4, quality, block);
      break;
    case BlockFormat::kBC5:
      detail::EncodeChannelBlock(rgba, 4, quality, block);
      detail::EncodeChannelBlock(rgba + detail::SecondChannel(components), 4, quality, block + 8);
      break;
    case BlockFormat::kBC7:
      detail::EncodeBc7Block(rgba, encoding.bc7Level, block);
      break;
    case BlockFormat::kAutomatic:
      break;
  }
}

// One row of blocks of one level: the unit of work the threads share.
struct BlockRow {
  PictureView picture;
  CompressedLevel* level;
  int blockY;
};

void EncodeRow(const BlockRow& row, const Encoding& encoding) {
  int blocksWide = detail::BlocksAcross(row.picture.width);
  size_t bytes = static_cast<size_t>(BlockBytes(encoding.format));
  uint8_t* block = row.level->blocks.data() +
                   static_cast<size_t>(row.blockY) * static_cast<size_t>(blocksWide) * bytes;
  uint8_t rgba[4 * kBlockTexels];
  for (int blockX = 0; blockX < blocksWide; ++blockX, block += bytes) {
    detail::GatherBlock(row.picture, blockX, row.blockY, rgba);
    EncodeBlock(encoding, row.picture.components, rgba, block);
  }
}

}  // namespace

int BlockBytes(BlockFormat format) {
  switch (format) {
    case BlockFormat::kBC1:
    case BlockFormat::kBC4:
      return 8;
    case BlockFormat::kBC3:
    case BlockFormat::kBC5:
    case BlockFormat::kBC7:
      return 16;
    case BlockFormat::kAutomatic:
      break;
  }
  return 0;
}

int DecodedComponents(BlockFormat format) {
  switch (format) {
    case BlockFormat::kBC1:
      return 3;
    case BlockFormat::kBC3:
    case BlockFormat::kBC7:
      return 4;
    case BlockFormat::kBC4:
      return 1;
    case BlockFormat::kBC5:
      return 2;
    case BlockFormat::kAutomatic:
      break;
  }
  return 0;
}

namespace {

CompressionResult Compress(const PictureView& picture, const CompressionOptions& options,
                           int bc7Level) {
  CompressionResult result;
  result.status = detail::CheckPicture(picture);
  if (result.status != CompressionStatus::kOk) return result;
  BlockFormat format = options.format;
  if (format == BlockFormat::kAutomatic)
    format = options.mipmapOptions.normalMap ? BlockFormat::kBC5 : detail::ChooseFormat(picture);
  if (BlockBytes(format) == 0) {
    result.status = CompressionStatus::kInvalidPicture;
    return result;
  }
  result.format = format;
  Encoding encoding{format, options.quality, bc7Level};

  MipmapOptions mipmapOptions = options.mipmapOptions;
  mipmapOptions.srgb = mipmapOptions.srgb || options.srgb;
  MipmapResult mipmaps;
  if (options.mipmaps) {
    mipmaps = detail::MakeMipmapsOn(picture, mipmapOptions, options.threads, false);
    if (mipmaps.status != CompressionStatus::kOk) {
      result.status = mipmaps.status;
      return result;
    }
  }
  try {
    PictureLevel premultiplied;
    if (detail::PremultipliesOutput(picture, mipmapOptions))
      premultiplied = detail::PremultipliedPicture(picture, mipmapOptions.srgb);
    std::vector<PictureView> pictures{premultiplied.pixels.empty()
                                          ? picture
                                          : detail::LevelView(premultiplied, picture.components)};
    for (const PictureLevel& level : mipmaps.levels)
      pictures.push_back(detail::LevelView(level, picture.components));
    result.levels.resize(pictures.size());
    std::vector<BlockRow> rows;
    size_t blocks = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      CompressedLevel& level = result.levels[i];
      level.width = pictures[i].width;
      level.height = pictures[i].height;
      int blocksWide = detail::BlocksAcross(level.width),
          blocksHigh = detail::BlocksAcross(level.height);
      size_t levelBlocks = static_cast<size_t>(blocksWide) * static_cast<size_t>(blocksHigh);
      level.blocks.resize(levelBlocks * static_cast<size_t>(BlockBytes(format)));
      blocks += levelBlocks;
      for (int blockY = 0; blockY < blocksHigh; ++blockY)
        rows.push_back({pictures[i], &level, blockY});
    }
    detail::ShareOut(
        rows.size(),
        detail::ThreadCount(options.threads, blocks,
                            format == BlockFormat::kBC7 ? kBc7BlocksPerThread : kBlocksPerThread),
        [&](size_t row) { EncodeRow(rows[row], encoding); });
  } catch (const std::bad_alloc&) {
    result.status = CompressionStatus::kOutOfMemory;
    result.levels.clear();
  }
  return result;
}

}  // namespace

CompressionResult CompressPicture(const PictureView& picture, const CompressionOptions& options) {
  return Compress(picture, options, detail::Bc7LevelOf(options.quality));
}

CompressionResult detail::CompressBc7AtLevel(const PictureView& picture,
                                             const CompressionOptions& options, int level) {
  CompressionOptions bc7 = options;
  bc7.format = BlockFormat::kBC7;
  return Compress(picture, bc7, level);
}

bool DecodeBlocks(BlockFormat format, int width, int height, const unsigned char* blocks,
                  size_t blockBytes, std::vector<unsigned char>& pixels) {
  pixels.clear();
  int components = DecodedComponents(format);
  PictureView shape{blocks, width, height, std::max(components, 1)};
  if (components == 0 || detail::CheckPicture(shape) != CompressionStatus::kOk) return false;
  int blocksWide = detail::BlocksAcross(width), blocksHigh = detail::BlocksAcross(height);
  size_t bytes = static_cast<size_t>(BlockBytes(format));
  if (static_cast<size_t>(blocksWide) * static_cast<size_t>(blocksHigh) > blockBytes / bytes)
    return false;
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) *
                static_cast<size_t>(components));
  uint8_t rgba[4 * kBlockTexels];
  const unsigned char* block = blocks;
  for (int blockY = 0; blockY < blocksHigh; ++blockY) {
    for (int blockX = 0; blockX < blocksWide; ++blockX, block += bytes) {
      switch (format) {
        case BlockFormat::kBC1:
          detail::DecodeColourBlock(block, true, rgba);
          break;
        case BlockFormat::kBC3:
          detail::DecodeChannelBlock(block, rgba + 3, 4);
          detail::DecodeColourBlock(block + 8, false, rgba);
          break;
        case BlockFormat::kBC4:
          detail::DecodeChannelBlock(block, rgba, 4);
          break;
        case BlockFormat::kBC5:
          detail::DecodeChannelBlock(block, rgba, 4);
          detail::DecodeChannelBlock(block + 8, rgba + 1, 4);
          break;
        case BlockFormat::kBC7:
          detail::DecodeBc7Block(block, rgba);
          break;
        case BlockFormat::kAutomatic:
          break;
      }
      for (int y = 0; y < 4 && blockY * 4 + y < height; ++y) {
        for (int x = 0; x < 4 && blockX * 4 + x < width; ++x) {
          size_t pixel = static_cast<size_t>(blockY * 4 + y) * static_cast<size_t>(width) +
                         static_cast<size_t>(blockX * 4 + x);
          std::copy_n(rgba + 4 * (4 * y + x), components,
                      pixels.data() + pixel * static_cast<size_t>(components));
        }
      }
    }
  }
  return true;
}

const char* StatusName(CompressionStatus status) {
  switch (status) {
    case CompressionStatus::kOk:
      return "ok";
    case CompressionStatus::kInvalidPicture:
      return "invalid-picture";
    case CompressionStatus::kTooLarge:
      return "too-large";
    case CompressionStatus::kOutOfMemory:
      return "out-of-memory";
  }
  return "unknown";
}

}  // namespace quorvane
