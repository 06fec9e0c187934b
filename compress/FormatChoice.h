#ifndef QUORVANE_COMPRESS_FORMATCHOICE_H
#define QUORVANE_COMPRESS_FORMATCHOICE_H

#include <quorvane/BlockCompression.h>

namespace quorvane::detail {

// What kAutomatic stands for with this picture: BC4 for grey, BC5 for grey
// with alpha, BC1 for colour, BC3 for colour with alpha, alpha that is 255
// in every pixel counting as none.
BlockFormat ChooseFormat(const PictureView& picture);

}  // namespace quorvane::detail

#endif
