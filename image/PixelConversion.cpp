#include "PixelConversion.h"

#include <cstdint>
#include <cstdlib>

#include "PixelWidening.h"

namespace quorvane::detail {

namespace {

// One pixel's red, green, blue and alpha from `components` stored bytes,
// alpha 255 unless `storedAlpha`: a PCX of 2 or more than 4 planes stores
// none.
struct Rgba {
  unsigned r, g, b, a;
};

Rgba LoadPixel(const unsigned char* p, int components, bool storedAlpha) {
  unsigned char rgba[4];
  WidenPixel(p, components, storedAlpha, rgba);
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// BT.601 luma with Pillow's rounding, so that grey matches what Pillow's
// convert("L") makes of the same colours.
unsigned char Luma(const Rgba& c) {
  return static_cast<unsigned char>((c.r * 19595 + c.g * 38470 + c.b * 7471 + 0x8000) >> 16);
}

void StorePixel(const Rgba& c, unsigned char* p, int components) {
  switch (components) {
    case 1:
      p[0] = Luma(c);
      return;
    case 2:
      p[0] = Luma(c);
      p[1] = static_cast<unsigned char>(c.a);
      return;
    default:
      p[0] = static_cast<unsigned char>(c.r);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.b);
      if (components == 4) p[3] = static_cast<unsigned char>(c.a);
      return;
  }
}

Rgba Premultiplied(Rgba c) {
  return {(c.r * c.a + 127) / 255, (c.g * c.a + 127) / 255, (c.b * c.a + 127) / 255, c.a};
}

Rgba Straight(Rgba c) {
  if (c.a == 0) return {0, 0, 0, 0};
  auto undo = [&c](unsigned v) { return v >= c.a ? 255u : (v * 255 + c.a / 2) / c.a; };
  return {undo(c.r), undo(c.g), undo(c.b), c.a};
}

enum class AlphaChange { kNone, kMultiply, kDivide };

// Converts `count` pixels from `from` to `to` components, changing the
// alpha form on the way. `out` may be `in`: the pixels go from the first
// when `to` <= `from` and from the last when more, so that none is
// overwritten before it is read.
void ConvertPixels(const unsigned char* in, int from, bool storedAlpha, unsigned char* out, int to,
                   uint64_t count, AlphaChange change) {
  auto convert = [=](uint64_t i) {
    Rgba c = LoadPixel(in + i * from, from, storedAlpha);
    if (change == AlphaChange::kMultiply) c = Premultiplied(c);
    if (change == AlphaChange::kDivide) c = Straight(c);
    StorePixel(c, out + i * to, to);
  };
  if (to > from)
    for (uint64_t i = count; i-- > 0;) convert(i);
  else
    for (uint64_t i = 0; i < count; ++i) convert(i);
}

void Release(const ImageAllocator& allocator, void* block) {
  if (allocator.release)
    allocator.release(block, allocator.user);
  else
    free(block);
}

}  // namespace

void ConvertPicture(const ImageOptions& options, unsigned char* buffer, DecodeOutcome* outcome) {
  ImageResult& result = outcome->result;
  int from = result.components;
  int to = options.components ? options.components : from;
  bool toAlpha = to == 2 || to == 4;
  bool storedAlpha = result.facts.alpha != AlphaVerdict::kNone;
  bool storedPremultiplied = result.facts.alpha == AlphaVerdict::kPremultiplied;
  bool wantPremultiplied = options.alpha == AlphaForm::kPremultiplied && toAlpha;
  AlphaChange change = AlphaChange::kNone;
  if (wantPremultiplied && !storedPremultiplied && storedAlpha) change = AlphaChange::kMultiply;
  if (!wantPremultiplied && storedPremultiplied && toAlpha) change = AlphaChange::kDivide;
  uint64_t pixels = static_cast<uint64_t>(result.width) * result.height;
  uint64_t bytes = pixels * to;
  unsigned char* stored = result.pixels;
  result.components = to;
  result.bytes = bytes;
  if (!stored) return;  // the header only
  result.missingBytes = result.missingBytes / from * to;
  if (result.status == ImageStatus::kCutShort) DescribeCutShort(outcome);
  // The components as stored, of which there may be more than 4, are
  // handed out as they are, and so are as many forced where none is
  // added: the alpha of 255 a file without one gets.
  bool alphaAdded = options.components && toAlpha && !storedAlpha;
  if (from == to && change == AlphaChange::kNone && !alphaAdded) return;
  bool inPlace = !buffer || stored == buffer;
  unsigned char* out = inPlace ? stored : buffer;
  ConvertPixels(stored, from, storedAlpha, out, to, pixels, change);
  if (!inPlace) {
    Release(options.allocator, stored);
  } else if (!buffer && to < from && !options.allocator.allocate) {
    // Giving back the end of the block moves nothing.
    if (void* smaller = realloc(stored, bytes ? bytes : 1))
      out = static_cast<unsigned char*>(smaller);
  }
  result.pixels = out;
}

}  // namespace quorvane::detail
