#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

#include <quorvane/ImageReader.h>

#include "ByteReader.h"
#include "LittleEndian.h"
#include "PictureBuffer.h"
#include "PixelOps.h"
#include "ReadPCX.h"

namespace quorvane {
namespace detail {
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

// Room past the end of the line buffer: the window decoder stores
// literals sixteen at a time and runs in up to four stores of sixteen,
// whatever their length.
const uint32_t kLineSlack = 64;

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

// SSE2 is every x86-64 host's; elsewhere, and with `fast` false, the
// packets are decoded and the planes interleaved a byte at a time.
#ifdef __SSE2__
#define QUORVANE_PCX_WINDOWS 1

inline __m128i Load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store16(unsigned char* p, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
}

// What a window may read from its first byte on: its literals are loaded
// again from any of its sixteen bytes and from just past a code and value
// in its last two.
const ptrdiff_t kWindowReach = 33;

// Stores `count` (at most 63) copies of `value`, sixteen at a time.
inline void PutRun(unsigned char* dst, uint32_t count, unsigned char value) {
  __m128i copies = _mm_set1_epi8(static_cast<char>(value));
  Store16(dst, copies);
  if (count > 16) {
    Store16(dst + 16, copies);
    Store16(dst + 32, copies);
    Store16(dst + 48, copies);
  }
}

// SSSE3's byte shuffle is not every x86-64 host's: GCC and Clang let it be
// used where the processor says it has it.
#ifdef __GNUC__
#define QUORVANE_PCX_SHUFFLE 1

const bool kHasShuffle = __builtin_cpu_supports("ssse3");

// For each set of bytes kept of eight, a shuffle that packs them at the
// start, and how many they are.
struct PackTable {
  uint64_t shuffles[256];
  uint8_t counts[256];
};

consteval PackTable MakePackTable() {
  PackTable table = {};
  for (unsigned kept = 0; kept < 256; ++kept) {
    unsigned count = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (kept >> i & 1) table.shuffles[kept] |= uint64_t{i} << (8 * count++);
    table.counts[kept] = static_cast<uint8_t>(count);
  }
  return table;
}

constexpr PackTable kPackTable = MakePackTable();

// Noise's packets are nearly all literals and runs of one: 64 bytes of
// them decode to their bytes less their codes, packed together by a
// shuffle of each eight. The codes are found without a loop: in a row of
// bytes that could be codes the first is one, the next its value, and so
// on, so a row that starts at an even place has its codes at even places.
// Decodes such blocks from `*next` while the buffer holds one and the line
// room for one, and returns where it stopped, at the first other block.
const ptrdiff_t kPackBytes = 64;

__attribute__((target("ssse3"))) uint32_t PackBlocks(const unsigned char** next,
                                                     const unsigned char* end, unsigned char* dst,
                                                     uint32_t at, uint32_t length) {
  const unsigned char* block = *next;
  const __m128i runOfOne = _mm_set1_epi8(static_cast<char>(0xC1));
  const uint64_t even = 0x5555555555555555ull;
  while (end - block >= kPackBytes && length - at >= static_cast<uint32_t>(kPackBytes)) {
    __m128i bytes[4];
    uint64_t candidates = 0, ones = 0;
    for (int i = 0; i < 4; ++i) {
      bytes[i] = Load16(block + 16 * i);
      __m128i codeBits = _mm_and_si128(bytes[i], _mm_add_epi8(bytes[i], bytes[i]));
      candidates |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(codeBits))} << (16 * i);
      ones |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[i], runOfOne)))}
              << (16 * i);
    }
    uint64_t rowStarts = candidates & ~(candidates << 1);
    uint64_t evenRows = candidates & ~(candidates + (rowStarts & even));
    uint64_t codes = (evenRows & even) | (candidates & ~evenRows & ~even);
    if (codes & ~ones) break;
    // A code in the last byte is left, with its value, to the next block.
    for (int i = 0; i < 4; ++i) {
      uint32_t kept = ~static_cast<uint32_t>(codes >> (16 * i)) & 0xFFFF;
      __m128i lowShuffle =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable.shuffles[kept & 0xFF]));
      __m128i highShuffle = _mm_add_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable.shuffles[kept >> 8])),
          _mm_set1_epi8(8));
      uint32_t lowCount = kPackTable.counts[kept & 0xFF];
      Store16(dst + at, _mm_shuffle_epi8(bytes[i], lowShuffle));
      Store16(dst + at + lowCount, _mm_shuffle_epi8(bytes[i], highShuffle));
      at += lowCount + kPackTable.counts[kept >> 8];
    }
    block += kPackBytes - (codes >> 63);
  }
  *next = block;
  return at;
}
#endif

// Decodes scan-line bytes from `at` up to `length` into `dst`, sixteen
// input bytes at a time while the buffer holds kWindowReach of them, and
// returns where it stopped. One compare finds the window's run codes; a
// code's value byte is dropped from them, whatever its top bits, and a
// run is cut where the line ends.
uint32_t DecodeWindows(ByteReader* in, Run* run, unsigned char* dst, uint32_t at, uint32_t length) {
  const unsigned char* next = in->buffer + in->pos;
  const unsigned char* end = in->buffer + in->end;
  while (at < length && end - next >= kWindowReach) {
#ifdef QUORVANE_PCX_SHUFFLE
    if (kHasShuffle) {
      at = PackBlocks(&next, end, dst, at, length);
      if (at == length || end - next < kWindowReach) break;
    }
#endif
    __m128i window = Load16(next);
    uint32_t codes = _mm_movemask_epi8(_mm_and_si128(window, _mm_add_epi8(window, window)));
    // Where the window's next packet starts; 16 or 17 once it is done.
    uint32_t pos = 0;
    while (codes) {
      uint32_t code = std::countr_zero(codes);
      uint32_t literals = std::min(code - pos, length - at);
      Store16(dst + at, Load16(next + pos));
      at += literals;
      pos += literals;
      if (at == length) break;
      uint32_t count = FitRun(run, next[code] & 0x3F, next[code + 1], length - at);
      PutRun(dst + at, count, next[code + 1]);
      at += count;
      pos = code + 2;
      if (at == length) break;
      codes &= ~(3u << code);
    }
    uint32_t literals = pos < 16 ? std::min(16 - pos, length - at) : 0;
    Store16(dst + at, Load16(next + pos));
    at += literals;
    next += pos + literals;
  }
  in->pos = next - in->buffer;
  return at;
}
#endif

// Decodes the next `length` bytes of a scan line, after what is left of
// `run`, and returns how many of them the file held before it ended. They
// are stored at `dst`, which has kLineSlack bytes to spare after them, or
// with kStore false passed over. Bytes past the returned count may have
// been written.
template <bool kStore>
uint32_t DecodeLineBytes(ByteReader* in, Run* run, unsigned char* dst, uint32_t length,
                         [[maybe_unused]] bool fast) {
  uint32_t at = std::min(run->left, length);
  if (kStore) memset(dst, run->value, at);
  run->left -= at;
  while (at < length) {
#ifdef QUORVANE_PCX_WINDOWS
    if (kStore && fast) {
      at = DecodeWindows(in, run, dst, at, length);
      if (at == length) break;
    }
#endif
    // A packet a byte at a time: near the end of the buffer or the file,
    // and always in the plain decoder.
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
uint32_t DecodeScanLine(ByteReader* in, const ScanLines& lines, bool fast, unsigned char* line) {
  Run run = {.left = 0, .value = 0};
  uint32_t padding = lines.bytesPerLine - lines.width;
  for (uint32_t p = 0; p < lines.planes; ++p) {
    uint32_t held = DecodeLineBytes<true>(in, &run, line + p * lines.width, lines.width, fast);
    if (held < lines.width) return p * lines.width + held;
    if (DecodeLineBytes<false>(in, &run, nullptr, padding, fast) < padding)
      return (p + 1) * lines.width;
  }
  return lines.planes * lines.width;
}

// Byte x of plane p becomes byte p of pixel x, for the pixels from `first`
// on. `planes` is a compile-time constant for the common counts so that
// the compiler can unroll the loop.
template <typename PlaneCount>
void InterleavePlanes(const unsigned char* line, uint32_t first, uint32_t width, PlaneCount planes,
                      unsigned char* row) {
  for (uint32_t x = first; x < width; ++x)
    for (uint32_t p = 0; p < planes; ++p) row[x * planes + p] = line[p * width + x];
}

#ifdef QUORVANE_PCX_WINDOWS
// Four pixels of three bytes and a zero, one to a 32-bit lane, as twelve
// bytes with four zeros after them.
inline __m128i SqueezeRgb(__m128i pixels) {
  __m128i pairs =
      _mm_or_si128(_mm_and_si128(pixels, _mm_set1_epi64x(0xFFFFFF)),
                   _mm_and_si128(_mm_srli_epi64(pixels, 8), _mm_set1_epi64x(0xFFFFFF000000)));
  return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
}

// Sixteen pixels of three or four planes at a time: their bytes unpacked
// into four-byte pixels, from which three planes' zero fourth bytes are
// squeezed out. Nothing past the row is stored.
template <uint32_t kPlanes>
void InterleaveBlocks(const unsigned char* line, uint32_t width, unsigned char* row) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const unsigned char* at = line + x;
    __m128i red = Load16(at), green = Load16(at + width), blue = Load16(at + 2 * width);
    __m128i fourth = kPlanes == 4 ? Load16(at + 3 * width) : _mm_setzero_si128();
    __m128i redGreen[2] = {_mm_unpacklo_epi8(red, green), _mm_unpackhi_epi8(red, green)};
    __m128i blueFourth[2] = {_mm_unpacklo_epi8(blue, fourth), _mm_unpackhi_epi8(blue, fourth)};
    __m128i pixels[4];
    for (int i = 0; i < 4; ++i)
      pixels[i] = i % 2 ? _mm_unpackhi_epi16(redGreen[i / 2], blueFourth[i / 2])
                        : _mm_unpacklo_epi16(redGreen[i / 2], blueFourth[i / 2]);
    unsigned char* out = row + kPlanes * x;
    if constexpr (kPlanes == 4) {
      for (int i = 0; i < 4; ++i) Store16(out + 16 * i, pixels[i]);
    } else {
      __m128i rgb[4];
      for (int i = 0; i < 4; ++i) rgb[i] = SqueezeRgb(pixels[i]);
      Store16(out, _mm_or_si128(rgb[0], _mm_slli_si128(rgb[1], 12)));
      Store16(out + 16, _mm_or_si128(_mm_srli_si128(rgb[1], 4), _mm_slli_si128(rgb[2], 8)));
      Store16(out + 32, _mm_or_si128(_mm_srli_si128(rgb[2], 8), _mm_slli_si128(rgb[3], 4)));
    }
  }
  InterleavePlanes(line, x, width, std::integral_constant<uint32_t, kPlanes>(), row);
}
#endif

void StoreRow(const unsigned char* line, uint32_t width, uint32_t planes,
              [[maybe_unused]] bool fast, unsigned char* row) {
#ifdef QUORVANE_PCX_WINDOWS
  if (fast && planes == 3) return InterleaveBlocks<3>(line, width, row);
  if (fast && planes == 4) return InterleaveBlocks<4>(line, width, row);
#endif
  switch (planes) {
    case 1:
      memcpy(row, line, width);
      break;
    case 3:
      InterleavePlanes(line, 0, width, std::integral_constant<uint32_t, 3>(), row);
      break;
    case 4:
      InterleavePlanes(line, 0, width, std::integral_constant<uint32_t, 4>(), row);
      break;
    default:
      InterleavePlanes(line, 0, width, planes, row);
  }
}

// Stores the `held` bytes of a scan line that the file ended in, into a
// row that came zeroed: the planes and pixels it never reached stay zero,
// and a hostile header's line of many planes is not stored for nothing.
void StoreHeldBytes(const unsigned char* line, uint32_t held, const ScanLines& lines,
                    unsigned char* row) {
  for (uint32_t p = 0, at = 0; at < held; ++p, at += lines.width)
    for (uint32_t x = 0; x < lines.width && at + x < held; ++x)
      row[x * lines.planes + p] = line[at + x];
}

// Decodes the scan lines, the first being the top row, into the picture
// bottom row first, through `colours` when given. Stops where the file
// ends and zeroes what it did not provide. Returns false only when the
// line buffer, a row of the picture's planes, cannot be allocated, before
// anything is read.
bool DecodeRows(ByteReader* in, const ScanLines& lines, const unsigned char (*colours)[4],
                bool fast, const PictureBuffer& picture) {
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
    uint32_t held = DecodeScanLine(in, lines, fast, line);
    if (colours) {
      ExpandToRgb(line, held, colours, row);
    } else if (held < lineBytes && picture.zeroed) {
      StoreHeldBytes(line, held, lines, row);
    } else {
      memset(line + held, 0, lineBytes - held);
      StoreRow(line, lines.width, lines.planes, fast, row);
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

int Decode(ByteReader* in, const char* name, bool fast, unsigned char** pixels, int* width,
           int* height, int* components) {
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
  if (!DecodeRows(in, lines, expand ? colours : nullptr, fast, picture)) {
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

int DecodePCXPlain(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
                   int* components) {
  ByteReader in(file);
  return Decode(&in, name, false, pixels, width, height, components);
}

int ReadPCXPlainFromMemory(const unsigned char* data, size_t size, const char* name,
                           unsigned char** pixels, int* width, int* height, int* components) {
  ByteReader in(data, size);
  return Decode(&in, name, false, pixels, width, height, components);
}

}  // namespace detail

int DecodePCX(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
              int* components) {
  detail::ByteReader in(file);
  return detail::Decode(&in, name, true, pixels, width, height, components);
}

int ReadPCXFromMemory(const unsigned char* data, size_t size, const char* name,
                      unsigned char** pixels, int* width, int* height, int* components) {
  detail::ByteReader in(data, size);
  return detail::Decode(&in, name, true, pixels, width, height, components);
}

int ReadPCX(const char* path, unsigned char** pixels, int* width, int* height, int* components) {
  return ReadImageFile(DecodePCX, path, pixels, width, height, components);
}

}  // namespace quorvane
