#ifndef QUORVANE_TEST_PICTUREFILES_H
#define QUORVANE_TEST_PICTUREFILES_H

#include <string>

#include "ImageFiles.h"

namespace quorvane {

// A picture of `components` bytes a pixel, bottom row first, and the file
// that holds it: grey as an 8-bit BMP over the grey ramp, grey and alpha
// as a PCX of two planes, colour (and alpha) as a TGA of 24 (32) bits.
// Every byte is under 0xC0, which a PCX stores as itself.
struct PictureFile {
  std::string name;
  Bytes file;
  Bytes pixels;
  int width, height, components;
};

// The picture of `components` (1 to 4) at that size, and its file's bytes,
// named grey.bmp, grey-alpha.pcx, colour.tga, alpha.tga, or with `opaque`
// (alpha 255 throughout) opaque.tga; nothing is written.
PictureFile PictureOf(int components, int width, int height, bool opaque = false);

}  // namespace quorvane

#endif
