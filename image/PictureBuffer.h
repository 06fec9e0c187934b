#ifndef QUORVANE_IMAGE_PICTUREBUFFER_H
#define QUORVANE_IMAGE_PICTUREBUFFER_H

#include <cstdint>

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

// A zeroed picture buffer from the heap (never null for an empty picture),
// or null when the size is over the limit or memory runs out. Zeroed
// because a short file leaves the rest of its picture zero; calloc takes
// large blocks straight from fresh pages, so the zeroing costs nothing.
unsigned char* AllocatePicture(uint64_t width, uint64_t height, uint64_t components);

#endif
