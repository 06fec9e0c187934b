#include "PixelOps.h"

#include <bit>
#include <cstring>

#include "PaletteAvx512.h"

namespace quorvane::detail {
namespace {

const size_t kVectorExpansionPixels = 64;

void SwapEachPixel(const unsigned char* src, unsigned char* dst, size_t count, size_t step) {
  for (size_t i = 0; i < count; ++i, src += step, dst += step) SwapRedBlueCopyPixel(src, dst, step);
}

// Whole pictures pass through here, so on little-endian hosts the common
// pixel sizes are done sixteen bytes at a time in vector registers, with
// GCC's and Clang's vector types. Without SSE2 or NEON those would live in
// memory, under another calling convention.
#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON))
#define QUORVANE_SWAP_IN_BLOCKS 1
typedef uint32_t Lanes32 __attribute__((vector_size(16)));
typedef uint64_t Lanes64 __attribute__((vector_size(16)));

template <typename Lanes>
Lanes Load(const unsigned char* p) {
  Lanes lanes;
  memcpy(&lanes, p, sizeof lanes);
  return lanes;
}

// [[maybe_unused]]: compiled but never called on big-endian hosts.
[[maybe_unused]] void SwapRedBlue4(const unsigned char* src, unsigned char* dst, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Lanes32 pixels = SwapRedBlueInWords(Load<Lanes32>(src + 4 * i));
    memcpy(dst + 4 * i, &pixels, sizeof pixels);
  }
  SwapEachPixel(src + 4 * i, dst + 4 * i, count - i, 4);
}

// The bytes of `phase` (0, 1 or 2 within a pixel) in each 64-bit lane of a
// 48-byte block of sixteen pixels.
consteval uint64_t PhaseMask(int lane, int phase) {
  uint64_t mask = 0;
  for (int byte = 0; byte < 8; ++byte)
    if ((lane * 8 + byte) % 3 == phase) mask |= uint64_t{0xFF} << (8 * byte);
  return mask;
}

// In a block of sixteen 3-byte pixels, byte j takes byte j + 2 (red into
// blue's place), keeps itself (green) or takes byte j - 2 (blue into red's
// place), by masks over three loads offset by -2, 0 and +2. Every load of a
// block happens before its stores, and none reaches back into the block
// before (the -2 load of the first vector is a shift instead), so nothing
// waits on a store, and the exchange may be in place; the +2 loads read two
// bytes past the block, hence the 50-byte condition.
[[maybe_unused]] void SwapRedBlue3(const unsigned char* src, unsigned char* dst, size_t count) {
  const Lanes64 fromNext[3] = {{PhaseMask(0, 0), PhaseMask(1, 0)},
                               {PhaseMask(2, 0), PhaseMask(3, 0)},
                               {PhaseMask(4, 0), PhaseMask(5, 0)}};
  const Lanes64 kept[3] = {{PhaseMask(0, 1), PhaseMask(1, 1)},
                           {PhaseMask(2, 1), PhaseMask(3, 1)},
                           {PhaseMask(4, 1), PhaseMask(5, 1)}};
  const Lanes64 fromPrevious[3] = {{PhaseMask(0, 2), PhaseMask(1, 2)},
                                   {PhaseMask(2, 2), PhaseMask(3, 2)},
                                   {PhaseMask(4, 2), PhaseMask(5, 2)}};
  auto swapped = [&](int v, Lanes64 next, Lanes64 here, Lanes64 previous) {
    return (next & fromNext[v]) | (here & kept[v]) | (previous & fromPrevious[v]);
  };
  size_t bytes = count * 3;
  size_t at = 0;
  for (; at + 50 <= bytes; at += 48) {
    const unsigned char* block = src + at;
    Lanes64 here0 = Load<Lanes64>(block), here1 = Load<Lanes64>(block + 16),
            here2 = Load<Lanes64>(block + 32);
    Lanes64 next0 = Load<Lanes64>(block + 2), next1 = Load<Lanes64>(block + 18),
            next2 = Load<Lanes64>(block + 34);
    Lanes64 previous0 = {here0[0] << 16, (here0[1] << 16) | (here0[0] >> 48)};
    Lanes64 previous1 = Load<Lanes64>(block + 14), previous2 = Load<Lanes64>(block + 30);
    Lanes64 out[3] = {swapped(0, next0, here0, previous0), swapped(1, next1, here1, previous1),
                      swapped(2, next2, here2, previous2)};
    memcpy(dst + at, out, sizeof out);
  }
  SwapEachPixel(src + at, dst + at, count - at / 3, 3);
}
#endif

}  // namespace

void SwapRedBlueCopyPlain(const unsigned char* src, unsigned char* dst, size_t count, size_t step) {
  SwapEachPixel(src, dst, count, step);
}

void SwapRedBlueCopy(const unsigned char* src, unsigned char* dst, size_t count, size_t step) {
#ifdef QUORVANE_SWAP_IN_BLOCKS
  if constexpr (std::endian::native == std::endian::little) {
    if (step == 3) return SwapRedBlue3(src, dst, count);
    if (step == 4) return SwapRedBlue4(src, dst, count);
  }
#endif
  SwapRedBlueCopyPlain(src, dst, count, step);
}

bool IsGreyRamp(const unsigned char* entries, size_t entryBytes) {
  for (unsigned i = 0; i < 256; ++i, entries += entryBytes)
    if (entries[0] != i || entries[1] != i || entries[2] != i) return false;
  return true;
}

void ExpandToRgbPlain(const unsigned char* indices, size_t count, const Palette& palette,
                      unsigned char* rgb) {
  StoreRgbPixels(rgb, count, [&](size_t i) { return palette.colours[indices[i]]; });
}

void ExpandToRgb(const unsigned char* indices, size_t count, const Palette& palette,
                 unsigned char* rgb) {
  static const RgbExpander fast = HostRgbExpanderAvx512();
  // The vector path first splits the palette into planes, which a few
  // pixels do not repay.
  if (fast && count >= kVectorExpansionPixels) return fast(indices, count, palette, rgb);
  ExpandToRgbPlain(indices, count, palette, rgb);
}

}  // namespace quorvane::detail
