#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "ImageReader.h"
#include "PictureBuffer.h"
#include "PixelOps.h"

namespace {

const size_t kHeaderBytes = 18;
const unsigned char kColourMapPresent = 1;
const unsigned char kTopLeftOrigin = 0x20;
// Whole rows of in-place pixels are read this many bytes at a time, so that
// the red-blue exchange finds them still in the cache.
const uint64_t kBlockBytes = 256 * 1024;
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
// call to the next.
struct PixelSource {
  ByteReader* in;
  size_t pixelBytes;
  bool runLength;
  size_t packetLeft;
  bool packetIsRun;
  unsigned char runValue[4];
};

// Reads up to `count` raw pixels; returns how many the file held whole. A
// pixel it cut short is left zero.
size_t ReadRawPixels(ByteReader* in, unsigned char* dst, size_t count, size_t pixelBytes) {
  size_t got = ReadBytes(in, dst, count * pixelBytes);
  size_t whole = got / pixelBytes;
  if (got > whole * pixelBytes) memset(dst + whole * pixelBytes, 0, got - whole * pixelBytes);
  return whole;
}

bool StartPacket(PixelSource* source) {
  unsigned char header = NextByte(source->in);
  if (source->in->atEnd) return false;
  source->packetIsRun = header >= 128;
  source->packetLeft = (header & 127) + 1;
  if (source->packetIsRun &&
      ReadBytes(source->in, source->runValue, source->pixelBytes) < source->pixelBytes) {
    source->packetLeft = 0;
    return false;
  }
  return true;
}

// Copies of a fixed size compile to plain stores: runs are short and many.
template <size_t kPixelBytes>
void FillCopies(unsigned char* dst, const unsigned char* value, size_t count) {
  for (size_t i = 0; i < count; ++i, dst += kPixelBytes) memcpy(dst, value, kPixelBytes);
}

void FillRun(unsigned char* dst, const unsigned char* value, size_t count, size_t pixelBytes) {
  switch (pixelBytes) {
    case 1:
      memset(dst, value[0], count);
      break;
    case 2:
      FillCopies<2>(dst, value, count);
      break;
    case 3:
      FillCopies<3>(dst, value, count);
      break;
    default:
      FillCopies<4>(dst, value, count);
  }
}

// Fills `dst` with up to `count` stored pixels; returns how many, fewer only
// where the file ends. Whatever is left of the last packet when the picture
// is full is never read.
size_t ReadStoredPixels(PixelSource* source, unsigned char* dst, size_t count) {
  size_t pixelBytes = source->pixelBytes;
  if (!source->runLength) return ReadRawPixels(source->in, dst, count, pixelBytes);
  size_t done = 0;
  while (done < count) {
    if (source->packetLeft == 0 && !StartPacket(source)) break;
    size_t take = source->packetLeft < count - done ? source->packetLeft : count - done;
    unsigned char* at = dst + done * pixelBytes;
    size_t got = take;
    if (source->packetIsRun)
      FillRun(at, source->runValue, take, pixelBytes);
    else
      got = ReadRawPixels(source->in, at, take, pixelBytes);
    done += got;
    source->packetLeft -= got;
    if (got < take) break;
  }
  return done;
}

void ExpandPixels(const PixelFormat& format, const unsigned char* stored, size_t count,
                  unsigned char* out) {
  if (format.conversion == Conversion::kExpand16) {
    for (size_t i = 0; i < count; ++i) Expand16(stored + 2 * i, out + 3 * i);
  } else if (format.outBytes == 4) {
    for (size_t i = 0; i < count; ++i) memcpy(out + 4 * i, format.palette[stored[i]], 4);
  } else {
    for (size_t i = 0; i < count; ++i, out += 3) {
      const unsigned char* colour = format.palette[stored[i]];
      out[0] = colour[0];
      out[1] = colour[1];
      out[2] = colour[2];
    }
  }
}

// Decodes `count` pixels into `out`; returns how many the file held.
size_t DecodePixels(PixelSource* source, const PixelFormat& format, unsigned char* out,
                    size_t count) {
  if (format.conversion == Conversion::kKeep || format.conversion == Conversion::kSwapRedBlue) {
    size_t got = ReadStoredPixels(source, out, count);
    if (format.conversion == Conversion::kSwapRedBlue)
      SwapRedBlue(out, static_cast<int>(got), format.outBytes);
    return got;
  }
  unsigned char scratch[kScratchPixels * 2];
  size_t done = 0;
  while (done < count) {
    size_t piece = count - done < kScratchPixels ? count - done : kScratchPixels;
    size_t got = ReadStoredPixels(source, scratch, piece);
    ExpandPixels(format, scratch, got, out + done * format.outBytes);
    done += got;
    if (got < piece) break;
  }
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
      topFirst || !inPlace || rowBytes >= kBlockBytes ? 1 : kBlockBytes / rowBytes;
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
  ByteReader in;
  InitByteReader(&in, file);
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
