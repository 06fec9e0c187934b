/*
 * Makes a test picture from a formula and encodes the same pixels as a file, so that a decoder's
 * output can be compared with known bytes. PictureOf fills the pixels first; the branch for each
 * format then reads them back through one lambda, reordering rows, planes or channels as that
 * format stores them.
 */
#include "PictureFiles.h"

namespace quorvane {

namespace {

// The remainder keeps samples at 175 or less: (5, 0) in component 0 gives 210, which becomes 34.
// The PCX branch relies on this, as it stores samples without packing them.
unsigned char Sample(int x, int y, int component) {
  return static_cast<unsigned char>((x * 41 + y * 17 + component * 53 + 5) % 0xB0);
}

}  // namespace

PictureFile PictureOf(int components, int width, int height, bool opaque) {
  PictureFile made{"", {}, {}, width, height, components};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        made.pixels.push_back(opaque && c == 3 ? 255 : Sample(x, y, c));
  auto at = [&](int x, int y, int c) {
    return made.pixels[static_cast<size_t>(((y * width) + x) * components + c)];
  };
  auto w16 = static_cast<uint16_t>(width), h16 = static_cast<uint16_t>(height);
  if (components == 1) {
    Bytes rows;
    size_t rowBytes = BmpRowBytes(width, 8);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) rows.push_back(at(x, y, 0));
      // Pads the row with zeros to its stored length: a width of 5 adds 3 bytes.
      rows.resize(rowBytes * static_cast<size_t>(y + 1), 0);
    }
    made.name = "grey.bmp";
    made.file = FileBytes(
        BmpFile{.width = width, .height = height, .bits = 8, .palette = GreyRamp(4), .rows = rows});
  } else if (components == 2) {
    Bytes data;
    // PCX lines run from the top down, each holding its grey bytes before its alpha bytes.
    for (int y = height - 1; y >= 0; --y)
      for (int c = 0; c < 2; ++c)
        for (int x = 0; x < width; ++x) data.push_back(at(x, y, c));
    made.name = "grey-alpha.pcx";
    made.file = FileBytes(PcxFile{.xMax = static_cast<uint16_t>(w16 - 1),
                                  .yMax = static_cast<uint16_t>(h16 - 1),
                                  .planes = 2,
                                  .bytesPerLine = static_cast<int16_t>(width),
                                  .data = data});
  } else {
    Bytes stored;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // TGA stores blue first, the reverse of the order in pixels.
        stored.insert(stored.end(), {at(x, y, 2), at(x, y, 1), at(x, y, 0)});
        if (components == 4) stored.push_back(at(x, y, 3));
      }
    made.name = components == 3 ? "colour.tga" : opaque ? "opaque.tga" : "alpha.tga";
    made.file = FileBytes(TgaFile{.width = w16,
                                  .height = h16,
                                  .depth = static_cast<Byte>(components * 8),
                                  .descriptor = static_cast<Byte>(components == 4 ? 8 : 0),
                                  .pixels = stored});
  }
  return made;
}

}  // namespace quorvane
