/*
 * Picks the block format from the component count and a scan of the alpha bytes that ends at the
 * first below 255.
 */
#include <cstddef>

#include "PictureRules.h"

namespace quorvane::detail {
namespace {

bool AlphaAllOpaque(const PictureView& picture) {
  if (picture.components % 2 != 0) return true;
  // Widened before multiplying, since the product could overflow an int.
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  // Alpha is a pixel's last byte: offset 3 of 4, or 1 of 2.
  const unsigned char* alpha = picture.pixels + picture.components - 1;
  for (size_t i = 0; i < pixels; ++i)
    if (alpha[i * static_cast<size_t>(picture.components)] != 255) return false;
  return true;
}

}  // namespace

BlockFormat ChooseFormat(const PictureView& picture) {
  bool grey = picture.components <= 2;
  // Two components with alpha 255 throughout thus give BC4, not BC5.
  if (AlphaAllOpaque(picture)) return grey ? BlockFormat::kBC4 : BlockFormat::kBC1;
  return grey ? BlockFormat::kBC5 : BlockFormat::kBC3;
}

}  // namespace quorvane::detail
