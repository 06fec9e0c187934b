#include "ReadTGA.h"

#include <quorvane/ImageReader.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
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

enum ImageType : uint8_t {
  kColourMapped = 1,
  kTrueColour = 2,
  kRunLengthColourMapped = 9,
  kRunLengthTrueColour = 10,
};

// The header's fields that the reader uses: not the colour map's first
// index nor the picture's place on the screen.
struct TgaHeader {
  uint8_t idLength;
  uint8_t colourMapType;
  uint8_t imageType;
  uint16_t mapLength;
  uint8_t mapEntryBits;
  uint16_t width;
  uint16_t height;
  uint8_t pixelBits;
  uint8_t descriptor;
};

bool ReadHeader(ByteReader* in, TgaHeader* header) {
  unsigned char bytes[kHeaderBytes];
  if (ReadBytes(in, bytes, kHeaderBytes) < kHeaderBytes) return false;
  *header = {.idLength = bytes[0],
             .colourMapType = bytes[1],
             .imageType = bytes[2],
             .mapLength = LoadLe16(bytes + 5),
             .mapEntryBits = bytes[7],
             .width = LoadLe16(bytes + 12),
             .height = LoadLe16(bytes + 14),
             .pixelBits = bytes[16],
             .descriptor = bytes[17]};
  return true;
}

// Records the refusal of an image type the reader does not decode and
// returns false; returns true for the four it decodes.
bool AcceptType(uint8_t type, DecodeOutcome* outcome) {
  switch (type) {
    case kColourMapped:
    case kTrueColour:
    case kRunLengthColourMapped:
    case kRunLengthTrueColour:
      return true;
    case 0:
      return Fail(outcome, ImageStatus::kUnsupportedVariant, kNoImageData,
                  "a TGA of image type 0 holds no picture");
    case 3:
      return Fail(outcome, ImageStatus::kUnsupportedVariant, kBlackAndWhite,
                  "TGA type 3 (grey) is not supported");
    case 11:
      return Fail(outcome, ImageStatus::kUnsupportedVariant, kCompressedBlackAndWhite,
                  "TGA type 11 (run-length grey) is not supported");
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
  size_t storedPixelBytes;
  size_t pixelBytes;
  Conversion conversion;
  Palette colourMap;
};

// Entries and pixels of 15 or 16 bits take two bytes; 8-bit pixels, one.
size_t BytesOf(unsigned bits) { return (bits + 7) / 8; }

bool ChooseFormat(bool colourMapped, unsigned pixelBits, unsigned entryBits, PixelFormat* format) {
  if (colourMapped && pixelBits != 8) return false;
  unsigned bits = colourMapped ? entryBits : pixelBits;
  bool known = bits == 15 || bits == 16 || bits == 24 || bits == 32;
  if (!known && (colourMapped || bits != 8)) return false;
  size_t bytes = BytesOf(bits);
  format->storedPixelBytes = colourMapped ? 1 : bytes;
  // Two-byte pixels and entries are widened to red, green, blue.
  format->pixelBytes = bytes == 2 ? 3 : bytes;
  format->conversion = colourMapped ? Conversion::kColourMap
                       : bytes == 1 ? Conversion::kKeep
                       : bytes == 2 ? Conversion::kExpand16
                                    : Conversion::kSwapRedBlue;
  memset(format->colourMap.colours, 0, sizeof format->colourMap.colours);
  return true;
}

// A little-endian 15/16-bit value: red in bits 10-14, green 5-9, blue 0-4;
// the attribute bit is dropped.
void Expand16(const unsigned char* stored, unsigned char* rgb) {
  unsigned value = stored[0] | (stored[1] << 8);
  rgb[0] = static_cast<unsigned char>(((value >> 10) & 31) * 255 / 31);
  rgb[1] = static_cast<unsigned char>(((value >> 5) & 31) * 255 / 31);
  rgb[2] = static_cast<unsigned char>((value & 31) * 255 / 31);
}

// Indices are one byte, so only the first 256 entries can ever be used.
void ReadColourMap(ByteReader* in, uint32_t length, size_t entryBytes, PixelFormat* format) {
  uint32_t kept = length < 256 ? length : 256;
  for (uint32_t i = 0; i < kept; ++i) {
    unsigned char entry[4];
    if (ReadBytes(in, entry, entryBytes) < entryBytes) return;
    unsigned char* colour = format->colourMap.colours[i];
    if (entryBytes == 2)
      Expand16(entry, colour);
    else
      SwapRedBlueCopyPixel(entry, colour, entryBytes);
  }
  SkipBytes(in, (length - kept) * entryBytes);
}

// Reads from the end of the header to the first row, skipping the image
// ID and taking the colour map, or skipping it in a true-colour file.
void ReadUpToRows(ByteReader* in, const TgaHeader& header, PixelFormat* format) {
  SkipBytes(in, header.idLength);
  size_t entryBytes = BytesOf(header.mapEntryBits);
  if (format->conversion == Conversion::kColourMap)
    ReadColourMap(in, header.mapLength, entryBytes, format);
  else if (header.colourMapType == kColourMapPresent)
    SkipBytes(in, header.mapLength * entryBytes);
}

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

void ExpandPixels(const PixelFormat& format, const unsigned char* stored, size_t count,
                  unsigned char* out) {
  if (format.conversion == Conversion::kExpand16) {
    for (size_t i = 0; i < count; ++i) Expand16(stored + 2 * i, out + 3 * i);
  } else if (format.pixelBytes == 4) {
    for (size_t i = 0; i < count; ++i) memcpy(out + 4 * i, format.colourMap.colours[stored[i]], 4);
  } else {
    ExpandToRgb(stored, count, format.colourMap, out);
  }
}

// One stored pixel as it is handed out, in the first pixelBytes of `out`.
void ConvertPixel(const PixelFormat& format, const unsigned char* stored, unsigned char* out) {
  switch (format.conversion) {
    case Conversion::kKeep:
      out[0] = stored[0];
      break;
    case Conversion::kSwapRedBlue:
      // Three bytes or four: `out` has room for no more.
      SwapRedBlueCopyPixel(stored, out, format.pixelBytes == 4 ? 4 : 3);
      break;
    case Conversion::kExpand16:
      Expand16(stored, out);
      break;
    case Conversion::kColourMap:
      memcpy(out, format.colourMap.colours[stored[0]], 4);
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
template <Conversion kConversion>
uint32_t RunPixel(const PixelFormat& format, const unsigned char* stored) {
  uint32_t pixel;
  if (kConversion == Conversion::kColourMap) {
    memcpy(&pixel, format.colourMap.colours[stored[0]], 4);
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
      uint32_t pixel = RunPixel<kConversion>(format, packet + 1);
      if (kPixelBytes == 1)
        memset(out + at, pixel & 0xFF, pixels);
      else if (kPixelBytes == 3)
        stored = FillRun3(out + at, pixel, pixels, rangeBytes - at);
      else
        stored = FillRun4(out + at, pixel, pixels, rangeBytes - at);
      pos += 1 + kStoredPixelBytes;
    } else {
      if (end - pos < 1 + pixels * kStoredPixelBytes) break;
      if (kConversion == Conversion::kColourMap) {
        ExpandPixels(format, packet + 1, pixels, out + at);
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
      return DecodeBufferedPackets<Conversion::kKeep, 1, 1>;
    case Conversion::kSwapRedBlue:
      return format.pixelBytes == 3 ? DecodeBufferedPackets<Conversion::kSwapRedBlue, 3, 3>
                                    : DecodeBufferedPackets<Conversion::kSwapRedBlue, 4, 4>;
    case Conversion::kColourMap:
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

// File row r goes to buffer row r, or to rows - 1 - r when `reversed`. Stops where the file ends
// and zeroes the rest.
void DecodeRows(PixelSource* source, const PixelFormat& format, PictureBuffer* picture,
                uint32_t width, uint32_t rows, bool reversed) {
  size_t rowBytes = width * format.pixelBytes;
  if (rowBytes == 0) return;
  // Rows in the picture's order that need no widening are one run of
  // pixels.
  bool inPlace = format.storedPixelBytes == format.pixelBytes;
  uint32_t rowsPerBlock = reversed || !inPlace ? 1 : rows;
  for (uint32_t r = 0; r < rows;) {
    uint32_t blockRows = std::min(rows - r, rowsPerBlock);
    uint32_t row = reversed ? rows - 1 - r : r;
    size_t count = static_cast<size_t>(blockRows) * width;
    size_t got = DecodePixels(source, format, picture->pixels + row * rowBytes, count);
    if (got < count) {
      ClearUnwritten(picture, rowBytes, reversed, r * rowBytes + got * format.pixelBytes);
      return;
    }
    r += blockRows;
  }
}

// The most bytes of picture one byte of the file can become: a run packet's
// two to five bytes give 128 pixels.
uint64_t BytesPerFileByte(const PixelFormat& format, bool runLength) {
  size_t stored = runLength ? 1 + format.storedPixelBytes : format.storedPixelBytes;
  size_t decoded = runLength ? 128 * format.pixelBytes : format.pixelBytes;
  return (decoded + stored - 1) / stored;
}

const char* OriginName(ImageOrigin origin) {
  switch (origin) {
    case ImageOrigin::kBottomLeft:
      return "bottom-left";
    case ImageOrigin::kBottomRight:
      return "bottom-right";
    case ImageOrigin::kTopLeft:
      return "top-left";
    case ImageOrigin::kTopRight:
      return "top-right";
  }
  return "";
}

void RecordFacts(const TgaHeader& header, ImageFacts* facts) {
  facts->format = "TGA";
  bool top = (header.descriptor & kTopOrigin) != 0;
  bool right = (header.descriptor & kRightOrigin) != 0;
  facts->origin = top ? (right ? ImageOrigin::kTopRight : ImageOrigin::kTopLeft)
                      : (right ? ImageOrigin::kBottomRight : ImageOrigin::kBottomLeft);
  facts->storedBitsPerPixel = header.pixelBits;
  DescribeVariant(facts, "TGA type %u, %u bits, %s origin", header.imageType, header.pixelBits,
                  OriginName(facts->origin));
}

bool Decode(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  TgaHeader header;
  if (!ReadHeader(in, &header)) return FailShortHeader(outcome, "TGA");
  ImageResult& result = outcome->result;
  result.width = header.width;
  result.height = header.height;
  outcome->sizeTold = true;
  RecordFacts(header, &result.facts);
  if (!AcceptType(header.imageType, outcome)) return false;
  uint8_t type = header.imageType;
  bool colourMapped = type == kColourMapped || type == kRunLengthColourMapped;
  PixelFormat format;
  if (!ChooseFormat(colourMapped, header.pixelBits, header.mapEntryBits, &format))
    return FailDamaged(outcome, colourMapped ? 7 : 16, kNotValid,
                       colourMapped ? "a TGA colour map of %u-bit entries for %u-bit pixels"
                                    : "a TGA of %u-bit colour-map entries and %u-bit pixels",
                       header.mapEntryBits, header.pixelBits);
  result.facts.firstWayTakes = true;
  result.facts.storedComponents = static_cast<int>(format.pixelBytes);
  result.facts.paletteEntries = colourMapped ? header.mapLength : 0;
  result.facts.alpha = format.pixelBytes == 4 ? AlphaVerdict::kStraight : AlphaVerdict::kNone;

  ReadUpToRows(in, header, &format);
  if (!AcceptSize(request, header.width, header.height, format.pixelBytes, outcome)) return false;
  bool runLength = type == kRunLengthColourMapped || type == kRunLengthTrueColour;
  PictureBuffer picture;
  if (!AllocatePicture(request, header.width, header.height, format.pixelBytes, BytesLeft(*in),
                       BytesPerFileByte(format, runLength), &picture, outcome))
    return false;
  PixelSource source = {.in = in,
                        .runLength = runLength,
                        .buffered = request.plain ? nullptr : BufferedPacketDecoder(format),
                        .packetLeft = 0,
                        .packetIsRun = false,
                        .runPixel = {}};
  bool topFirst = (header.descriptor & kTopOrigin) != 0;
  DecodeRows(&source, format, &picture, header.width, header.height, topFirst != request.topFirst);
  return HandOver(*in, picture, format.pixelBytes, outcome);
}

}  // namespace

}  // namespace quorvane::detail

QUORVANE_DEFINE_READER_AND_PLAIN_TWINS(TGA, quorvane::detail::Decode)
