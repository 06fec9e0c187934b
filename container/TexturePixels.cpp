/*
 * Turns one stored texture image into plain pixels, and turns the rows of an image round.
 * DecodePixels picks a path by format: a copy, a swap of the first and third bytes, or a block
 * decoder, with separate paths for BC2 and for BC1 with alpha. CopyFlipped reverses rows of blocks
 * first and then the rows inside each block through FlipBlock, so compressed data is never
 * decoded; CanFlipBlocks tells beforehand whether that works for a format and height. The
 * functions share no state, and callers supply the output buffers.
 */
#include "TexturePixels.h"

#include <cstring>
#include <vector>

namespace quorvane {
namespace {

// BC2's colour half is decoded as BC3's, which stores its colours the same
// way, under an alpha half that is opaque; the alpha is BC2's own, 4 bits a
// pixel widened to 8.
void DecodeBc2(uint32_t width, uint32_t height, const unsigned char* stored,
               unsigned char* pixels) {
  // Blocks are counted rounded up, so a width of 5 gives 2 across. Widening before the + 3 keeps
  // sizes near 2^32 from wrapping.
  uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4,
           blocks = across * down;
  std::vector<unsigned char> bc3(blocks * 16);
  static const unsigned char kOpaque[8] = {255, 255, 0, 0, 0, 0, 0, 0};
  for (uint64_t i = 0; i < blocks; ++i) {
    memcpy(&bc3[i * 16], kOpaque, 8);
    memcpy(&bc3[i * 16 + 8], stored + i * 16 + 8, 8);
  }
  std::vector<unsigned char> decoded;
  DecodeBlocks(BlockFormat::kBC3, static_cast<int>(width), static_cast<int>(height), bc3.data(),
               bc3.size(), decoded);
  memcpy(pixels, decoded.data(), decoded.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // A block is 16 bytes and its alpha 2 bytes a row. At width 8, pixel (5, 6) lies in block 1
      // * 2 + 1 = 3, row 2, so its row starts at 48 + 4 = 52, and x % 4 = 1 takes the high nibble
      // of that byte.
      const unsigned char* alpha = stored + ((y / 4) * across + x / 4) * 16 + (y % 4) * 2;
      unsigned nibble = (alpha[(x % 4) / 2] >> (4 * (x % 2))) & 15;
      // 17 spreads 0 to 15 evenly over 0 to 255: 8 becomes 136 and 15 becomes 255.
      pixels[(uint64_t(y) * width + x) * 4 + 3] = static_cast<unsigned char>(nibble * 17);
    }
}

// The colours as the opaque decoder gives them (index 3 of a three-colour
// block black), then each pixel's alpha: 0 for that index, else 255.
void DecodeBc1WithAlpha(uint32_t width, uint32_t height, const unsigned char* stored,
                        unsigned char* pixels) {
  uint64_t across = (uint64_t(width) + 3) / 4;
  std::vector<unsigned char> colours;
  if (!DecodeBlocks(BlockFormat::kBC1, static_cast<int>(width), static_cast<int>(height), stored,
                    TextureImageBytes(TextureFormat::kBC1, width, height), colours))
    return;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* block = stored + ((y / 4) * across + x / 4) * 8;
      // The order of the two little-endian endpoints picks the block's mode; equal endpoints count
      // as three-colour too.
      bool threeColours = (block[0] | block[1] << 8) <= (block[2] | block[3] << 8);
      int index = (block[4 + y % 4] >> (2 * (x % 4))) & 3;
      uint64_t pixel = uint64_t(y) * width + x;
      memcpy(pixels + pixel * 4, &colours[pixel * 3], 3);
      pixels[pixel * 4 + 3] = threeColours && index == 3 ? 0 : 255;
    }
}

// Moves row r of a 4 x 4 block's indices to row `order[r]`: BC1's colour
// indices are a byte a row, BC4's 12 bits a row after its two endpoints.
void FlipColourIndices(unsigned char* block, const int* order) {
  // The copy is needed because the rows are written back over the bytes they are read from.
  unsigned char rows[4];
  memcpy(rows, block + 4, 4);
  for (int r = 0; r < 4; ++r) block[4 + order[r]] = rows[r];
}
void FlipAlphaIndices(unsigned char* block, const int* order) {
  // Rows of 12 bits straddle bytes, so the six index bytes are joined into one number, low byte
  // first. With `order` 3, 2, 1, 0, row 0 moves from bits 0 to 11 up to bits 36 to 47. Rows are
  // ORed together, so `order` must name each row once.
  uint64_t bits = 0, flipped = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int r = 0; r < 4; ++r) flipped |= ((bits >> (12 * r)) & 0xFFF) << (12 * order[r]);
  for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<unsigned char>(flipped >> (8 * i));
}
void FlipExplicitAlpha(unsigned char* block, const int* order) {
  unsigned char rows[8];
  memcpy(rows, block, 8);
  for (int r = 0; r < 4; ++r) memcpy(block + 2 * order[r], rows + 2 * r, 2);
}

// Only indices move; endpoints stay as they are, which is why the turn loses nothing. The 16-byte
// formats are two 8-byte halves, each turned on its own.
void FlipBlock(TextureFormat format, unsigned char* block, const int* order) {
  switch (format) {
    case TextureFormat::kBC1:
      FlipColourIndices(block, order);
      break;
    case TextureFormat::kBC2:
      FlipExplicitAlpha(block, order);
      FlipColourIndices(block + 8, order);
      break;
    case TextureFormat::kBC3:
      FlipAlphaIndices(block, order);
      FlipColourIndices(block + 8, order);
      break;
    case TextureFormat::kBC4:
      FlipAlphaIndices(block, order);
      break;
    case TextureFormat::kBC5:
      FlipAlphaIndices(block, order);
      FlipAlphaIndices(block + 8, order);
      break;
    default:
      break;
  }
}

}  // namespace

namespace detail {

// BC2 is named apart because DecodePixels sends it to DecodeBc2 without asking BlockFormatOf.
bool CanDecodePixels(TextureFormat format) {
  return TextureBlockSize(format) == 1 || format == TextureFormat::kBC2 ||
         BlockFormatOf(format) != BlockFormat::kAutomatic;
}

int PixelComponents(const ContainerFacts& facts) {
  return facts.format == TextureFormat::kBC1 && facts.bc1Alpha
             ? 4
             : TexturePixelComponents(facts.format);
}

void DecodePixels(TextureFormat format, bool bc1Alpha, uint32_t width, uint32_t height,
                  const unsigned char* stored, unsigned char* pixels) {
  uint64_t count = uint64_t(width) * height;
  switch (format) {
    case TextureFormat::kBC1:
      // Without alpha, BC1 falls through to the general block decoder below.
      if (!bc1Alpha) break;
      DecodeBc1WithAlpha(width, height, stored, pixels);
      return;
    case TextureFormat::kB8G8R8:
    case TextureFormat::kB8G8R8A8: {
      int bytes = TextureUnitBytes(format);
      for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* from = stored + i * bytes;
        unsigned char* to = pixels + i * bytes;
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        if (bytes == 4) to[3] = from[3];
      }
      return;
    }
    case TextureFormat::kBC2:
      DecodeBc2(width, height, stored, pixels);
      return;
    default:
      break;
  }
  if (TextureBlockSize(format) == 1) {
    memcpy(pixels, stored, count * TextureUnitBytes(format));
    return;
  }
  std::vector<unsigned char> decoded;
  DecodeBlocks(BlockFormatOf(format), static_cast<int>(width), static_cast<int>(height), stored,
               TextureImageBytes(format, width, height), decoded);
  memcpy(pixels, decoded.data(), decoded.size());
}

void MakeOpaque(unsigned char* pixels, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
}

void FlipPixelRows(unsigned char* pixels, uint64_t rowBytes, uint64_t rows) {
  std::vector<unsigned char> row(rowBytes);
  // The pairs meet in the middle: of 5 rows, 0 swaps with 4 and 1 with 3, and row 2 stays.
  for (uint64_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    memcpy(row.data(), pixels + top * rowBytes, rowBytes);
    memcpy(pixels + top * rowBytes, pixels + bottom * rowBytes, rowBytes);
    memcpy(pixels + bottom * rowBytes, row.data(), rowBytes);
  }
}

bool CanFlipBlocks(TextureFormat format, uint32_t height) {
  if (TextureBlockSize(format) == 1) return true;
  bool flippable = format == TextureFormat::kBC1 || format == TextureFormat::kBC2 ||
                   format == TextureFormat::kBC3 || format == TextureFormat::kBC4 ||
                   format == TextureFormat::kBC5;
  // At height 6 the last row of blocks holds 2 picture rows and 2 of padding, so reversed rows
  // would no longer line up with block edges.
  return flippable && (height % 4 == 0 || height < 4);
}

void CopyFlipped(TextureFormat format, uint32_t width, uint32_t height, const unsigned char* from,
                 unsigned char* to) {
  int size = TextureBlockSize(format);
  uint64_t rows = (uint64_t(height) + size - 1) / size;
  uint64_t rowBytes = TextureImageBytes(format, width, height) / rows;
  for (uint64_t row = 0; row < rows; ++row)
    memcpy(to + row * rowBytes, from + (rows - 1 - row) * rowBytes, rowBytes);
  if (size == 1) return;
  // Only rows that hold picture are reversed, and padding stays at the end: height 2 gives the
  // order 1, 0, 2, 3, and a full block 3, 2, 1, 0.
  int filled = height < 4 ? static_cast<int>(height) : 4;
  int order[4] = {0, 1, 2, 3};
  for (int r = 0; r < filled; ++r) order[r] = filled - 1 - r;
  int blockBytes = TextureUnitBytes(format);
  // This edits the copy in place, so it must follow the loop that fills `to`.
  for (uint64_t at = 0; at < rows * rowBytes; at += blockBytes) FlipBlock(format, to + at, order);
}

}  // namespace detail

}  // namespace quorvane
