/*
 * Keeps one constant table whose rows tie a texture format to its block size, bytes, block decoder
 * and the numbers and masks containers and GL know it by. RowOf finds a row by format and RowNamed
 * by one of those numbers; the public functions turn the row, or a null one, into a plain answer.
 * Row order matters where rows share a number, as the first match wins. The StatusName functions
 * use no table.
 */
#include "ContainerFormats.h"

#include <iterator>

namespace quorvane {
namespace detail {
namespace {

// For rows that no bit masks describe: the block formats, and R8 and R8G8.
constexpr DdsMasks kNoMasks = {0, 0, 0, 0, 0, 0};
// The flags of the 32-bit rows, which fill the alpha mask as well as the three colour masks.
constexpr uint32_t kRgbAlpha = kDdpfRgb | kDdpfAlphaPixels;

// BC1 with punch-through alpha is the BC1 row read with bc1Alpha; its
// other names are the readers' (vk 133/134, GL 0x83F1/0x8C4D).
const FormatRow kRows[] = {
    {TextureFormat::kBC1,
     "BC1",
     4,
     8,
     3,
     BlockFormat::kBC1,
     71,
     72,
     FourCC('D', 'X', 'T', '1'),
     kNoMasks,
     131,
     132,
     0,
     0x83F0,
     0x8C4C,
     128,
     1,
     {{0, 63, 0}},
     nullptr},
    {TextureFormat::kBC2,
     "BC2",
     4,
     16,
     4,
     BlockFormat::kAutomatic,
     74,
     75,
     FourCC('D', 'X', 'T', '3'),
     kNoMasks,
     135,
     136,
     0,
     0x83F2,
     0x8C4E,
     129,
     2,
     {{0, 63, kDfdChannelAlpha}, {64, 63, 0}},
     nullptr},
    {TextureFormat::kBC3,
     "BC3",
     4,
     16,
     4,
     BlockFormat::kBC3,
     77,
     78,
     FourCC('D', 'X', 'T', '5'),
     kNoMasks,
     137,
     138,
     0,
     0x83F3,
     0x8C4F,
     130,
     2,
     {{0, 63, kDfdChannelAlpha}, {64, 63, 0}},
     nullptr},
    {TextureFormat::kBC4,
     "BC4",
     4,
     8,
     1,
     BlockFormat::kBC4,
     80,
     0,
     FourCC('A', 'T', 'I', '1'),
     kNoMasks,
     139,
     0,
     0,
     0x8DBB,
     0,
     131,
     1,
     {{0, 63, 0}},
     nullptr},
    {TextureFormat::kBC5,
     "BC5",
     4,
     16,
     2,
     BlockFormat::kBC5,
     83,
     0,
     FourCC('A', 'T', 'I', '2'),
     kNoMasks,
     141,
     0,
     0,
     0x8DBD,
     0,
     132,
     2,
     {{0, 63, 0}, {64, 63, 1}},
     nullptr},
    {TextureFormat::kBC7,
     "BC7",
     4,
     16,
     4,
     BlockFormat::kBC7,
     98,
     99,
     0,
     kNoMasks,
     145,
     146,
     0,
     0x8E8C,
     0x8E8D,
     134,
     1,
     {{0, 127, 0}},
     nullptr},
    {TextureFormat::kR8,
     "R8",
     1,
     1,
     1,
     BlockFormat::kAutomatic,
     61,
     0,
     0,
     kNoMasks,
     9,
     15,
     0x1903,
     0x8229,
     0x8FBD,
     kDfdModelRgbsda,
     1,
     {{0, 7, 0}},
     nullptr},
    {TextureFormat::kR8G8,
     "R8G8",
     1,
     2,
     2,
     BlockFormat::kAutomatic,
     49,
     0,
     0,
     kNoMasks,
     16,
     22,
     0x8227,
     0x822B,
     0x8FBE,
     kDfdModelRgbsda,
     2,
     {{0, 7, 0}, {8, 7, 1}},
     nullptr},
    {TextureFormat::kR8G8B8,
     "R8G8B8",
     1,
     3,
     3,
     BlockFormat::kAutomatic,
     0,
     0,
     0,
     {24, kDdpfRgb, 0xFF, 0xFF00, 0xFF0000, 0},
     23,
     29,
     0x1907,
     0x8051,
     0x8C41,
     kDfdModelRgbsda,
     3,
     {{0, 7, 0}, {8, 7, 1}, {16, 7, 2}},
     nullptr},
    {TextureFormat::kB8G8R8,
     "B8G8R8",
     1,
     3,
     3,
     BlockFormat::kAutomatic,
     0,
     0,
     0,
     {24, kDdpfRgb, 0xFF0000, 0xFF00, 0xFF, 0},
     30,
     36,
     0x80E0,
     0x8051,
     0x8C41,
     kDfdModelRgbsda,
     3,
     {{0, 7, 2}, {8, 7, 1}, {16, 7, 0}},
     nullptr},
    {TextureFormat::kR8G8B8A8,
     "R8G8B8A8",
     1,
     4,
     4,
     BlockFormat::kAutomatic,
     28,
     29,
     0,
     {32, kRgbAlpha, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
     37,
     43,
     0x1908,
     0x8058,
     0x8C43,
     kDfdModelRgbsda,
     4,
     {{0, 7, 0}, {8, 7, 1}, {16, 7, 2}, {24, 7, kDfdChannelAlpha}},
     nullptr},
    {TextureFormat::kB8G8R8A8,
     "B8G8R8A8",
     1,
     4,
     4,
     BlockFormat::kAutomatic,
     87,
     91,
     0,
     {32, kRgbAlpha, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
     44,
     50,
     0x80E1,
     0x8058,
     0x8C43,
     kDfdModelRgbsda,
     4,
     {{0, 7, 2}, {8, 7, 1}, {16, 7, 0}, {24, 7, kDfdChannelAlpha}},
     nullptr},
    // Grey has no Vulkan format: KTX2 stores it as R8 or R8G8 with a swizzle.
    {TextureFormat::kL8,
     "L8",
     1,
     1,
     1,
     BlockFormat::kAutomatic,
     0,
     0,
     0,
     {8, kDdpfLuminance, 0xFF, 0, 0, 0},
     9,
     15,
     0x1909,
     0x8040,
     0,
     kDfdModelRgbsda,
     1,
     {{0, 7, 0}},
     "rrr1"},
    {TextureFormat::kL8A8,
     "L8A8",
     1,
     2,
     2,
     BlockFormat::kAutomatic,
     0,
     0,
     0,
     {16, kDdpfLuminance | kDdpfAlphaPixels, 0xFF, 0, 0, 0xFF00},
     16,
     22,
     0x190A,
     0x8045,
     0,
     kDfdModelRgbsda,
     2,
     {{0, 7, 0}, {8, 7, 1}},
     "rrrg"},
};

}  // namespace

// A linear scan; each format has a single row, so order does not matter here. The pointer is into
// the constant table, so it stays good for the whole run and nobody frees it. Null for kUnknown or
// a value outside the enum, which callers must check.
const FormatRow* RowOf(TextureFormat format) {
  for (const FormatRow& row : kRows)
    if (row.format == format) return &row;
  return nullptr;
}

// The count comes from the array itself, so a new row needs no change here. `count` must not be
// null.
const FormatRow* FormatRows(int* count) {
  *count = static_cast<int>(std::size(kRows));
  return kRows;
}

// The two member pointers choose which pair of columns to search. With the pair that holds 71 and
// 72 for BC1, 71 returns that row and leaves `srgb` alone, while 72 returns it and sets `srgb`. As
// `srgb` is never cleared, the caller must set it to false first.
const FormatRow* RowNamed(uint32_t FormatRow::*plain, uint32_t FormatRow::*srgbName, uint32_t value,
                          bool& srgb) {
  // 0 in a column means the row has no such name, so searching for it would match an unrelated
  // row.
  if (value == 0) return nullptr;
  for (const FormatRow& row : kRows) {
    // Numbers can repeat: 0x8051 stands in both R8G8B8 and B8G8R8, and the earlier row, R8G8B8, is
    // returned. Reordering rows changes such answers.
    if (row.*plain == value) return &row;
    if (row.*srgbName == value) {
      srgb = true;
      return &row;
    }
  }
  return nullptr;
}

}  // namespace detail

int TextureBlockSize(TextureFormat format) {
  const detail::FormatRow* row = detail::RowOf(format);
  return row ? row->blockSize : 0;
}

int TextureUnitBytes(TextureFormat format) {
  const detail::FormatRow* row = detail::RowOf(format);
  return row ? row->unitBytes : 0;
}

int TexturePixelComponents(TextureFormat format) {
  const detail::FormatRow* row = detail::RowOf(format);
  return row ? row->components : 0;
}

// Partial blocks count as whole ones: a 5 x 5 BC1 image has (5 + 3) / 4 = 2 blocks each way, so 4
// blocks of 8 bytes, 32 in all. A result of 0 can mean an unknown format, a zero side or a size
// beyond 64 bits.
uint64_t TextureImageBytes(TextureFormat format, uint32_t width, uint32_t height) {
  const detail::FormatRow* row = detail::RowOf(format);
  if (!row) return 0;
  // Widened before adding, so a width near the 32-bit limit does not wrap when rounded up.
  uint64_t across = (uint64_t(width) + row->blockSize - 1) / row->blockSize;
  uint64_t down = (uint64_t(height) + row->blockSize - 1) / row->blockSize;
  uint64_t units = across * down, bytes;
  // The product of two 32-bit counts always fits 64 bits; only multiplying by the unit's bytes can
  // overflow.
  if (__builtin_mul_overflow(units, uint64_t(row->unitBytes), &bytes)) return 0;
  return bytes;
}

const char* TextureFormatName(TextureFormat format) {
  const detail::FormatRow* row = detail::RowOf(format);
  return row ? row->name : "unknown";
}

// Rows without a block decoder hold kAutomatic, so without the test in the loop kAutomatic would
// come back as BC2, the first of them.
TextureFormat TextureFormatOf(BlockFormat format) {
  int count;
  const detail::FormatRow* rows = detail::FormatRows(&count);
  for (int i = 0; i < count; ++i)
    if (format != BlockFormat::kAutomatic && rows[i].decoder == format) return rows[i].format;
  return TextureFormat::kUnknown;
}

// kAutomatic answers both for an unknown format and for a known one without a block decoder, such
// as BC2 or R8.
BlockFormat BlockFormatOf(TextureFormat format) {
  const detail::FormatRow* row = detail::RowOf(format);
  return row ? row->decoder : BlockFormat::kAutomatic;
}

const char* StatusName(ContainerStatus status) {
  switch (status) {
    case ContainerStatus::kLoaded:
      return "loaded";
    case ContainerStatus::kNotAContainer:
      return "not-a-container";
    case ContainerStatus::kUnsupported:
      return "unsupported";
    case ContainerStatus::kTooLarge:
      return "too-large";
    case ContainerStatus::kUnreadable:
      return "unreadable";
    case ContainerStatus::kOutOfMemory:
      return "out-of-memory";
    case ContainerStatus::kDamaged:
      return "damaged";
  }
  // Reached only by a value that matches no enumerator. With no default case, compilers can warn
  // when a new status lacks a name.
  return "unknown";
}

const char* StatusName(ContainerWriteStatus status) {
  switch (status) {
    case ContainerWriteStatus::kWritten:
      return "written";
    case ContainerWriteStatus::kInvalidTexture:
      return "invalid-texture";
    case ContainerWriteStatus::kUnsupported:
      return "unsupported";
    case ContainerWriteStatus::kUnwritable:
      return "unwritable";
    case ContainerWriteStatus::kOutOfMemory:
      return "out-of-memory";
  }
  return "unknown";
}

}  // namespace quorvane
