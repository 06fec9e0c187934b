#ifndef QUORVANE_COMPRESS_MIPMAPS_H
#define QUORVANE_COMPRESS_MIPMAPS_H

#include <quorvane/BlockCompression.h>

namespace quorvane::detail {

// MakeMipmaps on up to `threads`, as CompressionOptions counts them; with
// `plain`, every pixel through the general loop, the twin of the 2 x 2 one.
MipmapResult MakeMipmapsOn(const PictureView& picture, bool srgb, int threads, bool plain);

// A level below as a picture of `components` bytes a pixel.
PictureView LevelView(const PictureLevel& level, int components);

}  // namespace quorvane::detail

#endif
