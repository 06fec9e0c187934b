#ifndef QUORVANE_BENCH_TESTFILES_H
#define QUORVANE_BENCH_TESTFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "ImageFiles.h"

namespace quorvane {

// A square test picture in the readers' output order (bottom row first):
// red, green, blue, alpha per pixel, and a plane of palette indices for the
// colour-mapped and grey files.
struct Picture {
  uint32_t size;
  Bytes rgba;
  Bytes indices;
};

// Smooth pictures change every few pixels, so their run-length data is
// long runs; noise pictures have none, so theirs is short packets.
Picture MakeSmoothPicture(uint32_t size);
Picture MakeNoisePicture(uint32_t size);

// The colour map of every palette file: red, green, blue, alpha, never a
// grey ramp.
const unsigned char* TestPalette(unsigned index);

enum class Container { kBmp, kPcx, kTga };

// One kind of file the benchmark reads.
struct FileKind {
  const char* id;
  Container container;
  int variant;  // BMP bits per pixel, PCX planes, TGA image type
  int bits;     // PCX bits a plane, TGA pixel or colour-map entry bits
  bool grey;    // BMP with the grey ramp palette
  int components;
  bool indexed;     // pixels are palette indices
  bool compressed;  // run-length encoded
  // Read by the options API alone, ReadImage with every variant: TGA grey
  // (with alpha, the picture's, in two components) and 16-bit indices.
  bool optionsApiOnly = false;
  int indexBits = 8;
};

extern const std::vector<FileKind> kFileKinds;

// True for the kinds of file only the options API, ReadImage, decodes.
bool OptionsApiOnly(const FileKind& kind);

// True when the file stores each pixel in as many bytes as the reader
// hands out, uncompressed: the decode is one read plus, at most, a swap.
bool StoredAsDecoded(const FileKind& kind);

// Where the pixel rows of a file start.
uint64_t PixelDataOffset(const FileKind& kind);

// The file's bytes for a picture, and what a reader must decode from them.
Bytes EncodeFile(const FileKind& kind, const Picture& picture);
Bytes ExpectedPixels(const FileKind& kind, const Picture& picture);

}  // namespace quorvane

#endif
