#ifndef QUORVANE_IMAGE_FORMATS_H
#define QUORVANE_IMAGE_FORMATS_H

// The formats the readers take, one row each: what chooses a reader by
// name, and what the tools, tests and fuzz targets that treat every format
// alike loop over. A new format is a new row.

#include <quorvane/ImageReader.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "Decoding.h"
#include "ReaderEntryPoints.h"

namespace quorvane::detail {

// Each reader's one decode, which its classic API entry points run too.
CoreDecoder BMPDecoder();
CoreDecoder PCXDecoder();
CoreDecoder TGADecoder();

struct Format {
  const char* name;       // "BMP": the format as people write it
  const char* suffix;     // "bmp": the last three characters of the names it takes, in lower case
  CoreDecoder (*core)();  // the reader's decode, for the options API
  bool hasPlainTwin;      // whether the decode has plain paths apart from its fast ones
  ImageReader read;
  ImageDecoder decode;
  MemoryImageReader fromMemory;
  // `decode` and `fromMemory` without their fast paths, for the tests and
  // fuzz targets that hold the two to each other; null without
  // `hasPlainTwin`.
  ImageDecoder plainDecode;
  MemoryImageReader plainFromMemory;
};

// Every row, in the order of QUORVANE_FORMATS in image/CMakeLists.txt,
// the build's list, which image_tests holds to this one.
std::span<const Format> Formats();

// The row whose suffix `name` ends in, letters compared without regard to
// ASCII case, no dot needed ("photobmp" is a BMP name); null for any other
// name, for a name shorter than three characters and for a null name.
const Format* FormatOfName(const char* name);

// The row whose suffix is `suffix` exactly ("tga", not "TGA" or "x.tga"),
// or null: for command lines and folders that name a format.
const Format* FormatWithSuffix(std::string_view suffix);

}  // namespace quorvane::detail

#endif
