#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ByteReader.h"
#include <quorvane/ImageReader.h>
#include "LittleEndian.h"
#include "PictureBuffer.h"
#include "PixelOps.h"

namespace {

const size_t kHeaderBytes = 128;
const unsigned char kManufacturer = 10;
const unsigned char kVersion = 5;
// The palette block: a marker byte, then 256 entries of red, green, blue.
const size_t kPaletteBlockBytes = 769;
const unsigned char kPaletteMarker = 12;

// The header's fields that the reader uses. Every file is taken as run-length
// encoded with 8 bits a plane, whatever its encoding and bits fields say.
struct PcxHeader {
  uint8_t manufacturer;
  uint8_t version;
  uint16_t xMin;
  uint16_t yMin;
  uint16_t xMax;
  uint16_t yMax;
  uint8_t planes;
  int16_t bytesPerLine;
};

bool ReadHeader(ByteReader* in, PcxHeader* header) {
  unsigned char bytes[kHeaderBytes];
  if (ReadBytes(in, bytes, kHeaderBytes) < kHeaderBytes) return false;
  *header = {.manufacturer = bytes[0],
             .version = bytes[1],
             .xMin = LoadLe16(bytes + 4),
             .yMin = LoadLe16(bytes + 6),
             .xMax = LoadLe16(bytes + 8),
             .yMax = LoadLe16(bytes + 10),
             .planes = bytes[65],
             .bytesPerLine = static_cast<int16_t>(LoadLe16(bytes + 66))};
  return true;
}

// How the scan lines lie in the file: `planes` planes of bytesPerLine
// bytes each, the first `width` of them the picture's, the rest padding.
struct ScanLines {
  uint32_t width;
  uint32_t height;
  uint32_t planes;
  uint32_t bytesPerLine;
};

// Room past the end of the line buffer: literals are copied eight at a
// time and short runs stored as sixteen copies, whatever their length.
const uint32_t kLineSlack = 16;

// Byte i of the result has its top bit set when byte i of `bytes` is a run
// code (both top bits set).
inline uint64_t RunCodes(uint64_t bytes) { return bytes & (bytes << 1) & 0x8080808080808080ull; }

// Writes `count` copies of `value` at `line`, which has kLineSlack bytes to
// spare after it.
inline void PutRun(unsigned char* line, uint32_t count, unsigned char value) {
  memset(line, value, kLineSlack);
  if (count > kLineSlack) memset(line + kLineSlack, value, count - kLineSlack);
}

// What is left of a run that ran past the bytes being decoded: it carries
// on into the next ones, up to the end of the scan line.
struct Run {
  uint32_t left;
  unsigned char value;
};

// The part of a run of `count` that fits in `room`; the rest is kept.
inline uint32_t FitRun(Run* run, uint32_t count, unsigned char value, uint32_t room) {
  if (count <= room) return count;
  *run = {.left = count - room, .value = value};
  return room;
}

// Decodes the next `length` bytes of a scan line, after what is left of
// `run`, and returns how many of them the file held before it ended. They
// are stored at `dst`, which has kLineSlack bytes to spare after them, or
// with kStore false passed over. Bytes past the returned count may have
// been written.
template <bool kStore>
uint32_t DecodeLineBytes(ByteReader* in, Run* run, unsigned char* dst, uint32_t length) {
  uint32_t at = std::min(run->left, length);
  if (kStore) memset(dst, run->value, at);
  run->left -= at;
  while (at < length) {
    // Eight bytes at a time while the buffer holds them: the literals before
    // the first run code in one copy, then that run. Locals, which the byte
    // stores to `dst` cannot alias, keep the position in registers.
    const unsigned char* next = in->buffer + in->pos;
    const unsigned char* end = in->buffer + in->end;
    while (at < length && end - next > 8) {
      uint64_t codes = RunCodes(LoadLe64(next));
      uint32_t toCode = codes ? std::countr_zero(codes) / 8 : 8;
      uint32_t literals = std::min(toCode, length - at);
      if (kStore) memcpy(dst + at, next, 8);
      at += literals;
      next += literals;
      if (toCode == 8 || at == length) continue;
      uint32_t count = FitRun(run, next[0] & 0x3F, next[1], length - at);
      if (kStore) PutRun(dst + at, count, next[1]);
      at += count;
      next += 2;
    }
    in->pos = next - in->buffer;
    if (at == length) break;
    // A packet near the end of the buffer, or the end of the file.
    unsigned char code = NextByte(in);
    if (in->atEnd) break;
    uint32_t count = 1;
    if (code >= 0xC0) {
      count = code & 0x3F;
      code = NextByte(in);
      if (in->atEnd) break;
    }
    count = FitRun(run, count, code, length - at);
    if (kStore) memset(dst + at, code, count);
    at += count;
  }
  return at;
}

// Decodes one scan line into `line`: of each plane the `width` bytes that
// the picture holds, one plane after another, the padding after them
// passed over. Returns how many of those bytes the file held before it
// ended; bytes past them may have been written. A run is cut at the end of
// the scan line.
uint32_t DecodeScanLine(ByteReader* in, const ScanLines& lines, unsigned char* line) {
  Run run = {.left = 0, .value = 0};
  uint32_t padding = lines.bytesPerLine - lines.width;
  for (uint32_t p = 0; p < lines.planes; ++p) {
    uint32_t held = DecodeLineBytes<true>(in, &run, line + p * lines.width, lines.width);
    if (held < lines.width) return p * lines.width + held;
    if (DecodeLineBytes<false>(in, &run, nullptr, padding) < padding) return (p + 1) * lines.width;
  }
  return lines.planes * lines.width;
}

// Byte x of plane p becomes byte p of pixel x. `planes` is a compile-time
// constant for the common counts so that the compiler can unroll or
// vectorise the loop.
template <typename PlaneCount>
void InterleavePlanes(const unsigned char* line, uint32_t width, PlaneCount planes,
                      unsigned char* row) {
  for (uint32_t x = 0; x < width; ++x)
    for (uint32_t p = 0; p < planes; ++p) row[x * planes + p] = line[p * width + x];
}

void StoreRow(const unsigned char* line, uint32_t width, uint32_t planes, unsigned char* row) {
  switch (planes) {
    case 1:
      memcpy(row, line, width);
      break;
    case 3:
      InterleavePlanes(line, width, std::integral_constant<uint32_t, 3>(), row);
      break;
    case 4:
      InterleavePlanes(line, width, std::integral_constant<uint32_t, 4>(), row);
      break;
    default:
      InterleavePlanes(line, width, planes, row);
  }
}

// Decodes the scan lines, the first being the top row, into the picture
// bottom row first, through `colours` when given. Stops where the file
// ends and zeroes what it did not provide. Returns false only when the
// line buffer, a row of the picture's planes, cannot be allocated, before
// anything is read.
bool DecodeRows(ByteReader* in, const ScanLines& lines, const unsigned char (*colours)[4],
                const PictureBuffer& picture) {
  // An empty picture holds nothing to read, however many rows or columns
  // it claims.
  if (lines.width == 0 || lines.height == 0) return true;
  uint32_t lineBytes = lines.planes * lines.width;
  size_t rowBytes = static_cast<size_t>(lines.width) * (colours ? 3 : lines.planes);
  unsigned char* line = static_cast<unsigned char*>(malloc(lineBytes + kLineSlack));
  if (!line) return false;
  size_t written = 0;
  for (uint32_t s = 0; s < lines.height; ++s) {
    unsigned char* row = picture.pixels + (lines.height - 1 - s) * rowBytes;
    uint32_t held = DecodeScanLine(in, lines, line);
    if (colours) {
      ExpandToRgb(line, held, colours, row);
    } else {
      memset(line + held, 0, lineBytes - held);
      StoreRow(line, lines.width, lines.planes, row);
    }
    written = s * rowBytes + (colours ? 3 * held : rowBytes);
    if (in->atEnd) break;
  }
  free(line);
  ClearUnwritten(picture, rowBytes, true, written);
  return true;
}

// Sets `colours` from the palette block at the end of the input and
// `expand` when there is one and it is not the grey ramp. Returns false
// when the byte reader cannot take it (see ReadTail).
bool ReadPalette(ByteReader* in, unsigned char (*colours)[4], bool* expand) {
  unsigned char block[kPaletteBlockBytes];
  bool found = false;
  if (!ReadTail(in, block, sizeof block, &found)) return false;
  *expand = found && block[0] == kPaletteMarker && !IsGreyRamp(block + 1, 3);
  if (*expand)
    for (int i = 0; i < 256; ++i) memcpy(colours[i], block + 1 + 3 * i, 3);
  return true;
}

int Decode(ByteReader* in, const char* name, unsigned char** pixels, int* width, int* height,
           int* components) {
  PcxHeader header;
  if (!ReadHeader(in, &header)) return 0;
  if (header.manufacturer != kManufacturer) {
    printf("[ERROR] %s is not a pcx file!!\n", name);
    return 0;
  }
  if (header.version != kVersion) {
    printf("[ERROR] Only version 5 of the pcx file format is supported....\n");
    return 0;
  }
  int64_t columns = static_cast<int64_t>(header.xMax) - header.xMin + 1;
  int64_t rows = static_cast<int64_t>(header.yMax) - header.yMin + 1;
  // A scan line narrower than the picture would have its pixels read from
  // beyond it; no planes would make a picture of no bytes.
  if (columns < 0 || rows < 0 || header.bytesPerLine < columns || header.planes == 0) return 0;

  // The palette is read first so that the size of the picture is known
  // before any decoding.
  unsigned char colours[256][4] = {};
  bool expand = false;
  if (header.planes == 1 && !ReadPalette(in, colours, &expand)) return 0;
  size_t pixelBytes = expand ? 3 : header.planes;
  // Two bytes give a run of 63, each byte an index to three where the
  // palette is expanded.
  PictureBuffer picture;
  if (!AllocatePicture(columns, rows, pixelBytes, BytesLeft(*in), expand ? 95 : 32, &picture))
    return 0;
  ScanLines lines = {.width = static_cast<uint32_t>(columns),
                     .height = static_cast<uint32_t>(rows),
                     .planes = header.planes,
                     .bytesPerLine = static_cast<uint32_t>(header.bytesPerLine)};
  if (!DecodeRows(in, lines, expand ? colours : nullptr, picture)) {
    free(picture.pixels);
    return 0;
  }
  *width = static_cast<int>(columns);
  *height = static_cast<int>(rows);
  *components = static_cast<int>(pixelBytes);
  *pixels = picture.pixels;
  return 1;
}

}  // namespace

int DecodePCX(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
              int* components) {
  ByteReader in(file);
  return Decode(&in, name, pixels, width, height, components);
}

int ReadPCXFromMemory(const unsigned char* data, size_t size, const char* name,
                      unsigned char** pixels, int* width, int* height, int* components) {
  ByteReader in(data, size);
  return Decode(&in, name, pixels, width, height, components);
}

int ReadPCX(const char* path, unsigned char** pixels, int* width, int* height, int* components) {
  return ReadImageFile(DecodePCX, path, pixels, width, height, components);
}
