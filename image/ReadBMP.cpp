#include <quorvane/ImageReader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "Decoding.h"
#include "LittleEndian.h"
#include "PictureBuffer.h"
#include "PixelOps.h"
#include "ReaderEntryPoints.h"

namespace quorvane::detail {
namespace {

const char kCompressed[] = "[ERROR] This bitmap loader does not support compressed files (yet)\n";
const char kUnsupportedDepth[] = "[ERROR] bitmap loader does not support this bit depth\n";

const size_t kFileHeaderBytes = 14;
const uint32_t kInfoHeaderBytes = 40;  // the fields below; later versions add to them
const uint16_t kSignature = 'B' | 'M' << 8;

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
};

bool ReadHeader(ByteReader* in, BmpHeader* header) {
  unsigned char bytes[kFileHeaderBytes + kInfoHeaderBytes];
  if (ReadBytes(in, bytes, sizeof bytes) < sizeof bytes) return false;
  *header = {.signature = LoadLe16(bytes),
             .dataOffset = LoadLe32(bytes + 10),
             .infoSize = LoadLe32(bytes + 14),
             .width = static_cast<int32_t>(LoadLe32(bytes + 18)),
             .height = static_cast<int32_t>(LoadLe32(bytes + 22)),
             .bitsPerPixel = LoadLe16(bytes + 28),
             .compression = LoadLe32(bytes + 30),
             .coloursUsed = LoadLe32(bytes + 46)};
  return true;
}

// The palette entries an 8-bit file stores; other files store none.
uint32_t PaletteEntries(const BmpHeader& header) {
  if (header.bitsPerPixel != 8) return 0;
  return header.coloursUsed == 0 || header.coloursUsed > 256 ? 256 : header.coloursUsed;
}

// Reads `entries` palette entries into `palette` and returns whether they
// are the grey ramp.
bool ReadPalette(ByteReader* in, uint32_t entries, Palette* palette) {
  memset(palette->colours, 0, sizeof palette->colours);
  ReadBytes(in, palette->colours[0], 4 * entries);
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

// Reads from the end of the 40-byte info header to the first row, taking
// the palette of an 8-bit file on the way; returns whether it is the grey
// ramp.
bool ReadUpToRows(ByteReader* in, const BmpHeader& header, Palette* palette) {
  SkipBytes(in, header.infoSize - kInfoHeaderBytes);
  uint32_t entries = PaletteEntries(header);
  bool grey = entries != 0 && ReadPalette(in, entries, palette);
  uint64_t paletteEnd = kFileHeaderBytes + static_cast<uint64_t>(header.infoSize) + 4 * entries;
  if (header.dataOffset > paletteEnd) SkipBytes(in, header.dataOffset - paletteEnd);
  return grey;
}

// How the rows lie in the file and in the picture.
struct Rows {
  uint32_t columns;
  uint32_t count;
  bool reversed;  // the file's first row is the picture's last
  size_t storedPixelBytes;
  size_t stride;  // a stored row's bytes, padding included
  size_t pixelBytes;
};

Rows LayoutOf(const BmpHeader& header, size_t pixelBytes, bool topFirst) {
  uint32_t columns = static_cast<uint32_t>(header.width);
  size_t storedPixelBytes = header.bitsPerPixel / 8;
  return {.columns = columns,
          .count = RowCount(header.height),
          .reversed = (header.height < 0) != topFirst,
          .storedPixelBytes = storedPixelBytes,
          .stride = (columns * storedPixelBytes + 3) & ~size_t{3},
          .pixelBytes = pixelBytes};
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

// True when no pixel of the picture has a fourth byte other than 0.
bool NoAlphaStored(const PictureBuffer& picture) {
  for (uint64_t at = 3; at < picture.bytes; at += 4)
    if (picture.pixels[at] != 0) return false;
  return true;
}

// Sets the fourth byte of `count` four-byte pixels to 255.
void MakeOpaque(unsigned char* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[4 * i + 3] = 255;
}

// Most writers of 32-bit files leave the fourth byte 0 in every pixel, for
// a picture without alpha, which viewers show opaque: when no pixel the
// file held has another, those it held are made opaque. What a file cut
// short lacks stays zero. The search stops at the first byte that is not
// 0, which in a file with alpha is near the start.
// Returns whether it did.
bool OpaqueWithoutStoredAlpha(const PictureBuffer& picture, const Rows& rows, size_t written) {
  if (!NoAlphaStored(picture)) return false;
  if (!rows.reversed) {
    MakeOpaque(picture.pixels, written / 4);
    return true;
  }
  // Whole rows at the end of the buffer, then the start of the row before them.
  size_t rowBytes = rows.columns * size_t{4};
  size_t wholeRows = written / rowBytes;
  unsigned char* firstWhole = picture.pixels + (rows.count - wholeRows) * rowBytes;
  MakeOpaque(firstWhole, wholeRows * rows.columns);
  if (wholeRows < rows.count) MakeOpaque(firstWhole - rowBytes, written % rowBytes / 4);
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

// The info header by its size.
const char* HeaderName(uint32_t infoSize) {
  switch (infoSize) {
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

bool Decode(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  BmpHeader header;
  if (!ReadHeader(in, &header)) return FailShortHeader(outcome, "BMP");
  if (header.signature != kSignature)
    return Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "not a BMP file");
  ImageFacts& facts = outcome->result.facts;
  facts.format = "BMP";
  facts.storedBitsPerPixel = header.bitsPerPixel;
  facts.origin = header.height < 0 ? ImageOrigin::kTopLeft : ImageOrigin::kBottomLeft;
  DescribeVariant(&facts, "%s (%u bytes), %u bits, compression %u", HeaderName(header.infoSize),
                  header.infoSize, header.bitsPerPixel, header.compression);
  if (header.infoSize < kInfoHeaderBytes)
    return Fail(outcome, ImageStatus::kUnsupportedVariant, nullptr,
                "a BMP info header of %u bytes is not supported", header.infoSize);
  if (header.compression != 0)
    return Fail(outcome, ImageStatus::kUnsupportedVariant, kCompressed,
                "BMP compression %u is not supported", header.compression);
  uint32_t rows = RowCount(header.height);
  if (header.width < 0) return FailDamaged(outcome, 18, nullptr, "a BMP width below zero");
  if (rows > INT32_MAX) return FailDamaged(outcome, 22, nullptr, "a BMP height of 2^31 rows");
  outcome->result.width = header.width;
  outcome->result.height = static_cast<int>(rows);
  outcome->sizeTold = true;
  uint16_t bits = header.bitsPerPixel;
  if (bits != 8 && bits != 24 && bits != 32)
    return Fail(outcome, ImageStatus::kUnsupportedVariant, kUnsupportedDepth,
                "a BMP of %u bits per pixel is not supported", bits);
  facts.firstWayTakes = true;

  Palette palette;
  bool grey = ReadUpToRows(in, header, &palette);
  facts.paletteEntries = static_cast<int>(PaletteEntries(header));
  bool expand = bits == 8 && !grey;
  size_t pixelBytes = bits == 32 ? 4 : grey ? 1 : 3;
  facts.storedComponents = static_cast<int>(pixelBytes);
  // Whether every fourth byte is 0 is known only once all are read.
  facts.alpha = bits == 32 ? AlphaVerdict::kStraight : AlphaVerdict::kNone;
  if (!AcceptSize(request, header.width, rows, pixelBytes, outcome)) return false;
  // A stored byte is an index to three bytes of picture, or one of them.
  PictureBuffer picture;
  if (!AllocatePicture(request, header.width, rows, pixelBytes, BytesLeft(*in), expand ? 3 : 1,
                       &picture, outcome))
    return false;
  if (!DecodeRows(in, LayoutOf(header, pixelBytes, request.topFirst), expand ? &palette : nullptr,
                  &picture, &facts.alpha))
    return DiscardOutOfMemory(picture, outcome);
  return HandOver(*in, picture, pixelBytes, outcome);
}

}  // namespace

}  // namespace quorvane::detail

QUORVANE_DEFINE_READER(BMP, quorvane::detail::Decode)
