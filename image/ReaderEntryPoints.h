#ifndef QUORVANE_IMAGE_READERENTRYPOINTS_H
#define QUORVANE_IMAGE_READERENTRYPOINTS_H

#include <quorvane/ImageReader.h>

#include <cstddef>
#include <cstdio>

#include "ByteReader.h"

namespace quorvane::detail {

// A reader over a file already open for binary reading, as DecodeBMP is.
typedef int (*ImageDecoder)(FILE* file, const char* name, unsigned char** pixels, int* width,
                            int* height, int* components);

// Opens path for binary reading, decodes it with `decode` and closes it:
// the body of every path-taking reader. A file that cannot be opened
// fails silently.
inline int ReadImageFile(ImageDecoder decode, const char* path, unsigned char** pixels, int* width,
                         int* height, int* components) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  int ok = decode(file, path, pixels, width, height, components);
  fclose(file);
  return ok;
}

}  // namespace quorvane::detail

// A reader is its decode over a ByteReader, a function in its own file
//   int Decode(ByteReader* in, const char* name, bool plain, unsigned char** pixels,
//              int* width, int* height, int* components);
// under the contract of ImageReader.h, `name` standing for the path in
// messages and `plain` asking for the plain paths where the reader has
// faster ones. These write its entry points over it once for every reader.

// Defines Decode<Format><Twin>(FILE*, name, ...) and
// Read<Format><Twin>FromMemory(data, size, name, ...) over `decode`, with
// its plain paths when `plain`, in the namespace where it stands.
#define QUORVANE_DEFINE_DECODERS(Format, Twin, decode, plain)                                  \
  int Decode##Format##Twin(FILE* file, const char* name, unsigned char** pixels, int* width,   \
                           int* height, int* components) {                                     \
    ::quorvane::detail::ByteReader in(file);                                                   \
    return decode(&in, name, plain, pixels, width, height, components);                        \
  }                                                                                            \
  int Read##Format##Twin##FromMemory(const unsigned char* data, size_t size, const char* name, \
                                     unsigned char** pixels, int* width, int* height,          \
                                     int* components) {                                        \
    ::quorvane::detail::ByteReader in(data, size);                                             \
    return decode(&in, name, plain, pixels, width, height, components);                        \
  }

// Defines the public entry points of ImageReader.h, Read<Format>,
// Decode<Format> and Read<Format>FromMemory, over `decode`; in namespace
// quorvane.
#define QUORVANE_DEFINE_READER(Format, decode)                                            \
  QUORVANE_DEFINE_DECODERS(Format, , decode, false)                                       \
  int Read##Format(const char* path, unsigned char** pixels, int* width, int* height,     \
                   int* components) {                                                     \
    return ::quorvane::detail::ReadImageFile(Decode##Format, path, pixels, width, height, \
                                             components);                                 \
  }

#endif
