#include <quorvane/ImageReader.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "Decoding.h"
#include "Formats.h"
#include "PixelOps.h"

namespace quorvane::detail {
namespace {

// The messages, each with the file's name for its %s.
const char kNotValid[] = "[ERROR] The file %s does not appear to be valid\n";
const char kNoImageData[] = "[ERROR] The file %s contains no image data\n";
const char kBlackAndWhite[] =
    "[ERROR] The file %s contains black & white data which is unsupported\n";
const char kCompressedBlackAndWhite[] =
    "[ERROR] The file %s contains compressed black & white data which is unsupported\n";
const char kCompressedColourMap[] =
    "[ERROR] The file %s contains compressed color map data which is un-supported\n";
const char kQuadTree[] =
    "[ERROR] The file %s contains compressed color map data which is un-supported (4pass quad "
    "tree process)\n";

const size_t kHeaderBytes = 18;
const unsigned char kColourMapPresent = 1;
const unsigned char kTopOrigin = 0x20;
const unsigned char kRightOrigin = 0x10;
const unsigned char kAlphaBits = 0x0F;

enum ImageType : uint8_t {
  kColourMapped = 1,
  kTrueColour = 2,
  kGrey = 3,
  kRunLengthColourMapped = 9,
  kRunLengthTrueColour = 10,
  kRunLengthGrey = 11,
};

// The header's fields that the reader uses: not the picture's place on the
// screen.
struct TgaHeader {
  uint8_t idLength;
  uint8_t colourMapType;
  uint8_t imageType;
  uint16_t mapFirst;
  uint16_t mapLength;
  uint8_t mapEntryBits;
  uint16_t width;
  uint16_t height;
  uint8_t pixelBits;
  uint8_t descriptor;

  bool ColourMapped() const {
    return imageType == kColourMapped || imageType == kRunLengthColourMapped;
  }
  bool Grey() const { return imageType == kGrey || imageType == kRunLengthGrey; }
  bool RunLength() const { return imageType >= kRunLengthColourMapped; }
};

bool ReadHeader(ByteReader* in, TgaHeader* header) {
  unsigned char bytes[kHeaderBytes];
  if (ReadBytes(in, bytes, kHeaderBytes) < kHeaderBytes) return false;
  *header = {.idLength = bytes[0],
             .colourMapType = bytes[1],
             .imageType = bytes[2],
             .mapFirst = LoadLe16(bytes + 3),
             .mapLength = LoadLe16(bytes + 5),
             .mapEntryBits = bytes[7],
             .width = LoadLe16(bytes + 12),
             .height = LoadLe16(bytes + 14),
             .pixelBits = bytes[16],
             .descriptor = bytes[17]};
  return true;
}

// What the classic API prints for a grey file, which it refuses.
const char* GreyMessage(uint8_t type) {
  return type == kGrey ? kBlackAndWhite : kCompressedBlackAndWhite;
}

// Records the refusal of an image type the reader does not decode and
// returns false; returns true for the four it decodes, and the two grey
// ones when `everyVariant`.
bool AcceptType(uint8_t type, bool everyVariant, DecodeOutcome* outcome) {
  switch (type) {
    case kColourMapped:
    case kTrueColour:
    case kRunLengthColourMapped:
    case kRunLengthTrueColour:
      return true;
    case 0:
      return Fail(outcome, ImageStatus::kUnsupportedVariant, kNoImageData,
                  "a TGA of image type 0 holds no picture");
    case kGrey:
    case kRunLengthGrey:
      if (everyVariant) return true;
      return Fail(outcome, ImageStatus::kUnsupportedVariant, GreyMessage(type),
                  type == kGrey ? "TGA type 3 (grey) is not supported"
                                : "TGA type 11 (run-length grey) is not supported");
    case 32:
    case 33:
      return Fail(outcome, ImageStatus::kUnsupportedVariant,
                  type == 32 ? kCompressedColourMap : kQuadTree,
                  "TGA type %u (Huffman-coded colour map) is not supported", type);
    default:
      return FailDamaged(outcome, 2, kNotValid, "image type %u is no TGA type", type);
  }
}

enum class Conversion { kKeep, kSwapRedBlue, kExpand16, kColourMap };

// How the stored pixels of a file become the pixels handed out.
struct PixelFormat {
  size_t storedPixelBytes;  // a colour-mapped file's: its index bytes
  size_t pixelBytes;
  Conversion conversion;
  // The colours of one-byte indices; two-byte indices take theirs from
  // wideMap, each index past lastIndex as lastIndex, whose entry is black.
  Palette colourMap;
  unsigned char (*wideMap)[4];
  uint32_t lastIndex;
};

// Entries and pixels of 15 or 16 bits take two bytes; 8-bit pixels, one.
size_t BytesOf(unsigned bits) { return (bits + 7) / 8; }

// With `everyVariant` the reader also takes grey pixels, grey with alpha,
// 16-bit indices and the attribute bit of 15/16-bit pixels and entries as
// alpha, where the descriptor counts one alpha bit.
bool ChooseTgaPixelFormat(const TgaHeader& header, bool everyVariant, PixelFormat* format) {
  bool colourMapped = header.ColourMapped();
  unsigned pixelBits = header.pixelBits;
  bool wideIndices = everyVariant && pixelBits == 16;
  if (colourMapped && pixelBits != 8 && !wideIndices) return false;
  unsigned bits = colourMapped ? header.mapEntryBits : pixelBits;
  size_t bytes = BytesOf(bits);
  if (header.Grey()) {
    if (bits != 8 && bits != 16) return false;
    format->pixelBytes = bytes;
    format->conversion = Conversion::kKeep;
  } else {
    bool known = bits == 15 || bits == 16 || bits == 24 || bits == 32;
    if (!known && (colourMapped || bits != 8)) return false;
    bool attributeAlpha = everyVariant && (header.descriptor & kAlphaBits) == 1;
    // Two-byte pixels and entries are widened to red, green, blue (, alpha).
    format->pixelBytes = bytes == 2 ? (attributeAlpha ? 4 : 3) : bytes;
    format->conversion = colourMapped ? Conversion::kColourMap
                         : bytes == 1 ? Conversion::kKeep
                         : bytes == 2 ? Conversion::kExpand16
                                      : Conversion::kSwapRedBlue;
  }
  format->storedPixelBytes = colourMapped ? BytesOf(pixelBits) : bytes;
  memset(format->colourMap.colours, 0, sizeof format->colourMap.colours);
  format->wideMap = nullptr;
  format->lastIndex = 255;
  return true;
}

// A little-endian 15/16-bit value: red in bits 10-14, green 5-9, blue 0-4;
// the attribute bit, bit 15, becomes alpha 0 or 255 in out[3] when
// `alpha`, and is dropped otherwise.
void Expand16(const unsigned char* stored, unsigned char* out, bool alpha) {
  unsigned value = stored[0] | (stored[1] << 8);
  out[0] = static_cast<unsigned char>(((value >> 10) & 31) * 255 / 31);
  out[1] = static_cast<unsigned char>(((value >> 5) & 31) * 255 / 31);
  out[2] = static_cast<unsigned char>((value & 31) * 255 / 31);
  if (alpha) out[3] = value & 0x8000 ? 255 : 0;
}

// The colour table the indices of `format` read.
unsigned char (*ColourTable(PixelFormat* format))[4] {
  return format->wideMap ? format->wideMap : format->colourMap.colours;
}

// The table for two-byte indices, calloc'd: black up to the map's first
// index and past its last, and an entry to clamp every larger index to.
// Returns false when memory runs out; the caller frees it.
bool AllocateWideMap(uint32_t first, uint32_t length, PixelFormat* format) {
  format->lastIndex = std::min<uint32_t>(first + length, 65536);
  void* table = calloc(format->lastIndex + 1, 4);
  format->wideMap = static_cast<unsigned char(*)[4]>(table);
  return table != nullptr;
}

// Entry e of the stored map is the colour of index first + e, for the
// indices the table holds; the rest of the map is skipped.
void ReadColourMap(ByteReader* in, const TgaHeader& header, uint32_t first, PixelFormat* format) {
  size_t entryBytes = BytesOf(header.mapEntryBits);
  uint32_t length = header.mapLength;
  uint32_t held = format->wideMap ? format->lastIndex : 256;
  uint32_t kept = first < held ? std::min(length, held - first) : 0;
  unsigned char(*colours)[4] = ColourTable(format) + first;
  for (uint32_t i = 0; i < kept; ++i) {
    unsigned char entry[4];
    if (ReadBytes(in, entry, entryBytes) < entryBytes) return;
    if (entryBytes == 2)
      Expand16(entry, colours[i], format->pixelBytes == 4);
    else
      SwapRedBlueCopyPixel(entry, colours[i], entryBytes);
  }
  SkipBytes(in, (length - kept) * entryBytes);
}

// Reads from the end of the header to the first row, skipping the image
// ID and taking the colour map, or skipping it in a file without indices.
void ReadUpToRows(ByteReader* in, const TgaHeader& header, uint32_t first, PixelFormat* format) {
  SkipBytes(in, header.idLength);
  if (format->conversion == Conversion::kColourMap)
    ReadColourMap(in, header, first, format);
  else if (header.colourMapType == kColourMapPresent)
    SkipBytes(in, header.mapLength * BytesOf(header.mapEntryBits));
}

// The TGA 2.0 footer ends the file: the extension area's offset, the
// developer area's, then the signature and its NUL.
const char kFooterSignature[] = "TRUEVISION-XFILE.";

bool EndsAsTga(const unsigned char* tail) {
  return memcmp(tail + 8, kFooterSignature, sizeof kFooterSignature) == 0;
}

const size_t kExtensionBytes = 495;
const size_t kAttributesTypeAt = 494;
// How far from the end the extension area is looked for: past the footer,
// room for it and a developer area of some 500 bytes between them.
const size_t kExtensionReach = 1024;

// Sets *attributes to the extension area's attributes type, or -1 where
// there is none to be found: no footer, or an offset at which no extension
// area lies within reach, or an input that cannot be read to its end,
// whose failed read is left in `readError`. A stream that cannot seek is
// read to its end and reads as ended after (see ReadInputEnd).
void ReadAttributesType(ByteReader* in, int* attributes) {
  static_assert(kExtensionReach <= ByteReader::kBehindBytes);
  *attributes = -1;
  unsigned char tail[kExtensionReach];
  size_t held = 0;
  uint64_t fileBytes = 0;
  if (!ReadInputEnd(in, tail, sizeof tail, &held, &fileBytes) || held < kFooterBytes ||
      !EndsAsTga(tail + held - kFooterBytes))
    return;
  uint64_t offset = LoadLe32(tail + held - kFooterBytes);
  if (offset < kHeaderBytes || offset + kExtensionBytes > fileBytes - kFooterBytes ||
      fileBytes - offset > kExtensionReach)
    return;
  const unsigned char* area = tail + held - (fileBytes - offset);
  if (LoadLe16(area) == kExtensionBytes) *attributes = area[kAttributesTypeAt];
}

// What DecodeRows does besides decoding: file row r goes to buffer row
// rows - 1 - r when `reversed`; each row is turned round when `mirrored`.
struct RowSteps {
  bool reversed;
  bool mirrored;
};

typedef size_t (*PacketDecoder)(ByteReader* in, const PixelFormat& format, unsigned char* out,
                                size_t done, size_t count, size_t* dirty);

// Stored pixels, raw or run-length encoded; a packet may carry on from one
// call to the next. A run's pixel is kept as it is handed out.
struct PixelSource {
  ByteReader* in;
  bool runLength;
  PacketDecoder buffered;  // null: every packet through the general path
  size_t packetLeft;
  bool packetIsRun;
  unsigned char runPixel[4];
};

// The colour of the index at `stored`, of kIndexBytes bytes.
template <size_t kIndexBytes>
const unsigned char* MapColour(const PixelFormat& format, const unsigned char* stored) {
  if (kIndexBytes == 1) return format.colourMap.colours[stored[0]];
  return format.wideMap[std::min<uint32_t>(LoadLe16(stored), format.lastIndex)];
}

const unsigned char* MapColour(const PixelFormat& format, const unsigned char* stored) {
  return format.storedPixelBytes == 1 ? MapColour<1>(format, stored) : MapColour<2>(format, stored);
}

template <size_t kIndexBytes>
void ExpandIndices(const PixelFormat& format, const unsigned char* stored, size_t count,
                   unsigned char* out) {
  auto colour = [&](size_t i) { return MapColour<kIndexBytes>(format, stored + kIndexBytes * i); };
  if (format.pixelBytes == 4) {
    for (size_t i = 0; i < count; ++i) memcpy(out + 4 * i, colour(i), 4);
  } else {
    StoreRgbPixels(out, count, colour);
  }
}

void ExpandPixels(const PixelFormat& format, const unsigned char* stored, size_t count,
                  unsigned char* out) {
  size_t pixelBytes = format.pixelBytes;
  if (format.conversion == Conversion::kExpand16) {
    for (size_t i = 0; i < count; ++i)
      Expand16(stored + 2 * i, out + pixelBytes * i, pixelBytes == 4);
  } else if (format.storedPixelBytes == 1) {
    ExpandIndices<1>(format, stored, count, out);
  } else {
    ExpandIndices<2>(format, stored, count, out);
  }
}

// One stored pixel as it is handed out, in the first pixelBytes of `out`.
void ConvertPixel(const PixelFormat& format, const unsigned char* stored, unsigned char* out) {
  switch (format.conversion) {
    case Conversion::kKeep:
      memcpy(out, stored, format.pixelBytes);
      break;
    case Conversion::kSwapRedBlue:
      // Three bytes or four: `out` has room for no more.
      SwapRedBlueCopyPixel(stored, out, format.pixelBytes == 4 ? 4 : 3);
      break;
    case Conversion::kExpand16:
      Expand16(stored, out, format.pixelBytes == 4);
      break;
    case Conversion::kColourMap:
      memcpy(out, MapColour(format, stored), 4);
      break;
  }
}

// Reads up to `count` stored pixels and hands them out converted at `out`;
// returns how many the file held whole. Pixels that change size are
// converted straight from the byte reader's buffer, and so, from memory,
// are those that have red and blue exchanged.
size_t ReadPixels(ByteReader* in, const PixelFormat& format, unsigned char* out, size_t count) {
  if (format.conversion == Conversion::kSwapRedBlue)
    return ReadSwappedPixels(in, out, count, format.pixelBytes);
  if (format.storedPixelBytes == format.pixelBytes)
    return ReadWholePixels(in, out, count, format.pixelBytes);
  return ConvertBufferedUnits(in, format.storedPixelBytes, count,
                              [&](const unsigned char* stored, size_t done, size_t take) {
                                ExpandPixels(format, stored, take, out + done * format.pixelBytes);
                              });
}

bool StartPacket(PixelSource* source, const PixelFormat& format) {
  ByteReader* in = source->in;
  unsigned char header = NextByte(in);
  if (in->atEnd) return false;
  source->packetIsRun = header >= 128;
  source->packetLeft = (header & 127) + 1;
  if (!source->packetIsRun) return true;
  if (BufferedUnits(in, format.storedPixelBytes) == 0) {
    source->packetLeft = 0;
    return false;
  }
  ConvertPixel(format, in->buffer + in->pos, source->runPixel);
  in->pos += format.storedPixelBytes;
  return true;
}

// Runs are short and many, so each pixel is one store. `pixel` has four
// bytes, whatever the pixel's size.
void FillRun(unsigned char* dst, const unsigned char* pixel, size_t count, size_t pixelBytes) {
  if (pixelBytes == 1) {
    memset(dst, pixel[0], count);
  } else if (pixelBytes == 2) {
    for (size_t i = 0; i < count; ++i) memcpy(dst + 2 * i, pixel, 2);
  } else if (pixelBytes == 3) {
    StoreRgbPixels(dst, count, [pixel](size_t) { return pixel; });
  } else {
    for (size_t i = 0; i < count; ++i) memcpy(dst + 4 * i, pixel, 4);
  }
}

// On little-endian hosts, packets that lie whole in the input buffer are
// decoded straight from it, each run's pixel held in a register. On smooth
// pictures runs are many and short, so a short run is stored as one whole
// 48- or 64-byte block, with no branch on its exact length, wherever the
// range being decoded has room for the stores past its end; the next
// packets overwrite them, and DecodePixels clears what they did not reach
// if the file ends first.

// Stores `count` three-byte pixels, the bytes of `pixel`'s low 24 bits in
// memory order, and returns how many bytes it stored: a short run as one
// whole 48-byte block if that fits in `room` bytes, else exactly the run.
size_t FillRun3(unsigned char* dst, uint64_t pixel, size_t count, size_t room) {
  // Eight bytes of the run from a pixel's first byte on, and from its third.
  uint64_t atFirst = (pixel & 0xFFFFFF) * 0x0001000001000001ull;
  uint64_t atThird = atFirst >> 16 | atFirst << 32;
  uint64_t atSecond = atFirst >> 8 | atThird << 56;
  // Sixteen pixels in six words, stored from registers: through an array
  // GCC would store them and load them back.
  auto storeBlock = [&](unsigned char* block) {
    for (unsigned char* word = block; word < block + 48; word += 24) {
      memcpy(word, &atFirst, 8);
      memcpy(word + 8, &atThird, 8);
      memcpy(word + 16, &atSecond, 8);
    }
  };
  size_t bytes = 3 * count;
  if (bytes <= 48 && room >= 48) {
    storeBlock(dst);
    return 48;
  }
  size_t at = 0;
  for (; at + 48 <= bytes; at += 48) storeBlock(dst + at);
  unsigned char first[4];
  memcpy(first, &atFirst, 4);
  StoreRgbPixels(dst + at, (bytes - at) / 3, [&first](size_t) { return first; });
  return bytes;
}

// As FillRun3 for four-byte pixels, with a 64-byte block.
size_t FillRun4(unsigned char* dst, uint32_t pixel, size_t count, size_t room) {
  const uint32_t four[4] = {pixel, pixel, pixel, pixel};
  size_t bytes = 4 * count;
  if (bytes <= 64 && room >= 64) {
    for (size_t at = 0; at < 64; at += 16) memcpy(dst + at, four, 16);
    return 64;
  }
  size_t i = 0;
  for (; i + 4 <= count; i += 4) memcpy(dst + 4 * i, four, 16);
  for (; i < count; ++i) memcpy(dst + 4 * i, &pixel, 4);
  return bytes;
}

// The pixel handed out for the stored one at `stored`, in memory order;
// reads four bytes whatever the stored size.
template <Conversion kConversion, size_t kStoredPixelBytes>
uint32_t RunPixel(const PixelFormat& format, const unsigned char* stored) {
  uint32_t pixel;
  if (kConversion == Conversion::kColourMap) {
    memcpy(&pixel, MapColour<kStoredPixelBytes>(format, stored), 4);
    return pixel;
  }
  memcpy(&pixel, stored, 4);
  if (kConversion == Conversion::kSwapRedBlue) pixel = SwapRedBlueInWords(pixel);
  return pixel;
}

// Decodes packets from the reader's position into `out` from pixel `done`
// on while the buffer holds the whole of the next one and its pixels fit
// before pixel `count`, and returns the pixel reached. *dirty is raised to
// the end of every store. The position is kept in a register meanwhile:
// through memory it would hold up every packet. One copy per pixel format,
// so that the sizes are constants.
template <Conversion kConversion, size_t kStoredPixelBytes, size_t kPixelBytes>
size_t DecodeBufferedPackets(ByteReader* in, const PixelFormat& format, unsigned char* out,
                             size_t done, size_t count, size_t* dirty) {
  const unsigned char* buffer = in->buffer;
  size_t pos = in->pos;
  size_t end = in->end;
  size_t rangeBytes = count * kPixelBytes;
  size_t at = done * kPixelBytes;
  size_t reached = *dirty;
  while (pos < end) {
    const unsigned char* packet = buffer + pos;
    size_t pixels = (packet[0] & 127) + 1;
    size_t bytes = pixels * kPixelBytes;
    if (bytes > rangeBytes - at) break;
    size_t stored = bytes;
    if (packet[0] >= 128) {
      if (end - pos < 5) break;
      uint32_t pixel = RunPixel<kConversion, kStoredPixelBytes>(format, packet + 1);
      if (kPixelBytes == 1)
        memset(out + at, pixel & 0xFF, pixels);
      else if (kPixelBytes == 2)
        for (size_t i = 0; i < pixels; ++i) memcpy(out + at + 2 * i, &pixel, 2);
      else if (kPixelBytes == 3)
        stored = FillRun3(out + at, pixel, pixels, rangeBytes - at);
      else
        stored = FillRun4(out + at, pixel, pixels, rangeBytes - at);
      pos += 1 + kStoredPixelBytes;
    } else {
      if (end - pos < 1 + pixels * kStoredPixelBytes) break;
      if (kConversion == Conversion::kColourMap) {
        ExpandIndices<kStoredPixelBytes>(format, packet + 1, pixels, out + at);
      } else if (kConversion == Conversion::kSwapRedBlue) {
        SwapRedBlueCopy(packet + 1, out + at, pixels, kPixelBytes);
      } else {
        memcpy(out + at, packet + 1, pixels * kStoredPixelBytes);
      }
      pos += 1 + pixels * kStoredPixelBytes;
    }
    if (at + stored > reached) reached = at + stored;
    at += bytes;
    done += pixels;
  }
  in->pos = pos;
  *dirty = reached;
  return done;
}

// The buffered decoder for a pixel format, or null for 15/16-bit pixels,
// which are left to the general path, and on big-endian hosts.
PacketDecoder BufferedPacketDecoder(const PixelFormat& format) {
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  switch (format.conversion) {
    case Conversion::kKeep:
      return format.pixelBytes == 1 ? DecodeBufferedPackets<Conversion::kKeep, 1, 1>
                                    : DecodeBufferedPackets<Conversion::kKeep, 2, 2>;
    case Conversion::kSwapRedBlue:
      return format.pixelBytes == 3 ? DecodeBufferedPackets<Conversion::kSwapRedBlue, 3, 3>
                                    : DecodeBufferedPackets<Conversion::kSwapRedBlue, 4, 4>;
    case Conversion::kColourMap:
      if (format.storedPixelBytes == 2)
        return format.pixelBytes == 3 ? DecodeBufferedPackets<Conversion::kColourMap, 2, 3>
                                      : DecodeBufferedPackets<Conversion::kColourMap, 2, 4>;
      return format.pixelBytes == 3 ? DecodeBufferedPackets<Conversion::kColourMap, 1, 3>
                                    : DecodeBufferedPackets<Conversion::kColourMap, 1, 4>;
    case Conversion::kExpand16:
      break;
  }
  return nullptr;
}

// Decodes up to `count` pixels into `out`; returns how many, fewer only
// where the file ends. Whatever is left of the last packet when the picture
// is full is never read.
size_t DecodePixels(PixelSource* source, const PixelFormat& format, unsigned char* out,
                    size_t count) {
  if (!source->runLength) return ReadPixels(source->in, format, out, count);
  size_t pixelBytes = format.pixelBytes;
  size_t done = 0;
  // Bytes from `out` on that may hold stores past the pixels decoded.
  size_t dirty = 0;
  while (done < count) {
    if (source->buffered && source->packetLeft == 0) {
      done = source->buffered(source->in, format, out, done, count, &dirty);
      if (done == count) break;
    }
    if (source->packetLeft == 0 && !StartPacket(source, format)) break;
    size_t take = source->packetLeft < count - done ? source->packetLeft : count - done;
    unsigned char* at = out + done * pixelBytes;
    size_t got = take;
    if (source->packetIsRun)
      FillRun(at, source->runPixel, take, pixelBytes);
    else
      got = ReadPixels(source->in, format, at, take);
    done += got;
    source->packetLeft -= got;
    if (got < take) break;
  }
  if (dirty > done * pixelBytes) memset(out + done * pixelBytes, 0, dirty - done * pixelBytes);
  return done;
}

// Sets the last byte of each of `count` pixels to 255.
void MakeOpaque(unsigned char* pixels, size_t count, size_t pixelBytes) {
  for (size_t i = 1; i <= count; ++i) pixels[i * pixelBytes - 1] = 255;
}

// Turns a row of `width` pixels round, its first pixel last.
void Mirror(unsigned char* row, size_t width, size_t pixelBytes) {
  unsigned char* left = row;
  unsigned char* right = row + (width - 1) * pixelBytes;
  for (; left < right; left += pixelBytes, right -= pixelBytes)
    std::swap_ranges(left, left + pixelBytes, right);
}

// Decodes the rows as `steps` says. Stops where the file ends and zeroes
// the rest. Returns how many pixels the file gave, in its order.
uint64_t DecodeRows(PixelSource* source, const PixelFormat& format, PictureBuffer* picture,
                    uint32_t width, uint32_t rows, const RowSteps& steps) {
  size_t pixelBytes = format.pixelBytes;
  size_t rowBytes = width * pixelBytes;
  if (rowBytes == 0) return 0;
  // Rows in the picture's order that need no widening nor a step of their
  // own are one run of pixels.
  bool inPlace = format.storedPixelBytes == pixelBytes && !steps.mirrored;
  uint32_t rowsPerBlock = steps.reversed || !inPlace ? 1 : rows;
  for (uint32_t r = 0; r < rows;) {
    uint32_t blockRows = std::min(rows - r, rowsPerBlock);
    unsigned char* start = picture->pixels + (steps.reversed ? rows - 1 - r : r) * rowBytes;
    size_t count = static_cast<size_t>(blockRows) * width;
    size_t got = DecodePixels(source, format, start, count);
    if (got < count)
      ClearUnwritten(picture, rowBytes, steps.reversed, r * rowBytes + got * pixelBytes);
    if (steps.mirrored) Mirror(start, width, pixelBytes);
    if (got < count) return uint64_t{r} * width + got;
    r += blockRows;
  }
  return uint64_t{rows} * width;
}

// Sets the alpha of the first `decoded` pixels in the file's order, laid
// out by DecodeRows as `steps` says, to 255.
void MakeDecodedOpaque(const PictureBuffer& picture, uint32_t width, uint32_t rows,
                       const RowSteps& steps, size_t pixelBytes, uint64_t decoded) {
  for (uint32_t r = 0; r < rows && uint64_t{r} * width < decoded; ++r) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(width, decoded - uint64_t{r} * width));
    unsigned char* row = picture.pixels + (steps.reversed ? rows - 1 - r : r) * width * pixelBytes;
    MakeOpaque(steps.mirrored ? row + (width - count) * pixelBytes : row, count, pixelBytes);
  }
}

// The most bytes of picture one byte of the file can become: a run packet's
// two to five bytes give 128 pixels.
uint64_t BytesPerFileByte(const PixelFormat& format, bool runLength) {
  size_t stored = runLength ? 1 + format.storedPixelBytes : format.storedPixelBytes;
  size_t decoded = runLength ? 128 * format.pixelBytes : format.pixelBytes;
  return (decoded + stored - 1) / stored;
}

// In the order of ImageOrigin.
const char* const kOriginNames[] = {"bottom-left", "bottom-right", "top-left", "top-right"};

void RecordFacts(const TgaHeader& header, ImageFacts* facts) {
  facts->format = "TGA";
  bool top = (header.descriptor & kTopOrigin) != 0;
  bool right = (header.descriptor & kRightOrigin) != 0;
  facts->origin = top ? (right ? ImageOrigin::kTopRight : ImageOrigin::kTopLeft)
                      : (right ? ImageOrigin::kBottomRight : ImageOrigin::kBottomLeft);
  facts->storedBitsPerPixel = header.pixelBits;
  if (header.ColourMapped())
    DescribeVariant(facts, "TGA type %u, %u-bit indices into %u entries of %u bits",
                    header.imageType, header.pixelBits, header.mapLength, header.mapEntryBits);
  else
    DescribeVariant(facts, "TGA type %u, %u bits, %s origin", header.imageType, header.pixelBits,
                    kOriginNames[static_cast<int>(facts->origin)]);
}

// Takes the extension area's word on the alpha that the pixels carry: 3
// straight, 4 premultiplied; 0, 1 and 2 say that the alpha bytes hold
// nothing, and they are to be handed out as 255. No extension area, or
// another type, leaves the alpha straight.
void ReadAlphaVerdict(ByteReader* in, ImageFacts* facts, bool* opaque) {
  int attributes = -1;
  ReadAttributesType(in, &attributes);
  switch (attributes) {
    case 0:
    case 1:
    case 2:
      facts->alpha = AlphaVerdict::kNone;
      *opaque = true;
      break;
    case 4:
      facts->alpha = AlphaVerdict::kPremultiplied;
      break;
  }
}

// Decodes the pixels into *picture, as `steps` sets them, after the image
// ID and colour map; sets *decoded to how many the file gave. Returns
// false, with the outcome saying why where it failed, when no pixels are
// to be handed out.
bool DecodePicture(ByteReader* in, const DecodeRequest& request, const TgaHeader& header,
                   PixelFormat* format, PictureBuffer* picture, RowSteps* steps, uint64_t* decoded,
                   DecodeOutcome* outcome) {
  size_t pixelBytes = format->pixelBytes;
  if (!AcceptSize(request, header.width, header.height, pixelBytes, outcome)) return false;
  bool everyVariant = request.everyVariant;
  uint32_t first = everyVariant ? header.mapFirst : 0;
  if (header.ColourMapped() && format->storedPixelBytes == 2 &&
      !AllocateWideMap(first, header.mapLength, format))
    return Fail(outcome, ImageStatus::kOutOfMemory, nullptr, "out of memory for a colour map");
  ReadUpToRows(in, header, first, format);
  bool runLength = header.RunLength();
  if (!AllocatePicture(request, header.width, header.height, pixelBytes, BytesLeft(*in),
                       BytesPerFileByte(*format, runLength), picture, outcome)) {
    free(format->wideMap);
    return false;
  }
  PixelSource source = {.in = in,
                        .runLength = runLength,
                        .buffered = request.plain ? nullptr : BufferedPacketDecoder(*format),
                        .packetLeft = 0,
                        .packetIsRun = false,
                        .runPixel = {}};
  bool topFirst = (header.descriptor & kTopOrigin) != 0;
  *steps = {.reversed = topFirst != request.topFirst,
            .mirrored = everyVariant && (header.descriptor & kRightOrigin) != 0};
  *decoded = DecodeRows(&source, *format, picture, header.width, header.height, *steps);
  free(format->wideMap);
  return true;
}

}  // namespace

bool DecodeTgaCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  TgaHeader header;
  if (!ReadHeader(in, &header)) return FailShortHeader(outcome, "TGA");
  ImageResult& result = outcome->result;
  ImageFacts& facts = result.facts;
  result.width = header.width;
  result.height = header.height;
  outcome->sizeTold = true;
  RecordFacts(header, &facts);
  bool everyVariant = request.everyVariant;
  if (!AcceptType(header.imageType, everyVariant, outcome)) return false;
  bool colourMapped = header.ColourMapped();
  bool grey = header.Grey();
  PixelFormat format;
  if (!ChooseTgaPixelFormat(header, everyVariant, &format)) {
    if (grey)
      return FailDamaged(outcome, 16, GreyMessage(header.imageType), "a grey TGA of %u-bit pixels",
                         header.pixelBits);
    return FailDamaged(outcome, colourMapped ? 7 : 16, kNotValid,
                       colourMapped ? "a TGA colour map of %u-bit entries for %u-bit pixels"
                                    : "a TGA of %u-bit colour-map entries and %u-bit pixels",
                       header.mapEntryBits, header.pixelBits);
  }
  size_t pixelBytes = format.pixelBytes;
  // The classic API refuses grey pixels and two-byte indices.
  facts.classicReadersTake = !grey && (!colourMapped || format.storedPixelBytes == 1);
  facts.storedComponents = static_cast<int>(pixelBytes);
  facts.paletteEntries = colourMapped ? header.mapLength : 0;
  bool alpha = pixelBytes == 4 || (grey && pixelBytes == 2);
  facts.alpha = alpha ? AlphaVerdict::kStraight : AlphaVerdict::kNone;
  in->holdLimit = StreamBound(StoredBytesBound(request),
                              uint64_t{header.width} * header.height * format.storedPixelBytes);
  PictureBuffer picture;
  RowSteps steps = {};
  uint64_t decoded = 0;
  bool handsOut = DecodePicture(in, request, header, &format, &picture, &steps, &decoded, outcome);
  // The extension area, at the end, is read after the pixels, so that a
  // stream that cannot seek is not held for it: its verdict is applied to
  // the pixels decoded.
  bool opaque = false;
  if (everyVariant && alpha) ReadAlphaVerdict(in, &facts, &opaque);
  if (!handsOut) return false;
  if (opaque) MakeDecodedOpaque(picture, header.width, header.height, steps, pixelBytes, decoded);
  return HandOver(*in, picture, pixelBytes, outcome);
}

}  // namespace quorvane::detail

namespace quorvane::detail {
namespace {

bool StartsAsTga(const unsigned char* h, size_t bytes) {
  if (bytes < 18) return false;
  unsigned mapType = h[1], type = h[2], entryBits = h[7], bits = h[16], descriptor = h[17];
  bool mapped = type == 1 || type == 9;
  bool grey = type == 3 || type == 11;
  bool colour = type == 2 || type == 10;
  if (mapType > 1 || !(mapped || grey || colour)) return false;
  if (mapped && (mapType != 1 || (bits != 8 && bits != 16))) return false;
  if (mapType == 1 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32)
    return false;
  if (grey && bits != 8 && bits != 16) return false;
  if (colour && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  uint16_t width = LoadLe16(h + 12), height = LoadLe16(h + 14);
  // Interleaving (bits 6 and 7) went out of use before any writer of today.
  return width != 0 && height != 0 && (descriptor & 0xC0) == 0 && (descriptor & 0x0F) <= 8;
}

uint64_t TgaStoredBytesClaimed(const unsigned char* h) {
  return uint64_t{LoadLe16(h + 12)} * LoadLe16(h + 14) * ((h[16] + 7u) / 8);
}

}  // namespace

constinit const Format kTgaFormat = {.name = "TGA",
                                     .suffix = "tga",
                                     .core = DecodeTgaCore,
                                     .startsAs = StartsAsTga,
                                     .signature = false,
                                     .endsAs = EndsAsTga,
                                     .storedBytesClaimed = TgaStoredBytesClaimed,
                                     .hasPlainTwin = true,
                                     .read = ReadTGA,
                                     .decode = DecodeTGA,
                                     .fromMemory = ReadTGAFromMemory,
                                     .plainDecode = DecodeTGAPlain,
                                     .plainFromMemory = ReadTGAPlainFromMemory};

}  // namespace quorvane::detail

int quorvane::ReadTGA(const char* path, unsigned char** pixels, int* width, int* height,
                      int* components) {
  return detail::ReadPathClassic<detail::DecodeTgaCore>(path, pixels, width, height, components);
}

int quorvane::DecodeTGA(FILE* file, const char* name, unsigned char** pixels, int* width,
                        int* height, int* components) {
  return detail::DecodeFileClassic<detail::DecodeTgaCore>(file, name, pixels, width, height,
                                                          components);
}

int quorvane::ReadTGAFromMemory(const unsigned char* data, size_t size, const char* name,
                                unsigned char** pixels, int* width, int* height, int* components) {
  return detail::DecodeMemoryClassic<detail::DecodeTgaCore>(data, size, name, pixels, width, height,
                                                            components);
}
