#ifndef QUORVANE_IMAGE_READERENTRYPOINTS_H
#define QUORVANE_IMAGE_READERENTRYPOINTS_H

// The classic readers' entry points over a reader's one decode, the same
// for every reader: each reader's file defines its public functions (ReadBMP,
// DecodeBMP, ReadBMPFromMemory) as one-line calls into these.

#include <quorvane/ImageReader.h>

#include <cstddef>
#include <cstdio>

#include "ByteReader.h"
#include "Decoding.h"

namespace quorvane::detail {

// A reader over a file already open for binary reading, as DecodeBMP is.
typedef int (*ImageDecoder)(FILE* file, const char* name, unsigned char** pixels, int* width,
                            int* height, int* components);

// DecodeBMP and its kind over `decode`, with its plain paths when `plain`.
template <CoreDecoder decode, bool plain = false>
int DecodeFileClassic(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
                      int* components) {
  ByteReader in(file);
  return DecodeClassic(decode, &in, name, plain, pixels, width, height, components);
}

// ReadBMPFromMemory and its kind.
template <CoreDecoder decode, bool plain = false>
int DecodeMemoryClassic(const unsigned char* data, size_t size, const char* name,
                        unsigned char** pixels, int* width, int* height, int* components) {
  ByteReader in(data, size);
  return DecodeClassic(decode, &in, name, plain, pixels, width, height, components);
}

// ReadBMP and its kind: opens path for binary reading, decodes it and
// closes it. A file that cannot be opened fails silently.
template <CoreDecoder decode>
int ReadPathClassic(const char* path, unsigned char** pixels, int* width, int* height,
                    int* components) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  int ok = DecodeFileClassic<decode>(file, path, pixels, width, height, components);
  fclose(file);
  return ok;
}

}  // namespace quorvane::detail

#endif
