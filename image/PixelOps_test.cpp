#include "PixelOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::detail {

namespace {

typedef std::vector<unsigned char> Bytes;

// The exchange this host uses and its plain twin, which the others use,
// each in place and copying into another buffer.
typedef void (*CopyingSwap)(const unsigned char*, unsigned char*, size_t, size_t);
const struct {
  const char* name;
  CopyingSwap copy;
} kCopies[] = {{"SwapRedBlueCopy", SwapRedBlueCopy},
               {"SwapRedBlueCopyPlain", SwapRedBlueCopyPlain}};

struct Swap {
  std::string name;
  std::function<void(Bytes&, size_t, size_t)> swap;
};

// In place, the bytes past the pixels stay; copied, they are the
// destination's own, which starts as their complement.
std::vector<Swap> Swaps() {
  std::vector<Swap> swaps;
  for (const auto& c : kCopies) {
    swaps.push_back({std::string(c.name) + " in place",
                     [copy = c.copy](Bytes& data, size_t count, size_t step) {
                       copy(data.data(), data.data(), count, step);
                     }});
    swaps.push_back({std::string(c.name) + " into another buffer",
                     [copy = c.copy](Bytes& data, size_t count, size_t step) {
                       Bytes out(data.size());
                       for (size_t i = 0; i < data.size(); ++i)
                         out[i] = static_cast<unsigned char>(~data[i]);
                       copy(data.data(), out.data(), count, step);
                       for (size_t i = count * step; i < data.size(); ++i)
                         out[i] = static_cast<unsigned char>(~out[i]);
                       data = out;
                     }});
  }
  swaps.push_back({"SwapRedBlue", [](Bytes& data, size_t count, size_t step) {
                     SwapRedBlue(data.data(), count, step);
                   }});
  return swaps;
}

TEST(PixelOps, SwapRedBlueExchangesBytesZeroAndTwoOfEachPixel) {
  struct {
    const char* what;
    int count;
    int step;
    Bytes before;
    Bytes after;
  } const cases[] = {
      {"3-byte pixels", 2, 3, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {"4-byte pixels keep their fourth byte",
       2,
       4,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {3, 2, 1, 4, 7, 6, 5, 8}},
      {"5-byte pixels keep their last two bytes",
       2,
       5,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {3, 2, 1, 4, 5, 8, 7, 6, 9, 10}},
      {"only `count` pixels", 1, 3, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 4, 5, 6}},
      {"no pixels", 0, 3, {1, 2, 3}, {1, 2, 3}},
  };
  for (const auto& swap : Swaps()) {
    for (const auto& c : cases) {
      Bytes data = c.before;
      swap.swap(data, c.count, c.step);
      EXPECT_EQ(data, c.after) << swap.name << ": " << c.what;
    }
  }
}

// Long runs take the sixteen-bytes-at-a-time paths; every count up to a
// few blocks must match the plain exchange and leave the bytes after alone.
TEST(PixelOps, SwapRedBlueOnLongRunsMatchesThePlainExchange) {
  for (const auto& swap : Swaps()) {
    for (int step : {3, 4, 5, 6}) {
      for (int count = 0; count <= 70; ++count) {
        Bytes data(count * step + 8);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
        Bytes expected = data;
        for (int i = 0; i < count; ++i) std::swap(expected[i * step], expected[i * step + 2]);
        swap.swap(data, count, step);
        EXPECT_EQ(data, expected) << swap.name << ": " << count << " pixels of " << step
                                  << " bytes";
      }
    }
  }
}

typedef void (*Expansion)(const unsigned char*, size_t, const Palette&, unsigned char*);
const struct {
  const char* name;
  Expansion expand;
} kExpansions[] = {{"ExpandToRgb", ExpandToRgb}, {"ExpandToRgbPlain", ExpandToRgbPlain}};

// Every count up to a few vector blocks, at every offset of a block within
// the buffers, with indices from all four quarters of the palette: each
// pixel is its entry's first three bytes, and the bytes after the pixels,
// the entries' fourth bytes among them, are left alone.
TEST(PixelOps, ExpandToRgbGivesEachIndexItsColourAndTouchesNothingElse) {
  Palette palette;
  for (unsigned i = 0; i < 256; ++i)
    for (unsigned c = 0; c < 4; ++c)
      palette.colours[i][c] = static_cast<unsigned char>(i * 37 + c * 101 + 5);
  Bytes indices(260);
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<unsigned char>(i * 89 + i / 7);
  for (const auto& expansion : kExpansions) {
    for (size_t count = 0; count <= 200; ++count) {
      for (size_t offset : {0, 1, 13}) {
        Bytes out(3 * 200 + 32, 0xEE);
        expansion.expand(indices.data() + offset, count, palette, out.data() + offset);
        Bytes expected(out.size(), 0xEE);
        for (size_t i = 0; i < count; ++i)
          memcpy(&expected[offset + 3 * i], palette.colours[indices[offset + i]], 3);
        ASSERT_EQ(out, expected) << expansion.name << ": " << count << " pixels at " << offset;
      }
    }
  }
}

}  // namespace

}  // namespace quorvane::detail
