#ifndef QUORVANE_IMAGE_PICTUREBUFFER_H
#define QUORVANE_IMAGE_PICTUREBUFFER_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ByteReader.h"

namespace quorvane::detail {

// The largest picture a reader hands out. The texture manager records sizes
// and the GL takes them as 32-bit signed ints, so 2^31 - 1 bytes it is.
// Fuzz builds set a few MiB, more than any input they try can fill, so that
// no input spends its time on the sanitizer's shadow of a huge block.
#ifdef QUORVANE_MAX_PICTURE_BYTES
const uint64_t kMaxPictureBytes = QUORVANE_MAX_PICTURE_BYTES;
#else
const uint64_t kMaxPictureBytes = 0x7fffffff;
#endif

// Returns true when width x height x components fits under kMaxPictureBytes
// and so does one row of it, even in a picture without rows: no picture
// claims a row that no picture could hold, whose bytes a caller's size_t
// could not count. Checked by division, so no header value can overflow it.
inline bool PictureFits(uint64_t width, uint64_t height, uint64_t components) {
  if (components == 0) return true;
  uint64_t rowPixels = kMaxPictureBytes / components;
  return width <= rowPixels && (width == 0 || height <= rowPixels / width);
}

// A picture's bytes, and whether they came zeroed.
struct PictureBuffer {
  unsigned char* pixels;
  uint64_t bytes;
  bool zeroed;
};

// Allocates a picture buffer (never null for an empty picture) and returns
// false when the size is over the limit or memory runs out. The buffer is
// zeroed only when the rest of the input, `inputBytes` that decode to at
// most `bytesPerInputByte` each, cannot fill it: a short or hostile file's
// picture then costs only untouched fresh pages, where a file that fills
// its picture is not made to zero a reused block first.
bool AllocatePicture(uint64_t width, uint64_t height, uint64_t components, uint64_t inputBytes,
                     uint64_t bytesPerInputByte, PictureBuffer* picture);

// Zeroes what a decode did not write of a buffer that did not come zeroed.
// The decode wrote `written` bytes in the file's order: rows of `rowBytes`
// from the buffer's first row on, or, when the file has its top row first
// (`topFirst`), from the buffer's last, each row from its start.
void ClearUnwritten(const PictureBuffer& picture, uint64_t rowBytes, bool topFirst,
                    uint64_t written);

// Ends a decode that failed once `picture` was allocated: frees it and
// returns 0.
inline int Discard(const PictureBuffer& picture) {
  free(picture.pixels);
  return 0;
}

// Ends a decode that filled `picture` from `in`: hands it to the caller as
// the pixels, of `pixelBytes` components each, and returns 1; or, when
// reading the input failed, discards it and leaves errno as that read did.
inline int HandOver(const ByteReader& in, const PictureBuffer& picture, size_t pixelBytes,
                    unsigned char** pixels, int* components) {
  if (in.readError != 0) {
    Discard(picture);
    errno = in.readError;
    return 0;
  }
  *components = static_cast<int>(pixelBytes);
  *pixels = picture.pixels;
  return 1;
}

}  // namespace quorvane::detail

#endif
