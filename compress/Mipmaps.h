#ifndef QUORVANE_COMPRESS_MIPMAPS_H
#define QUORVANE_COMPRESS_MIPMAPS_H

#include <quorvane/BlockCompression.h>

namespace quorvane::detail {

// MakeMipmaps on up to `threads`, as CompressionOptions counts them; with
// `plain`, every pixel of the box filter through the general loop, the
// twin of the 2 x 2 one.
MipmapResult MakeMipmapsOn(const PictureView& picture, const MipmapOptions& options, int threads,
                           bool plain);

// A level below as a picture of `components` bytes a pixel.
PictureView LevelView(const PictureLevel& level, int components);

// Whether the levels of `options` come out premultiplied, and level 0 so
// premultiplied, colour times alpha as MakeMipmapsOn makes the levels.
bool PremultipliesOutput(const PictureView& picture, const MipmapOptions& options);
PictureLevel PremultipliedPicture(const PictureView& picture, bool srgb);

}  // namespace quorvane::detail

#endif
