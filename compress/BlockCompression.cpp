/*
 * Turns pictures into block-compressed levels and turns blocks back into pixels. To compress,
 * Prepare checks a picture, settles its format, makes any smaller levels, allocates the output and
 * appends one BlockRow per row of blocks to a list that all pictures of the call share;
 * CompressAll then has EncodeRow run over that list. The rows hold views and pointers rather than
 * pixels, so the Pending objects must outlive the encoding. Failures are kept in each picture's
 * status, so one bad picture does not stop the rest. Decoding is a plain loop on the calling
 * thread.
 */
#include <quorvane/BlockCompression.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "Bc7.h"
#include "BlockEncoder.h"
#include "Mipmaps.h"
#include "PictureRules.h"
#include "WorkSharing.h"

namespace quorvane {
namespace {

using detail::kBlockTexels;

// The two-part formats write 8 bytes at `block` and 8 more at `block + 8`: BC3 has alpha first and
// colour second, BC5 its two channels. DecodeBlocks reads the halves in the same order, so the two
// switches must change together.
void EncodeBlock(BlockFormat format, const detail::LevelEffort& effort, int components,
                 const uint8_t* rgba, uint8_t* block) {
  switch (format) {
    case BlockFormat::kBC1:
      detail::EncodeColourBlock(rgba, true, effort.colour, block);
      break;
    case BlockFormat::kBC3:
      detail::EncodeChannelBlock(rgba, 3, effort.channel, block);
      detail::EncodeColourBlock(rgba, false, effort.colour, block + 8);
      break;
    case BlockFormat::kBC4:
      detail::EncodeChannelBlock(rgba, 0, effort.channel, block);
      break;
    case BlockFormat::kBC5:
      detail::EncodeChannelBlock(rgba, 0, effort.channel, block);
      detail::EncodeChannelBlock(rgba, detail::SecondChannel(components), effort.channel,
                                 block + 8);
      break;
    case BlockFormat::kBC7:
      detail::EncodeBc7Block(rgba, effort.bc7Level, block);
      break;
    // Writes nothing; Prepare has replaced this value with a real format before any row exists.
    case BlockFormat::kAutomatic:
      break;
  }
}

// One row of blocks of one level: the unit of work the threads share.
struct BlockRow {
  PictureView picture;
  // Points into the result's `levels` vector, which must not grow or be cleared while rows refer
  // to it.
  CompressedLevel* level;
  int blockY;
  BlockFormat format;
};

void EncodeRow(const BlockRow& row, const detail::LevelEffort& effort) {
  int blocksWide = detail::BlocksAcross(row.picture.width);
  size_t bytes = static_cast<size_t>(BlockBytes(row.format));
  // Each row finds its own place in the output, so rows can be encoded in any order. With 3 blocks
  // across and 8-byte blocks, row 2 starts at byte 2 * 3 * 8 = 48.
  uint8_t* block = row.level->blocks.data() +
                   static_cast<size_t>(row.blockY) * static_cast<size_t>(blocksWide) * bytes;
  uint8_t rgba[4 * kBlockTexels];
  for (int blockX = 0; blockX < blocksWide; ++blockX, block += bytes) {
    detail::GatherBlock(row.picture, blockX, row.blockY, rgba);
    EncodeBlock(row.format, effort, row.picture.components, rgba, block);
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
  // Zero doubles as the sign of a format that has no blocks; Prepare turns it into a failed
  // status.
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

// A level of zero or more wins over `quality` and is capped at kBestLevel; a negative one leaves
// the choice to `quality`.
int CompressionLevel(const CompressionOptions& options) {
  if (options.level >= 0) return std::min(options.level, kBestLevel);
  return options.quality == CompressionQuality::kBest ? kBestLevel : kFastLevel;
}

namespace {

// A picture's result, and the pixels of the levels below it while their
// blocks are made.
struct Pending {
  CompressionResult result;
  // The rows view these pixels directly, so they have to stay until the last row is encoded.
  MipmapResult mipmaps;
  // Empty pixels here mean that level 0 is encoded straight from the caller's picture.
  PictureLevel premultiplied;  // level 0 as encoded, where the output is premultiplied
};

// Checks a picture, makes its mipmaps and the room for its blocks, and adds
// its rows to `rows`; where it fails, the result says why and adds none.
void Prepare(const PictureView& picture, const CompressionOptions& options, Pending& pending,
             std::vector<BlockRow>& rows, size_t& blocks) {
  CompressionResult& result = pending.result;
  result.status = detail::CheckPicture(picture);
  if (result.status != CompressionStatus::kOk) return;
  BlockFormat format = options.format;
  // Only the automatic format is replaced: a normal map gets BC5 whatever its pixels hold, and
  // other pictures are left to ChooseFormat.
  if (format == BlockFormat::kAutomatic)
    format = options.mipmapOptions.normalMap ? BlockFormat::kBC5 : detail::ChooseFormat(picture);
  if (BlockBytes(format) == 0) {
    result.status = CompressionStatus::kInvalidPicture;
    return;
  }
  result.format = format;
  MipmapOptions mipmapOptions = options.mipmapOptions;
  // Either flag is enough to have the picture treated as sRGB, both for the mipmaps and for
  // premultiplying.
  mipmapOptions.srgb = mipmapOptions.srgb || options.srgb;
  if (options.mipmaps) {
    // The smaller levels are made from the caller's picture, not from the premultiplied copy,
    // which is made later and serves level 0 only.
    pending.mipmaps = detail::MakeMipmapsOn(picture, mipmapOptions, options.threads, false);
    if (pending.mipmaps.status != CompressionStatus::kOk) {
      result.status = pending.mipmaps.status;
      return;
    }
  }
  // Remembered so that running out of memory halfway can take back just this picture's rows and
  // blocks.
  size_t rowsBefore = rows.size(), blocksBefore = blocks;
  try {
    if (detail::PremultipliesOutput(picture, mipmapOptions))
      pending.premultiplied = detail::PremultipliedPicture(picture, mipmapOptions.srgb);
    // Level 0 comes first and the mipmaps follow, so index i here is also the index in
    // `result.levels`.
    std::vector<PictureView> pictures{
        pending.premultiplied.pixels.empty()
            ? picture
            : detail::LevelView(pending.premultiplied, picture.components)};
    for (const PictureLevel& level : pending.mipmaps.levels)
      pictures.push_back(detail::LevelView(level, picture.components));
    // Sized once, before the loop takes addresses of its elements; growing it inside the loop
    // would leave earlier rows pointing at freed levels.
    result.levels.resize(pictures.size());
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
        rows.push_back({pictures[i], &level, blockY, format});
    }
  } catch (const std::bad_alloc&) {
    // Rows already added point into the levels cleared below, so they have to go; rows of earlier
    // pictures stay. Shrinking needs no new memory.
    rows.resize(rowsBefore);
    blocks = blocksBefore;
    result.status = CompressionStatus::kOutOfMemory;
    result.levels.clear();
    pending.mipmaps = {};
    pending.premultiplied = {};
  }
}

// Every picture's rows shared out among the threads at once; pictures of
// BC7 and of the other formats may be among them.
void CompressAll(const PictureView* pictures, Pending* pending, size_t count,
                 const CompressionOptions& options, const detail::LevelEffort& effort) {
  std::vector<BlockRow> rows;
  size_t blocks = 0, bc7Blocks = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t before = blocks;
    Prepare(pictures[i], options, pending[i], rows, blocks);
    // A picture that failed added no blocks, so the difference is zero and its format does not
    // matter.
    if (pending[i].result.format == BlockFormat::kBC7) bc7Blocks += blocks - before;
  }
  // A BC7 block counts as much of a thread's share as the others' blocks
  // it takes as long as.
  size_t work = blocks - bc7Blocks + bc7Blocks * effort.blocksPerThread / effort.bc7BlocksPerThread;
  // No lock is needed around the output, as each row writes only its own range of bytes.
  detail::ShareOut(rows.size(), detail::ThreadCount(options.threads, work, effort.blocksPerThread),
                   [&](size_t row) { EncodeRow(rows[row], effort); });
}

}  // namespace

CompressionResult CompressPicture(const PictureView& picture, const CompressionOptions& options) {
  Pending pending;
  CompressAll(&picture, &pending, 1, options, detail::EffortOfLevel(CompressionLevel(options)));
  // A member of a local object is not moved implicitly, so without std::move the levels would be
  // copied.
  return std::move(pending.result);
}

// Results keep the order of the pictures, one for each, with failures in their statuses. An empty
// vector for a non-empty input means memory ran out for the batch as a whole.
std::vector<CompressionResult> CompressPictures(const std::vector<PictureView>& pictures,
                                                const CompressionOptions& options) {
  std::vector<CompressionResult> results;
  try {
    std::vector<Pending> pending(pictures.size());
    CompressAll(pictures.data(), pending.data(), pictures.size(), options,
                detail::EffortOfLevel(CompressionLevel(options)));
    results.reserve(pictures.size());
    for (Pending& one : pending) results.push_back(std::move(one.result));
  } catch (const std::bad_alloc&) {
    results.clear();
  }
  return results;
}

CompressionResult detail::CompressBc7AtLevel(const PictureView& picture,
                                             const CompressionOptions& options, int level) {
  CompressionOptions bc7 = options;
  bc7.format = BlockFormat::kBC7;
  detail::LevelEffort effort = detail::EffortOfLevel(CompressionLevel(options));
  // Replaces only the BC7 effort, without the cap of CompressionLevel; the thread shares still
  // follow the options.
  effort.bc7Level = level;
  Pending pending;
  CompressAll(&picture, &pending, 1, bc7, effort);
  return std::move(pending.result);
}

bool DecodeBlocks(BlockFormat format, int width, int height, const unsigned char* blocks,
                  size_t blockBytes, std::vector<unsigned char>& pixels) {
  // Cleared first, so a false return always leaves `pixels` empty.
  pixels.clear();
  int components = DecodedComponents(format);
  // The picture check is reused for the size and the pointer. At least one component is passed so
  // that the view stays well formed for a format without any, which the next line rejects.
  PictureView shape{blocks, width, height, std::max(components, 1)};
  if (components == 0 || detail::CheckPicture(shape) != CompressionStatus::kOk) return false;
  int blocksWide = detail::BlocksAcross(width), blocksHigh = detail::BlocksAcross(height);
  size_t bytes = static_cast<size_t>(BlockBytes(format));
  // Dividing rounds down, so a partial block at the end does not count: six 8-byte blocks need 48
  // bytes, and 47 give only 5. Surplus bytes are ignored. `bytes` cannot be zero, since every
  // format with components also has a block size.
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
          // Alpha goes into every fourth byte first, so the colour call after it, with false, has
          // to leave those bytes alone.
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
      // Blocks at the right and bottom edges may reach past the picture, and those texels are
      // dropped. At width 10, the block with blockX 2 covers columns 8 to 11 and only 8 and 9 are
      // kept.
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
  // Reached only by a value outside the enumeration. Every name is a string literal, so callers
  // may keep the pointer and must not free it.
  return "unknown";
}

}  // namespace quorvane
