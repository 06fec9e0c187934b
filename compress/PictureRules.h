#ifndef QUORVANE_COMPRESS_PICTURERULES_H
#define QUORVANE_COMPRESS_PICTURERULES_H

// What the compressor and the mipmaps make of a picture before any block:
// whether they take it (PictureCheck.cpp), and the format kAutomatic stands
// for with it (FormatChoice.cpp).

#include <quorvane/BlockCompression.h>

namespace quorvane::detail {

// kOk for a picture the compressor and the mipmaps take; else why not, as
// BlockCompression.h words it: kInvalidPicture or kTooLarge.
CompressionStatus CheckPicture(const PictureView& picture);

// What kAutomatic stands for with this picture: BC4 for grey, BC5 for grey
// with alpha, BC1 for colour, BC3 for colour with alpha, alpha that is 255
// in every pixel counting as none.
BlockFormat ChooseFormat(const PictureView& picture);

}  // namespace quorvane::detail

#endif
