#include <quorvane/ImageReader.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "Decoding.h"
#include "Formats.h"
#include "PixelOps.h"

namespace quorvane::detail {
namespace {

const char kCompressed[] = "[ERROR] This bitmap loader does not support compressed files (yet)\n";
const char kUnsupportedDepth[] = "[ERROR] bitmap loader does not support this bit depth\n";

const size_t kFileHeaderBytes = 14;
const uint32_t kInfoHeaderBytes = 40;  // the fields below; later versions add to them
const uint32_t kOs2CoreHeaderBytes = 12;
const uint32_t kOs2HeaderBytes = 64;  // the largest OS/2 2.x info header; writers cut it short
const uint32_t kMasksAt = 40;         // in the info header: red, green, blue, then alpha
const uint16_t kSignature = 'B' | 'M' << 8;

enum Compression : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,  // OS/2 2.x: Huffman 1D
  kJpeg = 4,       // OS/2 2.x: RLE24
  kPng = 5,
  kAlphaBitFields = 6,
};

// Which info header a file has, by its size.
enum class InfoKind {
  kOs2Core,  // OS/2 1.x: 16-bit width and height, 3-byte palette entries
  kOs2,      // OS/2 2.x: the V3 fields, cut short anywhere past the 16th byte
  kWindows,  // V3 and its successors, of 40 bytes or more
  kNone,     // a size no BMP has
};

InfoKind InfoKindOf(uint32_t infoSize) {
  if (infoSize == kOs2CoreHeaderBytes) return InfoKind::kOs2Core;
  if (infoSize == kOs2HeaderBytes || (infoSize >= 16 && infoSize < kInfoHeaderBytes))
    return InfoKind::kOs2;
  return infoSize >= kInfoHeaderBytes ? InfoKind::kWindows : InfoKind::kNone;
}

// The fields of the file header and the info header that the reader uses.
struct BmpHeader {
  uint16_t signature;
  uint32_t dataOffset;
  uint32_t infoSize;
  int32_t width;
  int32_t height;  // negative for a file that stores its top row first
  uint16_t bitsPerPixel;
  uint32_t compression;
  uint32_t coloursUsed;
  InfoKind kind;
  uint32_t masks[4];  // red, green, blue, alpha; those the header holds
};

// The info header bytes a decode reads at first: the classic API always
// reads 40, the V3 header, whatever the size says; every variant reads its
// header up to the end of the alpha mask, or whole when it is shorter.
uint32_t InfoBytesToRead(uint32_t infoSize, bool everyVariant) {
  if (!everyVariant) return kInfoHeaderBytes;
  if (InfoKindOf(infoSize) == InfoKind::kNone) return 4;
  return std::min(infoSize, kMasksAt + 16);
}

// Reads the file header and the info header, as much of it as
// InfoBytesToRead says; returns false when the input ends first.
bool ReadHeader(ByteReader* in, bool everyVariant, BmpHeader* header) {
  unsigned char bytes[kFileHeaderBytes + kMasksAt + 16] = {};
  if (ReadBytes(in, bytes, kFileHeaderBytes + 4) < kFileHeaderBytes + 4) return false;
  uint32_t infoSize = LoadLe32(bytes + 14);
  size_t infoBytes = InfoBytesToRead(infoSize, everyVariant);
  if (ReadBytes(in, bytes + 18, infoBytes - 4) < infoBytes - 4) return false;
  *header = {.signature = LoadLe16(bytes),
             .dataOffset = LoadLe32(bytes + 10),
             .infoSize = infoSize,
             .width = static_cast<int32_t>(LoadLe32(bytes + 18)),
             .height = static_cast<int32_t>(LoadLe32(bytes + 22)),
             .bitsPerPixel = LoadLe16(bytes + 28),
             .compression = LoadLe32(bytes + 30),
             .coloursUsed = LoadLe32(bytes + 46),
             .kind = everyVariant ? InfoKindOf(infoSize) : InfoKind::kWindows,
             .masks = {}};
  if (header->kind == InfoKind::kOs2Core) {
    header->width = LoadLe16(bytes + 18);
    header->height = LoadLe16(bytes + 20);
    header->bitsPerPixel = LoadLe16(bytes + 24);
    header->compression = kRgb;
  }
  // Fields past the header's end are read as the zeros the buffer held.
  for (uint32_t m = 0; header->kind == InfoKind::kWindows && kMasksAt + 4 * m + 4 <= infoBytes; ++m)
    header->masks[m] = LoadLe32(bytes + kFileHeaderBytes + kMasksAt + 4 * m);
  return true;
}

// The palette entries a file of 8 bits or fewer stores, as its header
// says; other files store none that the pixels use.
uint32_t PaletteEntries(const BmpHeader& header) {
  if (header.bitsPerPixel > 8) return 0;
  uint32_t most = 1u << header.bitsPerPixel;
  if (header.kind != InfoKind::kOs2Core)
    return header.coloursUsed == 0 || header.coloursUsed > most ? most : header.coloursUsed;
  // An OS/2 1.x header has no count: its palette reaches the pixels, which
  // some writers start after the colours used, or is whole where their
  // offset says nothing.
  uint64_t paletteAt = kFileHeaderBytes + uint64_t{header.infoSize};
  uint64_t room = header.dataOffset > paletteAt ? (header.dataOffset - paletteAt) / 3 : most;
  return static_cast<uint32_t>(std::min<uint64_t>(most, room));
}

// Blue, green, red and, but in OS/2 1.x files, a reserved byte.
size_t PaletteEntryBytes(const BmpHeader& header) {
  return header.kind == InfoKind::kOs2Core ? 3 : 4;
}

// Reads `entries` palette entries of `entryBytes` into `palette` and
// returns whether they are the grey ramp.
bool ReadPalette(ByteReader* in, uint32_t entries, size_t entryBytes, Palette* palette) {
  memset(palette->colours, 0, sizeof palette->colours);
  if (entryBytes == 4) {
    ReadBytes(in, palette->colours[0], 4 * entries);
  } else {
    unsigned char stored[256 * 3];
    size_t held = ReadBytes(in, stored, entryBytes * entries);
    for (size_t i = 0; i < held; ++i) palette->colours[i / 3][i % 3] = stored[i];
  }
  // A palette shorter than 256 entries is never the ramp.
  bool grey = entries == 256 && IsGreyRamp(palette->colours[0], 4);
  // Blue, green, red and a reserved byte become red, green, blue.
  SwapRedBlue(palette->colours[0], 256, 4);
  return grey;
}

// The rows a height stands for, whichever row comes first.
uint32_t RowCount(int32_t height) {
  uint32_t rows = static_cast<uint32_t>(height);
  return height < 0 ? 0u - rows : rows;
}

// Reads from byte `read` of the file, past the info header and the masks
// that follow it (`maskBytes`), to the first row, taking the palette on the
// way; returns whether it is the grey ramp.
bool ReadUpToRows(ByteReader* in, const BmpHeader& header, uint64_t read, uint64_t maskBytes,
                  Palette* palette) {
  uint64_t paletteAt = kFileHeaderBytes + static_cast<uint64_t>(header.infoSize) + maskBytes;
  SkipBytes(in, paletteAt - read);
  uint32_t entries = PaletteEntries(header);
  size_t entryBytes = PaletteEntryBytes(header);
  // Zeroed even when empty: an OS/2 palette may have room for no entry.
  bool grey = ReadPalette(in, entries, entryBytes, palette);
  uint64_t paletteEnd = paletteAt + entryBytes * entries;
  if (header.dataOffset > paletteEnd) SkipBytes(in, header.dataOffset - paletteEnd);
  return grey;
}

// How the rows lie in the file and in the picture.
struct Rows {
  uint32_t columns;
  uint32_t count;
  bool reversed;  // the file's first row is the picture's last
  unsigned bits;  // a stored pixel's
  size_t storedPixelBytes;
  size_t stride;  // a stored row's bytes, padding included
  size_t pixelBytes;
};

Rows LayoutOf(const BmpHeader& header, size_t pixelBytes, bool topFirst) {
  uint32_t columns = static_cast<uint32_t>(header.width);
  unsigned bits = header.bitsPerPixel;
  return {.columns = columns,
          .count = RowCount(header.height),
          .reversed = (header.height < 0) != topFirst,
          .bits = bits,
          .storedPixelBytes = bits / 8u,
          .stride = static_cast<size_t>((uint64_t{columns} * bits + 31) / 32 * 4),
          .pixelBytes = pixelBytes};
}

// The start of the picture's row that the file stores `r`-th.
unsigned char* RowAt(const Rows& rows, unsigned char* pixels, uint64_t r) {
  return pixels + (rows.reversed ? rows.count - 1 - r : r) * rows.columns * rows.pixelBytes;
}

// Up to `count` pixels as the picture holds them: grey straight into it,
// colours with red and blue exchanged on the way. Returns how many the file
// held whole.
size_t ReadPixels(ByteReader* in, const Rows& rows, unsigned char* out, size_t count) {
  return rows.pixelBytes > 1 ? ReadSwappedPixels(in, out, count, rows.pixelBytes)
                             : ReadWholePixels(in, out, count, rows.pixelBytes);
}

// Rows stored as the picture holds them, bottom row first and unpadded,
// are one run of pixels. Returns the bytes of picture read.
size_t ReadUnpaddedRows(ByteReader* in, const Rows& rows, unsigned char* out) {
  size_t total = static_cast<size_t>(rows.columns) * rows.count;
  return ReadPixels(in, rows, out, total) * rows.pixelBytes;
}

// Rows one at a time in the file's order, each followed by its padding:
// as the picture holds them, or as indices into `palette` when given.
// Sets *written to the bytes of picture read, in the file's order. Returns
// false only when the row of indices cannot be allocated.
bool ReadRowByRow(ByteReader* in, const Rows& rows, const Palette* palette, unsigned char* out,
                  size_t* written) {
  unsigned char* indices = nullptr;
  if (palette && !(indices = static_cast<unsigned char*>(malloc(rows.columns)))) return false;
  size_t rowBytes = rows.columns * rows.pixelBytes;
  size_t padding = rows.stride - rows.columns * rows.storedPixelBytes;
  for (uint32_t r = 0; r < rows.count; ++r) {
    unsigned char* row = out + (rows.reversed ? rows.count - 1 - r : r) * rowBytes;
    size_t held = palette ? ReadWholePixels(in, indices, rows.columns, rows.storedPixelBytes)
                          : ReadPixels(in, rows, row, rows.columns);
    if (palette) ExpandToRgb(indices, held, *palette, row);
    *written = r * rowBytes + held * rows.pixelBytes;
    if (held < rows.columns || !SkipBytes(in, padding)) break;
  }
  free(indices);
  return true;
}

// A run of the picture's bytes.
struct Span {
  unsigned char* start;
  size_t bytes;
};

// The picture's bytes that the decode wrote, `written` in the file's
// order: one run from the start, or, when the rows are reversed, whole
// rows at the end of the buffer and the start of the row before them.
void WrittenSpans(const PictureBuffer& picture, const Rows& rows, size_t written, Span spans[2]) {
  if (!rows.reversed) {
    spans[0] = {picture.pixels, written};
    spans[1] = {picture.pixels, 0};
    return;
  }
  size_t rowBytes = rows.columns * rows.pixelBytes;
  size_t wholeRows = written / rowBytes;
  unsigned char* firstWhole = picture.pixels + (rows.count - wholeRows) * rowBytes;
  spans[0] = {firstWhole, wholeRows * rowBytes};
  spans[1] = wholeRows < rows.count ? Span{firstWhole - rowBytes, written % rowBytes}
                                    : Span{firstWhole, 0};
}

// True when no four-byte pixel of the span has a fourth byte other than 0.
bool NoAlphaStored(const Span& span) {
  for (size_t at = 3; at < span.bytes; at += 4)
    if (span.start[at] != 0) return false;
  return true;
}

// Sets the fourth byte of the span's four-byte pixels to 255.
void MakeOpaque(const Span& span) {
  for (size_t at = 3; at < span.bytes; at += 4) span.start[at] = 255;
}

// Most writers of 32-bit files leave the fourth byte 0 in every pixel, for
// a picture without alpha, which viewers show opaque: when no pixel the
// file held has another, those it held are made opaque. What a file cut
// short lacks stays zero and is never looked at, so that a short file's
// claim costs no more than at other depths. The search stops at the first
// byte that is not 0, which in a file with alpha is near the start.
// Returns whether it did.
bool OpaqueWithoutStoredAlpha(const PictureBuffer& picture, const Rows& rows, size_t written) {
  Span spans[2];
  WrittenSpans(picture, rows, written, spans);
  if (!NoAlphaStored(spans[0]) || !NoAlphaStored(spans[1])) return false;
  MakeOpaque(spans[0]);
  MakeOpaque(spans[1]);
  return true;
}

// Reads the rows into the picture by the way they are stored, through
// `palette` when given, zeroes what the file did not hold and gives the
// alpha verdict of four-byte pixels. Returns false only when memory runs
// out.
bool DecodeRows(ByteReader* in, const Rows& rows, const Palette* palette, PictureBuffer* picture,
                AlphaVerdict* alpha) {
  // An empty picture holds nothing to read, however many rows or columns
  // it claims.
  if (rows.columns == 0 || rows.count == 0) return true;
  size_t written = 0;
  if (!palette && !rows.reversed && rows.stride == rows.columns * rows.storedPixelBytes)
    written = ReadUnpaddedRows(in, rows, picture->pixels);
  else if (!ReadRowByRow(in, rows, palette, picture->pixels, &written))
    return false;
  ClearUnwritten(picture, rows.columns * rows.pixelBytes, rows.reversed, written);
  if (rows.pixelBytes == 4 && OpaqueWithoutStoredAlpha(*picture, rows, written))
    *alpha = AlphaVerdict::kZeroAsOpaque;
  return true;
}

template <unsigned kBits>
void UnpackIndicesOf(const unsigned char* packed, size_t count, unsigned char* indices) {
  const unsigned perByte = 8 / kBits, mask = (1u << kBits) - 1;
  // From the last, so that no packed byte is overwritten before it is read.
  for (size_t i = count; i-- > 0;) {
    unsigned shift = 8 - kBits - static_cast<unsigned>(i % perByte) * kBits;
    indices[i] = static_cast<unsigned char>((packed[i / perByte] >> shift) & mask);
  }
}

// Writes the `count` indices of `bits` (1, 2 or 4) packed from the high
// bits of `packed` on to `indices`, which may be `packed` itself.
void UnpackIndices(const unsigned char* packed, size_t count, unsigned bits,
                   unsigned char* indices) {
  if (bits == 1) return UnpackIndicesOf<1>(packed, count, indices);
  if (bits == 2) return UnpackIndicesOf<2>(packed, count, indices);
  UnpackIndicesOf<4>(packed, count, indices);
}

// One channel of bit-field pixels: where its bits lie and, for a channel of
// 8 bits or fewer, each of its values scaled to 8 bits.
struct Channel {
  uint32_t mask;
  unsigned shift;
  uint32_t largest;  // the mask shifted down: the channel's largest value
  unsigned char scaled[256];
};

// The channel's value in `pixel` as 8 bits: v x 255 / largest, rounded
// down, so that 0 and the largest value stay black and full and 8-bit
// channels stay as stored. A channel without bits reads 0.
inline unsigned char ScaleChannel(uint32_t value, uint32_t largest) {
  return largest ? static_cast<unsigned char>(uint64_t{value} * 255 / largest) : 0;
}

Channel ChannelOf(uint32_t mask) {
  Channel channel = {.mask = mask,
                     .shift = mask ? static_cast<unsigned>(std::countr_zero(mask)) : 0,
                     .largest = mask ? mask >> std::countr_zero(mask) : 0,
                     .scaled = {}};
  for (uint32_t v = 0; v <= channel.largest && v < 256; ++v)
    channel.scaled[v] = ScaleChannel(v, channel.largest);
  return channel;
}

// Red, green, blue and, when the file has it, alpha.
struct BitFields {
  Channel channels[4];
  size_t count;
};

// Converts `count` stored pixels of `storedBytes` (2 or 4) into pixels of
// fields.count bytes. The plain twin scales every channel as it goes; the
// other looks channels of 8 bits or fewer up in their tables.
template <bool kPlain>
void ConvertBitFields(const unsigned char* stored, size_t count, size_t storedBytes,
                      const BitFields& fields, unsigned char* out) {
  for (size_t i = 0; i < count; ++i, stored += storedBytes, out += fields.count) {
    uint32_t pixel = storedBytes == 2 ? LoadLe16(stored) : LoadLe32(stored);
    for (size_t c = 0; c < fields.count; ++c) {
      const Channel& channel = fields.channels[c];
      uint32_t value = (pixel & channel.mask) >> channel.shift;
      out[c] = !kPlain && channel.largest < 256 ? channel.scaled[value]
                                                : ScaleChannel(value, channel.largest);
    }
  }
}

// Whether the bit fields are the bytes of a 32-bit pixel as BMP stores it
// without them, blue green red (alpha): what most 32-bit bit-field files
// hold, which then needs no channel's work.
bool AreBgraBytes(const BitFields& fields, size_t storedBytes) {
  const uint32_t bgra[4] = {0xff0000, 0xff00, 0xff, 0xff000000};
  for (size_t c = 0; c < fields.count; ++c)
    if (fields.channels[c].mask != bgra[c]) return false;
  return storedBytes == 4;
}

// Writes `count` pixels of blue green red alpha at `stored` to `out` as
// red green blue and, for 4 components, alpha; `stored` is changed.
void ConvertBgraBytes(unsigned char* stored, size_t count, size_t components, unsigned char* out) {
  if (components == 4) return SwapRedBlueCopy(stored, out, count, 4);
  SwapRedBlue(stored, count, 4);
  StoreRgbPixels(out, count, [stored](size_t i) { return stored + 4 * i; });
}

// Rows one at a time in the file's order, each read whole, padding and
// all, and handed to convert(stored, count, row) with the count of pixels
// the file held whole; `stored` has room for a byte a pixel. Sets *written
// to the bytes of picture converted, in the file's order. Returns false
// only when the row cannot be allocated.
template <typename ConvertRow>
bool ReadConvertedRows(ByteReader* in, const Rows& rows, unsigned char* out, size_t* written,
                       ConvertRow convert) {
  unsigned char* stored =
      static_cast<unsigned char*>(malloc(std::max<size_t>(rows.stride, rows.columns)));
  if (!stored) return false;
  size_t rowBytes = rows.columns * rows.pixelBytes;
  for (uint32_t r = 0; r < rows.count; ++r) {
    size_t got = ReadBytes(in, stored, rows.stride);
    size_t held = std::min<uint64_t>(rows.columns, uint64_t{got} * 8 / rows.bits);
    convert(stored, held, RowAt(rows, out, r));
    *written = r * rowBytes + held * rows.pixelBytes;
    if (got < rows.stride) break;
  }
  free(stored);
  return true;
}

// Zeroes the pixels from row `r`, column `x` up to row `toRow`, column
// `toX` in the file's order, which a run-length file skips, unless the
// picture came zeroed; rows past the picture's last do not count.
void ClearSkipped(PictureBuffer* picture, const Rows& rows, uint64_t r, uint64_t x, uint64_t toRow,
                  uint64_t toX) {
  if (picture->zeroed) return;
  for (; r <= toRow && r < rows.count; ++r, x = 0) {
    uint64_t end = r < toRow ? rows.columns : toX;
    if (end > x)
      memset(RowAt(rows, picture->pixels, r) + x * rows.pixelBytes, 0, (end - x) * rows.pixelBytes);
  }
}

// Decodes RLE8 or RLE4 (`rows.bits` 8 or 4) through `palette`, or as grey
// indices without one. Runs and literal pixels stop at their row's end;
// what the end-of-line, end-of-picture and delta codes skip is black.
// Returns the bytes of picture that the file's codes reached, in the file's
// order: all of them when it ends by its own codes or fills its rows.
uint64_t DecodeRunLength(ByteReader* in, const Rows& rows, const Palette* palette,
                         PictureBuffer* picture) {
  const uint64_t rowBytes = uint64_t{rows.columns} * rows.pixelBytes;
  const unsigned bits = rows.bits;
  uint64_t r = 0, x = 0;
  auto reached = [&] { return r * rowBytes + x * rows.pixelBytes; };
  auto skipTo = [&](uint64_t toRow, uint64_t toX) {
    ClearSkipped(picture, rows, r, x, toRow, toX);
    r = toRow;
    x = toX;
  };
  unsigned char literal[256];
  while (r < rows.count) {
    unsigned char count = NextByte(in), code = NextByte(in);
    if (in->atEnd) return reached();
    unsigned char* row = RowAt(rows, picture->pixels, r);
    if (count > 0) {
      size_t take = std::min<uint64_t>(count, rows.columns - x);
      unsigned char first = bits == 8 ? code : code >> 4, second = bits == 8 ? code : code & 15;
      // Without a palette the file is RLE8 over the grey ramp.
      if (!palette)
        memset(row + x, code, take);
      else
        for (size_t i = 0; i < take; ++i)
          memcpy(row + (x + i) * 3, palette->colours[i % 2 ? second : first], 3);
      x += take;
      continue;
    }
    if (code == 0) {
      skipTo(r + 1, 0);
    } else if (code == 1) {
      skipTo(rows.count, 0);
    } else if (code == 2) {
      unsigned char right = NextByte(in), up = NextByte(in);
      if (in->atEnd) return reached();
      skipTo(r + up, std::min<uint64_t>(x + right, rows.columns));
    } else {
      // Literal pixels, padded to a whole number of 16-bit words.
      size_t storedBytes = ((code * bits + 7) / 8 + 1) & ~size_t{1};
      size_t got = ReadBytes(in, literal, storedBytes);
      size_t held = std::min<size_t>(code, got * 8 / bits);
      size_t take = std::min<uint64_t>(held, rows.columns - x);
      if (bits == 4) UnpackIndices(literal, take, 4, literal);
      if (palette)
        ExpandToRgb(literal, take, *palette, row + x * 3);
      else
        memcpy(row + x, literal, take);
      x += take;
      if (got < storedBytes) return reached();
    }
  }
  return picture->bytes;
}

// Decodes what no classic API file holds: 1, 2 and 4-bit indices and
// run-length codes through `palette` (null for the grey ramp), and 16 and
// 32-bit bit fields by `fields`. Zeroes what the file did not hold; returns
// false only when memory runs out.
bool DecodeOtherRows(ByteReader* in, const BmpHeader& header, const Rows& rows, bool plain,
                     const Palette* palette, const BitFields& fields, PictureBuffer* picture) {
  if (rows.columns == 0 || rows.count == 0) return true;
  size_t written = 0;
  bool ok = true;
  if (header.compression == kRle8 || header.compression == kRle4) {
    written = DecodeRunLength(in, rows, palette, picture);
  } else if (rows.bits < 8) {
    ok = ReadConvertedRows(in, rows, picture->pixels, &written,
                           [&](unsigned char* stored, size_t count, unsigned char* row) {
                             UnpackIndices(stored, count, rows.bits, stored);
                             ExpandToRgb(stored, count, *palette, row);
                           });
  } else if (!plain && AreBgraBytes(fields, rows.storedPixelBytes)) {
    ok = ReadConvertedRows(in, rows, picture->pixels, &written,
                           [&](unsigned char* stored, size_t count, unsigned char* row) {
                             ConvertBgraBytes(stored, count, fields.count, row);
                           });
  } else {
    auto convert = plain ? ConvertBitFields<true> : ConvertBitFields<false>;
    ok = ReadConvertedRows(in, rows, picture->pixels, &written,
                           [&](unsigned char* stored, size_t count, unsigned char* row) {
                             convert(stored, count, rows.storedPixelBytes, fields, row);
                           });
  }
  if (ok) ClearUnwritten(picture, rows.columns * rows.pixelBytes, rows.reversed, written);
  return ok;
}

// The info header by its kind and size.
const char* HeaderName(const BmpHeader& header) {
  if (header.kind == InfoKind::kOs2Core) return "OS/2 1.x BMP";
  if (header.kind == InfoKind::kOs2) return "OS/2 2.x BMP";
  switch (header.infoSize) {
    case 40:
      return "BMP V3 header";
    case 52:
      return "BMP V3 header with RGB masks";
    case 56:
      return "BMP V3 header with RGBA masks";
    case 108:
      return "BMP V4 header";
    case 124:
      return "BMP V5 header";
    default:
      return "BMP header";
  }
}

bool IsBitFields(const BmpHeader& header) {
  return header.kind == InfoKind::kWindows &&
         (header.compression == kBitFields || header.compression == kAlphaBitFields);
}

// Refuses, for every variant, what the compression field names but the
// reader does not decode, and what no file holds. Returns false when it
// did.
bool CheckCompression(const BmpHeader& header, DecodeOutcome* outcome) {
  uint32_t compression = header.compression;
  uint16_t bits = header.bitsPerPixel;
  auto refuse = [&](const char* what) {
    return Fail(outcome, ImageStatus::kUnsupportedVariant, kCompressed,
                "BMP compression %u (%s) is not supported", compression, what);
  };
  if (header.kind == InfoKind::kOs2 && compression == kBitFields) return refuse("OS/2 Huffman 1D");
  if (header.kind == InfoKind::kOs2 && compression == kJpeg) return refuse("OS/2 RLE24");
  // OS/2 names no compression past RLE24; bit fields are Windows' alone.
  if (header.kind == InfoKind::kOs2 && compression > kJpeg) return refuse("unknown");
  if (compression == kJpeg) return refuse("embedded JPEG");
  if (compression == kPng) return refuse("embedded PNG");
  if (compression > kAlphaBitFields) return refuse("unknown");
  if ((compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4))
    return FailDamaged(outcome, 28, kCompressed, "RLE%u compression at %u bits per pixel",
                       compression == kRle8 ? 8 : 4, bits);
  if (IsBitFields(header) && bits != 16 && bits != 32)
    return FailDamaged(outcome, 28, kCompressed, "BMP bit fields at %u bits per pixel", bits);
  if ((compression == kRle8 || compression == kRle4) && header.height < 0)
    return FailDamaged(outcome, 22, kCompressed, "a top-down run-length BMP");
  return true;
}

// Reads the bit fields of a 16 or 32-bit file into header->masks: those
// its info header lacks follow it, 12 bytes of them for compression 3 and
// 16 for 6; a 16-bit file without bit fields is 5-5-5. Sets *maskBytes to
// the bytes read after the header; `read` bytes of the file are read so
// far. Returns false, the failure recorded, on masks cut short or masks
// that are no channel of the pixel: bits outside it or not side by side.
bool ReadMasks(ByteReader* in, uint64_t read, BmpHeader* header, uint64_t* maskBytes,
               DecodeOutcome* outcome) {
  *maskBytes = 0;
  if (!IsBitFields(*header)) {
    const uint32_t fiveFiveFive[4] = {0x7c00, 0x3e0, 0x1f, 0};
    memcpy(header->masks, fiveFiveFive, sizeof fiveFiveFive);
    return true;
  }
  uint32_t held = header->infoSize >= kMasksAt + 16 ? 4 : (header->infoSize - kMasksAt) / 4;
  uint32_t needed = header->compression == kAlphaBitFields ? 4 : 3;
  if (held < needed) {
    uint64_t headerEnd = kFileHeaderBytes + header->infoSize;
    unsigned char stored[16];
    *maskBytes = 4 * (needed - held);
    SkipBytes(in, headerEnd - read);
    if (ReadBytes(in, stored, *maskBytes) < *maskBytes) return FailShortHeader(outcome, "BMP");
    for (uint32_t m = held; m < needed; ++m) header->masks[m] = LoadLe32(stored + 4 * (m - held));
  }
  for (uint32_t m = 0; m < 4; ++m) {
    uint32_t mask = header->masks[m];
    uint32_t largest = mask ? mask >> std::countr_zero(mask) : 0;
    bool outside = header->bitsPerPixel == 16 && mask > 0xffff;
    if (outside || (largest & (largest + 1)) != 0)
      return FailDamaged(outcome,
                         m < held ? kFileHeaderBytes + kMasksAt + 4 * m
                                  : kFileHeaderBytes + header->infoSize + 4 * (m - held),
                         kCompressed, "a BMP bit-field mask of 0x%x", mask);
  }
  return true;
}

BitFields BitFieldsOf(const BmpHeader& header) {
  BitFields fields = {.channels = {ChannelOf(header.masks[0]), ChannelOf(header.masks[1]),
                                   ChannelOf(header.masks[2]), ChannelOf(header.masks[3])},
                      .count = header.masks[3] ? 4u : 3u};
  return fields;
}

// What the pixels are in words, once the masks and palette are known.
void DescribePixels(const BmpHeader& header, const BitFields* fields, ImageFacts* facts) {
  const char* name = HeaderName(header);
  unsigned bits = header.bitsPerPixel;
  if (header.compression == kRle8 || header.compression == kRle4) {
    DescribeVariant(facts, "%s, RLE%u, %d-colour palette", name, bits, facts->paletteEntries);
  } else if (fields) {
    const Channel* c = fields->channels;
    DescribeVariant(
        facts, fields->count == 4 ? "%s, %u-bit %s %d-%d-%d-%d" : "%s, %u-bit %s %d-%d-%d", name,
        bits, IsBitFields(header) ? "bit fields" : "pixels", std::popcount(c[0].mask),
        std::popcount(c[1].mask), std::popcount(c[2].mask), std::popcount(c[3].mask));
  } else if (facts->paletteEntries) {
    DescribeVariant(facts, "%s, %u bits, %d-colour palette", name, bits, facts->paletteEntries);
  } else {
    DescribeVariant(facts, "%s, %u bits", name, bits);
  }
}

}  // namespace

bool DecodeBmpCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  BmpHeader header;
  bool every = request.everyVariant;
  if (!ReadHeader(in, every, &header)) return FailShortHeader(outcome, "BMP");
  if (header.signature != kSignature)
    return Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "not a BMP file");
  ImageFacts& facts = outcome->result.facts;
  facts.format = "BMP";
  facts.storedBitsPerPixel = header.bitsPerPixel;
  facts.origin = header.height < 0 ? ImageOrigin::kTopLeft : ImageOrigin::kBottomLeft;
  DescribeVariant(&facts, "%s (%u bytes), %u bits, compression %u", HeaderName(header),
                  header.infoSize, header.bitsPerPixel, header.compression);
  if (!every && header.infoSize < kInfoHeaderBytes)
    return Fail(outcome, ImageStatus::kUnsupportedVariant, nullptr,
                "a BMP info header of %u bytes is not supported", header.infoSize);
  if (header.kind == InfoKind::kNone)
    return FailDamaged(outcome, 14, nullptr, "a BMP info header of %u bytes", header.infoSize);
  if (!every && header.compression != 0)
    return Fail(outcome, ImageStatus::kUnsupportedVariant, kCompressed,
                "BMP compression %u is not supported", header.compression);
  if (every && !CheckCompression(header, outcome)) return false;
  uint32_t rows = RowCount(header.height);
  if (header.width < 0) return FailDamaged(outcome, 18, nullptr, "a BMP width below zero");
  if (rows > INT32_MAX) return FailDamaged(outcome, 22, nullptr, "a BMP height of 2^31 rows");
  outcome->result.width = header.width;
  outcome->result.height = static_cast<int>(rows);
  outcome->sizeTold = true;
  uint16_t bits = header.bitsPerPixel;
  bool classicDepth = bits == 8 || bits == 24 || bits == 32;
  bool otherDepth = bits == 1 || bits == 2 || bits == 4 || bits == 16;
  if (!classicDepth && !(every && otherDepth))
    return Fail(outcome, ImageStatus::kUnsupportedVariant, kUnsupportedDepth,
                "a BMP of %u bits per pixel is not supported", bits);
  facts.classicReadersTake =
      header.infoSize >= kInfoHeaderBytes && header.compression == kRgb && classicDepth;

  // Bytes of the file read so far.
  uint64_t read = kFileHeaderBytes + InfoBytesToRead(header.infoSize, every);
  uint64_t maskBytes = 0;
  bool withFields = bits == 16 || IsBitFields(header);
  if (withFields && !ReadMasks(in, read, &header, &maskBytes, outcome)) return false;
  if (maskBytes) read = kFileHeaderBytes + header.infoSize + maskBytes;
  BitFields fields = withFields ? BitFieldsOf(header) : BitFields{};

  Palette palette;
  bool grey = ReadUpToRows(in, header, read, maskBytes, &palette);
  facts.paletteEntries = static_cast<int>(PaletteEntries(header));
  DescribePixels(header, withFields ? &fields : nullptr, &facts);
  bool expand = bits <= 8 && !grey;
  size_t pixelBytes = withFields ? fields.count : bits == 32 ? 4 : grey ? 1 : 3;
  facts.storedComponents = static_cast<int>(pixelBytes);
  // Whether every fourth byte is 0 is known only once all are read.
  facts.alpha = pixelBytes == 4 ? AlphaVerdict::kStraight : AlphaVerdict::kNone;
  if (!AcceptSize(request, header.width, rows, pixelBytes, outcome)) return false;
  Rows layout = LayoutOf(header, pixelBytes, request.topFirst);
  bool runLength = header.compression == kRle8 || header.compression == kRle4;
  // A stored byte is an index to three bytes of picture, or one of them;
  // 8 / bits indices; half a 16-bit pixel; or, in a run, up to 255 x 3.
  uint64_t bytesPerInputByte = runLength    ? 383
                               : withFields ? pixelBytes
                               : bits < 8   ? 3 * 8 / bits
                               : expand     ? 3
                                            : 1;
  PictureBuffer picture;
  if (!AllocatePicture(request, header.width, rows, pixelBytes, BytesLeft(*in), bytesPerInputByte,
                       &picture, outcome))
    return false;
  bool decoded = classicDepth && header.compression == kRgb
                     ? DecodeRows(in, layout, expand ? &palette : nullptr, &picture, &facts.alpha)
                     : DecodeOtherRows(in, header, layout, request.plain,
                                       expand ? &palette : nullptr, fields, &picture);
  if (!decoded) return DiscardOutOfMemory(picture, outcome);
  return HandOver(*in, picture, pixelBytes, outcome);
}

}  // namespace quorvane::detail

namespace quorvane::detail {
namespace {

bool StartsAsBmp(const unsigned char* head, size_t bytes) {
  return bytes >= 2 && head[0] == 'B' && head[1] == 'M';
}

}  // namespace

constinit const Format kBmpFormat = {.name = "BMP",
                                     .suffix = "bmp",
                                     .core = DecodeBmpCore,
                                     .startsAs = StartsAsBmp,
                                     .signature = true,
                                     .read = ReadBMP,
                                     .decode = DecodeBMP,
                                     .fromMemory = ReadBMPFromMemory};

}  // namespace quorvane::detail

int quorvane::ReadBMP(const char* path, unsigned char** pixels, int* width, int* height,
                      int* components) {
  return detail::ReadPathClassic<detail::DecodeBmpCore>(path, pixels, width, height, components);
}

int quorvane::DecodeBMP(FILE* file, const char* name, unsigned char** pixels, int* width,
                        int* height, int* components) {
  return detail::DecodeFileClassic<detail::DecodeBmpCore>(file, name, pixels, width, height,
                                                          components);
}

int quorvane::ReadBMPFromMemory(const unsigned char* data, size_t size, const char* name,
                                unsigned char** pixels, int* width, int* height, int* components) {
  return detail::DecodeMemoryClassic<detail::DecodeBmpCore>(data, size, name, pixels, width, height,
                                                            components);
}
