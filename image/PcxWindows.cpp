#include "PcxWindows.h"

// SSE2 is every x86-64 host's; elsewhere the scan lines are decoded and
// their planes interleaved a byte at a time.
#ifdef __SSE2__
#include <emmintrin.h>
#ifdef __GNUC__
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <type_traits>

#include "ByteReader.h"
#endif

namespace quorvane::detail {

#ifdef __SSE2__
namespace {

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
// run is cut where the line ends. With kPack, blocks of literals and runs
// of one go through PackBlocks first.
template <bool kPack>
uint32_t DecodeWindows(ByteReader* in, PcxRun* run, unsigned char* dst, uint32_t at,
                       uint32_t length) {
  const unsigned char* next = in->buffer + in->pos;
  const unsigned char* end = in->buffer + in->end;
  while (at < length && end - next >= kWindowReach) {
#ifdef QUORVANE_PCX_SHUFFLE
    if constexpr (kPack) {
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

}  // namespace

PcxWindowDecoder HostWindowDecoder() {
#ifdef QUORVANE_PCX_SHUFFLE
  return __builtin_cpu_supports("ssse3") ? DecodeWindows<true> : DecodeWindows<false>;
#else
  return DecodeWindows<false>;
#endif
}

PcxPlaneInterleaver HostPlaneInterleaver(uint32_t planes) {
  if (planes == 3) return InterleaveBlocks<3>;
  if (planes == 4) return InterleaveBlocks<4>;
  return nullptr;
}

#else

PcxWindowDecoder HostWindowDecoder() { return nullptr; }

PcxPlaneInterleaver HostPlaneInterleaver(uint32_t) { return nullptr; }

#endif

}  // namespace quorvane::detail
