#include "PaletteAvx512.h"

// AVX-512 with VBMI's byte permutes is not every x86-64 host's: GCC and
// Clang let it be used where the processor says it has it.
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <cstdint>

namespace quorvane::detail {
namespace {

#define QUORVANE_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// For each of the three blocks of 64 bytes of 64 RGB pixels, byte j's
// pixel j / 3 from the red (0 to 63) or the green plane (64 to 127) of a
// two-plane permute; a blue byte's pixel is the same index, whose 64 a
// one-plane permute ignores.
consteval std::array<std::array<uint8_t, 64>, 3> MakeInterleave() {
  std::array<std::array<uint8_t, 64>, 3> interleave = {};
  for (unsigned block = 0; block < 3; ++block)
    for (unsigned j = 0; j < 64; ++j) {
      unsigned at = 64 * block + j;
      interleave[block][j] = static_cast<uint8_t>(at / 3 + (at % 3 == 1 ? 64 : 0));
    }
  return interleave;
}

alignas(64) constexpr std::array<std::array<uint8_t, 64>, 3> kInterleave = MakeInterleave();

// The blue bytes of each block.
consteval std::array<uint64_t, 3> MakeBlueBytes() {
  std::array<uint64_t, 3> blue = {};
  for (unsigned block = 0; block < 3; ++block)
    for (unsigned j = 0; j < 64; ++j)
      if ((64 * block + j) % 3 == 2) blue[block] |= uint64_t{1} << j;
  return blue;
}

constexpr std::array<uint64_t, 3> kBlueBytes = MakeBlueBytes();

// Byte i takes byte 4 i + channel of the 128 bytes of two registers, for
// the first 32; the rest are not used.
consteval std::array<std::array<uint8_t, 64>, 3> MakeChannelPicks() {
  std::array<std::array<uint8_t, 64>, 3> picks = {};
  for (unsigned channel = 0; channel < 3; ++channel)
    for (unsigned i = 0; i < 64; ++i)
      picks[channel][i] = static_cast<uint8_t>((4 * i + channel) % 128);
  return picks;
}

alignas(64) constexpr std::array<std::array<uint8_t, 64>, 3> kChannelPicks = MakeChannelPicks();

QUORVANE_AVX512_VBMI inline __m512i Load64(const void* p) { return _mm512_loadu_si512(p); }

// The palette as three planes of 256 bytes, one per channel, each in four
// registers of 64 entries.
struct ChannelTables {
  __m512i quarter[3][4];
};

QUORVANE_AVX512_VBMI ChannelTables SplitChannels(const Palette& palette) {
  ChannelTables tables;
  const unsigned char* entries = palette.colours[0];
  for (int quarter = 0; quarter < 4; ++quarter) {
    const unsigned char* at = entries + 256 * quarter;
    __m512i a = Load64(at), b = Load64(at + 64), c = Load64(at + 128), d = Load64(at + 192);
    for (int channel = 0; channel < 3; ++channel) {
      __m512i picks = Load64(kChannelPicks[channel].data());
      __m512i low = _mm512_permutex2var_epi8(a, picks, b);
      __m512i high = _mm512_permutex2var_epi8(c, picks, d);
      // The first 32 bytes of each.
      tables.quarter[channel][quarter] =
          _mm512_permutex2var_epi64(low, _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11), high);
    }
  }
  return tables;
}

// One channel of 64 pixels: the low seven bits of each index pick from a
// half of the table, the top bit which half.
QUORVANE_AVX512_VBMI inline __m512i LookUp(const __m512i* quarters, __m512i indices,
                                           __mmask64 upperHalf) {
  __m512i lower = _mm512_permutex2var_epi8(quarters[0], indices, quarters[1]);
  __m512i upper = _mm512_permutex2var_epi8(quarters[2], indices, quarters[3]);
  return _mm512_mask_blend_epi8(upperHalf, lower, upper);
}

// 64 pixels at a time, the last fewer under masks, so that nothing past
// the indices is read or past the pixels written.
QUORVANE_AVX512_VBMI void ExpandToRgbAvx512(const unsigned char* indices, size_t count,
                                            const Palette& palette, unsigned char* rgb) {
  ChannelTables tables = SplitChannels(palette);
  __m512i interleave[3];
  for (int block = 0; block < 3; ++block) interleave[block] = Load64(kInterleave[block].data());
  for (size_t at = 0; at < count; at += 64) {
    size_t left = count - at;
    __mmask64 held = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    __m512i index = _mm512_maskz_loadu_epi8(held, indices + at);
    __mmask64 upperHalf = _mm512_movepi8_mask(index);
    __m512i red = LookUp(tables.quarter[0], index, upperHalf);
    __m512i green = LookUp(tables.quarter[1], index, upperHalf);
    __m512i blue = LookUp(tables.quarter[2], index, upperHalf);
    unsigned char* out = rgb + 3 * at;
    for (int block = 0; block < 3; ++block) {
      __m512i pixels = _mm512_permutex2var_epi8(red, interleave[block], green);
      pixels = _mm512_mask_permutexvar_epi8(pixels, kBlueBytes[block], interleave[block], blue);
      size_t start = 64 * static_cast<size_t>(block);
      size_t bytes = 3 * left;
      if (bytes >= start + 64)
        _mm512_storeu_si512(out + start, pixels);
      else if (bytes > start)
        _mm512_mask_storeu_epi8(out + start, (__mmask64{1} << (bytes - start)) - 1, pixels);
    }
  }
}

}  // namespace

RgbExpander HostRgbExpanderAvx512() {
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")
             ? ExpandToRgbAvx512
             : nullptr;
}

}  // namespace quorvane::detail

#else

namespace quorvane::detail {

RgbExpander HostRgbExpanderAvx512() { return nullptr; }

}  // namespace quorvane::detail

#endif
