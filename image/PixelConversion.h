#ifndef QUORVANE_IMAGE_PIXELCONVERSION_H
#define QUORVANE_IMAGE_PIXELCONVERSION_H

// The options API's conversion of a decoded picture to the components and
// alpha form asked: grey by luma, alpha added or dropped, premultiplied or
// straight.

#include <quorvane/ImageDecode.h>

#include "Decoding.h"

namespace quorvane::detail {

// Turns what the reader handed out into what the options ask for: the
// components and the alpha form, in the block the reader decoded into,
// which has room for either, or into the caller's buffer where the
// picture as stored did not fit it.
void ConvertPicture(const ImageOptions& options, unsigned char* buffer, DecodeOutcome* outcome);

}  // namespace quorvane::detail

#endif
