#include <cstddef>
#include <cstdint>

#include "BlockEncoder.h"
#include "PictureRules.h"

namespace quorvane::detail {

CompressionStatus CheckPicture(const PictureView& picture) {
  if (!picture.pixels || picture.width < 1 || picture.height < 1 || picture.components < 1 ||
      picture.components > 4)
    return CompressionStatus::kInvalidPicture;
  // The most a std::vector can hold, for the picture and for the blocks of
  // a 16-byte format.
  const size_t largest = static_cast<size_t>(PTRDIFF_MAX);
  size_t width = static_cast<size_t>(picture.width), height = static_cast<size_t>(picture.height);
  if (width > largest / height / static_cast<size_t>(picture.components))
    return CompressionStatus::kTooLarge;
  size_t blocksWide = static_cast<size_t>(BlocksAcross(picture.width));
  size_t blocksHigh = static_cast<size_t>(BlocksAcross(picture.height));
  if (blocksWide > largest / blocksHigh / 16) return CompressionStatus::kTooLarge;
  return CompressionStatus::kOk;
}

}  // namespace quorvane::detail
