#include "PictureBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvane::detail {

bool AllocatePicture(uint64_t width, uint64_t height, uint64_t components, uint64_t inputBytes,
                     uint64_t bytesPerInputByte, PictureBuffer* picture) {
  if (!PictureFits(width, height, components)) return false;
  uint64_t bytes = width * height * components;
  // Past the largest picture the count of input bytes no longer matters,
  // and the product below cannot overflow.
  uint64_t input = std::min(inputBytes, kMaxPictureBytes);
  bool zeroed = input * bytesPerInputByte < bytes;
  size_t allocated = bytes ? bytes : 1;
  void* pixels = zeroed ? calloc(allocated, 1) : malloc(allocated);
  *picture = {.pixels = static_cast<unsigned char*>(pixels), .bytes = bytes, .zeroed = zeroed};
  return pixels != nullptr;
}

void ClearUnwritten(const PictureBuffer& picture, uint64_t rowBytes, bool topFirst,
                    uint64_t written) {
  if (picture.zeroed || written >= picture.bytes) return;
  if (!topFirst) {
    memset(picture.pixels + written, 0, picture.bytes - written);
    return;
  }
  // Whole rows from the end, then the start of the row before them.
  uint64_t rowsLeft = picture.bytes / rowBytes - written / rowBytes;
  uint64_t partStart = (rowsLeft - 1) * rowBytes;
  uint64_t part = written % rowBytes;
  memset(picture.pixels, 0, partStart);
  memset(picture.pixels + partStart + part, 0, rowBytes - part);
}

}  // namespace quorvane::detail
