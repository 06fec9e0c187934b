#ifndef QUORVANE_COMPRESS_PICTURECHECK_H
#define QUORVANE_COMPRESS_PICTURECHECK_H

#include <quorvane/BlockCompression.h>

namespace quorvane::detail {

// kOk for a picture the compressor and the mipmaps take; else why not, as
// BlockCompression.h words it: kInvalidPicture or kTooLarge.
CompressionStatus CheckPicture(const PictureView& picture);

}  // namespace quorvane::detail

#endif
