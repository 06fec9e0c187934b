#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include <quorvane/ImageReader.h>
#include "PictureBuffer.h"
#include "PixelOps.h"

namespace {

const size_t kHeaderBytes = 18;
const unsigned char kColourMapPresent = 1;
const unsigned char kTopLeftOrigin = 0x20;
// Pixels that need expanding pass through a scratch piece of this many.
const size_t kScratchPixels = 4096;
const char kNotValid[] = "[ERROR] The file %s does not appear to be valid\n";

// Header fields after the byte order has been made the host's.
uint16_t HostField16(const unsigned char* field) {
  uint16_t value;
  memcpy(&value, field, sizeof value);
  return value;
}

// The message for an image type the reader refuses, or null for the four
// it decodes.
const char* RefusalMessage(int type) {
  switch (type) {
    case 1:
    case 2:
    case 9:
    case 10:
      return nullptr;
    case 0:
      return "[ERROR] The file %s contains no image data\n";
    case 3:
      return "[ERROR] The file %s contains black & white data which is unsupported\n";
    case 11:
      return "[ERROR] The file %s contains compressed black & white data which is unsupported\n";
    case 32:
      return "[ERROR] The file %s contains compressed color map data which is un-supported\n";
    case 33:
      return "[ERROR] The file %s contains compressed color map data which is un-supported (4pass "
             "quad tree process)\n";
    default:
      return kNotValid;
  }
}

enum class Conversion { kKeep, kSwapRedBlue, kExpand16, kColourMap };

// How the stored pixels of a file become the pixels handed out.
struct PixelFormat {
  int storedBytes;
  int outBytes;
  Conversion conversion;
  // Colour-map entries in output order; entries the file lacks stay black.
  unsigned char palette[256][4];
};

// Two-byte pixels and entries are widened to red, green, blue.
int OutputBytes(int storedBytes) { return storedBytes == 2 ? 3 : storedBytes; }

bool ChooseFormat(bool colourMapped, int pixelDepth, int entrySize, PixelFormat* format) {
  if (colourMapped && pixelDepth != 8) return false;
  int depth = colourMapped ? entrySize : pixelDepth;
  bool known = depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (!known && (colourMapped || depth != 8)) return false;
  int bytes = (depth + 7) / 8;
  format->storedBytes = colourMapped ? 1 : bytes;
  format->outBytes = OutputBytes(bytes);
  format->conversion = colourMapped ? Conversion::kColourMap
                       : bytes == 1 ? Conversion::kKeep
                       : bytes == 2 ? Conversion::kExpand16
                                    : Conversion::kSwapRedBlue;
  memset(format->palette, 0, sizeof format->palette);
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
void ReadColourMap(ByteReader* in, uint32_t length, int entryBytes, PixelFormat* format) {
  uint32_t kept = length < 256 ? length : 256;
  for (uint32_t i = 0; i < kept; ++i) {
    unsigned char entry[4];
    if (ReadBytes(in, entry, entryBytes) < static_cast<size_t>(entryBytes)) return;
    unsigned char* colour = format->palette[i];
    if (entryBytes == 2) {
      Expand16(entry, colour);
    } else {
      memcpy(colour, entry, entryBytes);
      SwapRedBlue(colour, 1, entryBytes);
    }
  }
  SkipBytes(in, static_cast<uint64_t>(length - kept) * entryBytes);
}

// Stored pixels, raw or run-length encoded; a packet may carry on from one
// call to the next. A run's pixel is kept as it is handed out.
struct PixelSource {
  ByteReader* in;
  size_t pixelBytes;
  bool runLength;
  size_t packetLeft;
  bool packetIsRun;
  unsigned char runPixel[4];
};

void ExpandPixels(const PixelFormat& format, const unsigned char* stored, size_t count,
                  unsigned char* out) {
  if (count == 0) return;
  if (format.conversion == Conversion::kExpand16) {
    for (size_t i = 0; i < count; ++i) Expand16(stored + 2 * i, out + 3 * i);
  } else if (format.outBytes == 4) {
    for (size_t i = 0; i < count; ++i) memcpy(out + 4 * i, format.palette[stored[i]], 4);
  } else {
    ExpandToRgb(stored, count, format.palette, out);
  }
}

// One stored pixel as it is handed out, in the first outBytes of `out`.
void ConvertPixel(const PixelFormat& format, const unsigned char* stored, unsigned char* out) {
  switch (format.conversion) {
    case Conversion::kKeep:
      out[0] = stored[0];
      break;
    case Conversion::kSwapRedBlue:
      memcpy(out, stored, format.outBytes);
      out[0] = stored[2];
      out[2] = stored[0];
      break;
    case Conversion::kExpand16:
      Expand16(stored, out);
      break;
    case Conversion::kColourMap:
      memcpy(out, format.palette[stored[0]], 4);
      break;
  }
}

// Reads up to `count` stored pixels and hands them out converted at `out`;
// returns how many the file held whole.
size_t ReadPixels(ByteReader* in, const PixelFormat& format, unsigned char* out, size_t count) {
  if (format.storedBytes == format.outBytes) {
    size_t got = ReadWholePixels(in, out, count, format.storedBytes);
    if (format.conversion == Conversion::kSwapRedBlue)
      SwapRedBlue(out, got, format.outBytes);
    return got;
  }
  unsigned char scratch[kScratchPixels * 2];
  size_t done = 0;
  while (done < count) {
    size_t piece = count - done < kScratchPixels ? count - done : kScratchPixels;
    size_t got = ReadWholePixels(in, scratch, piece, format.storedBytes);
    ExpandPixels(format, scratch, got, out + done * format.outBytes);
    done += got;
    if (got < piece) break;
  }
  return done;
}

bool StartPacket(PixelSource* source, const PixelFormat& format) {
  ByteReader* in = source->in;
  unsigned char header = NextByte(in);
  if (in->atEnd) return false;
  source->packetIsRun = header >= 128;
  source->packetLeft = (header & 127) + 1;
  if (!source->packetIsRun) return true;
  unsigned char stored[4];
  const unsigned char* value = in->buffer + in->pos;
  if (in->end - in->pos >= source->pixelBytes) {
    in->pos += source->pixelBytes;
  } else if (ReadBytes(in, stored, source->pixelBytes) == source->pixelBytes) {
    value = stored;
  } else {
    source->packetLeft = 0;
    return false;
  }
  ConvertPixel(format, value, source->runPixel);
  return true;
}

// Runs are short and many, so each pixel is one store. `pixel` has four
// bytes, whatever the pixel's size.
void FillRun(unsigned char* dst, const unsigned char* pixel, size_t count, size_t pixelBytes) {
  if (count == 0) return;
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
    memcpy(&pixel, format.palette[stored[0]], 4);
    return pixel;
  }
  memcpy(&pixel, stored, 4);
  if (kConversion == Conversion::kSwapRedBlue)
    pixel = SwapRedBlueInWords(pixel);
  return pixel;
}

// Decodes packets from the reader's position into `out` from pixel `done`
// on while the buffer holds the whole of the next one and its pixels fit
// before pixel `count`, and returns the pixel reached. *dirty is raised to
// the end of every store. The position is kept in a register meanwhile:
// through memory it would hold up every packet. One copy per pixel format,
// so that the sizes are constants.
template <Conversion kConversion, size_t kStoredBytes, size_t kOutBytes>
size_t DecodeBufferedPackets(ByteReader* in, const PixelFormat& format, unsigned char* out,
                             size_t done, size_t count, size_t* dirty) {
  const unsigned char* buffer = in->buffer;
  size_t pos = in->pos;
  size_t end = in->end;
  size_t rangeBytes = count * kOutBytes;
  size_t at = done * kOutBytes;
  size_t reached = *dirty;
  while (pos < end) {
    const unsigned char* packet = buffer + pos;
    size_t pixels = (packet[0] & 127) + 1;
    size_t bytes = pixels * kOutBytes;
    if (bytes > rangeBytes - at) break;
    size_t stored = bytes;
    if (packet[0] >= 128) {
      if (end - pos < 5) break;
      uint32_t pixel = RunPixel<kConversion>(format, packet + 1);
      if (kOutBytes == 1)
        memset(out + at, pixel & 0xFF, pixels);
      else if (kOutBytes == 3)
        stored = FillRun3(out + at, pixel, pixels, rangeBytes - at);
      else
        stored = FillRun4(out + at, pixel, pixels, rangeBytes - at);
      pos += 1 + kStoredBytes;
    } else {
      if (end - pos < 1 + pixels * kStoredBytes) break;
      if (kConversion == Conversion::kColourMap) {
        ExpandPixels(format, packet + 1, pixels, out + at);
      } else {
        memcpy(out + at, packet + 1, pixels * kStoredBytes);
        if (kConversion == Conversion::kSwapRedBlue)
          SwapRedBlue(out + at, pixels, kOutBytes);
      }
      pos += 1 + pixels * kStoredBytes;
    }
    if (at + stored > reached) reached = at + stored;
    at += bytes;
    done += pixels;
  }
  in->pos = pos;
  *dirty = reached;
  return done;
}

typedef size_t (*PacketDecoder)(ByteReader* in, const PixelFormat& format, unsigned char* out,
                                size_t done, size_t count, size_t* dirty);

// The buffered decoder for a pixel format, or null for 15/16-bit pixels,
// which are left to the general path, and on big-endian hosts.
PacketDecoder BufferedPacketDecoder(const PixelFormat& format) {
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  switch (format.conversion) {
    case Conversion::kKeep:
      return DecodeBufferedPackets<Conversion::kKeep, 1, 1>;
    case Conversion::kSwapRedBlue:
      return format.outBytes == 3 ? DecodeBufferedPackets<Conversion::kSwapRedBlue, 3, 3>
                                  : DecodeBufferedPackets<Conversion::kSwapRedBlue, 4, 4>;
    case Conversion::kColourMap:
      return format.outBytes == 3 ? DecodeBufferedPackets<Conversion::kColourMap, 1, 3>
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
  size_t outBytes = format.outBytes;
  size_t done = 0;
  PacketDecoder buffered = BufferedPacketDecoder(format);
  // Bytes from `out` on that may hold stores past the pixels decoded.
  size_t dirty = 0;
  while (done < count) {
    if (buffered && source->packetLeft == 0) {
      done = buffered(source->in, format, out, done, count, &dirty);
      if (done == count) break;
    }
    if (source->packetLeft == 0 && !StartPacket(source, format)) break;
    size_t take = source->packetLeft < count - done ? source->packetLeft : count - done;
    unsigned char* at = out + done * outBytes;
    size_t got = take;
    if (source->packetIsRun)
      FillRun(at, source->runPixel, take, outBytes);
    else
      got = ReadPixels(source->in, format, at, take);
    done += got;
    source->packetLeft -= got;
    if (got < take) break;
  }
  if (dirty > done * outBytes) memset(out + done * outBytes, 0, dirty - done * outBytes);
  return done;
}

// File row r goes to buffer row r, or to rows - 1 - r when the file starts
// at the top. Stops where the file ends, leaving the rest zero.
void DecodeRows(PixelSource* source, const PixelFormat& format, unsigned char* out, uint32_t width,
                uint32_t rows, bool topFirst) {
  uint64_t rowBytes = static_cast<uint64_t>(width) * format.outBytes;
  if (rowBytes == 0) return;
  bool inPlace = format.storedBytes == format.outBytes;
  uint64_t rowsPerBlock =
      topFirst || !inPlace || rowBytes >= kSwapBlockBytes ? 1 : kSwapBlockBytes / rowBytes;
  for (uint32_t r = 0; r < rows;) {
    uint32_t blockRows = static_cast<uint32_t>(rows - r < rowsPerBlock ? rows - r : rowsPerBlock);
    uint32_t row = topFirst ? rows - 1 - r : r;
    size_t count = static_cast<size_t>(blockRows) * width;
    if (DecodePixels(source, format, out + row * rowBytes, count) < count) return;
    r += blockRows;
  }
}

}  // namespace

int DecodeTGA(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
              int* components) {
  ByteReader in(file);
  unsigned char header[kHeaderBytes];
  if (ReadBytes(&in, header, kHeaderBytes) < kHeaderBytes) return 0;
  if (IsBigEndianHost()) {
    const int kFields16[] = {3, 5, 8, 10, 12, 14};
    for (int field : kFields16) SwapBytes16(header + field);
  }
  uint16_t columns = HostField16(header + 12);
  uint16_t rows = HostField16(header + 14);
  *width = columns;
  *height = rows;
  SkipBytes(&in, header[0]);

  int type = header[2];
  if (const char* refusal = RefusalMessage(type)) {
    printf(refusal, name);
    return 0;
  }
  bool colourMapped = type == 1 || type == 9;
  PixelFormat format;
  if (!ChooseFormat(colourMapped, header[16], header[7], &format)) {
    printf(kNotValid, name);
    return 0;
  }
  unsigned char* out = AllocatePicture(columns, rows, format.outBytes);
  if (!out) return 0;

  uint16_t mapLength = HostField16(header + 5);
  int entryBytes = (header[7] + 7) / 8;
  if (colourMapped)
    ReadColourMap(&in, mapLength, entryBytes, &format);
  else if (header[1] == kColourMapPresent)
    SkipBytes(&in, static_cast<uint64_t>(mapLength) * entryBytes);
  PixelSource source = {&in, static_cast<size_t>(format.storedBytes), type >= 9, 0, false, {0}};
  DecodeRows(&source, format, out, columns, rows, (header[17] & kTopLeftOrigin) != 0);
  *components = format.outBytes;
  *pixels = out;
  return 1;
}

int ReadTGA(const char* path, unsigned char** pixels, int* width, int* height, int* components) {
  return ReadImageFile(DecodeTGA, path, pixels, width, height, components);
}
