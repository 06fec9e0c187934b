#ifndef QUORVANE_IMAGE_READERENTRYPOINTS_H
#define QUORVANE_IMAGE_READERENTRYPOINTS_H

#include <quorvane/ImageReader.h>

#include <cstddef>
#include <cstdio>

#include "ByteReader.h"
#include "Decoding.h"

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

// A reader is one CoreDecoder (Decoding.h) in its own file. The macros
// below write the classic API's entry points over it, at global scope after
// it, the same for every reader.

// Declares Decode<Format><Twin>(FILE*, name, ...) and
// Read<Format><Twin>FromMemory(data, size, name, ...), which take the
// parameters of DecodeBMP and ReadBMPFromMemory.
#define QUORVANE_DECLARE_DECODERS(Format, Twin)                                                \
  int Decode##Format##Twin(FILE* file, const char* name, unsigned char** pixels, int* width,   \
                           int* height, int* components);                                      \
  int Read##Format##Twin##FromMemory(const unsigned char* data, size_t size, const char* name, \
                                     unsigned char** pixels, int* width, int* height,          \
                                     int* components)

// Defines the functions QUORVANE_DECLARE_DECODERS declares, in namespace
// `scope`, over `decode` with its plain paths when `plain`.
#define QUORVANE_DEFINE_DECODERS(scope, Format, Twin, decode, plain)                              \
  int scope::Decode##Format##Twin(FILE* file, const char* name, unsigned char** pixels,           \
                                  int* width, int* height, int* components) {                     \
    ::quorvane::detail::ByteReader in(file);                                                      \
    return ::quorvane::detail::DecodeClassic(decode, &in, name, plain, pixels, width, height,    \
                                              components);                                        \
  }                                                                                               \
  int scope::Read##Format##Twin##FromMemory(const unsigned char* data, size_t size,               \
                                            const char* name, unsigned char** pixels, int* width, \
                                            int* height, int* components) {                       \
    ::quorvane::detail::ByteReader in(data, size);                                                \
    return ::quorvane::detail::DecodeClassic(decode, &in, name, plain, pixels, width, height,    \
                                              components);                                        \
  }

// Defines a reader's entry points in ImageReader.h, quorvane::Read<Format>,
// quorvane::Decode<Format> and quorvane::Read<Format>FromMemory, over
// `decode`, and quorvane::detail::<Format>Decoder, which returns `decode`
// for the options API.
#define QUORVANE_DEFINE_READER(Format, decode)                                                  \
  QUORVANE_DEFINE_DECODERS(quorvane, Format, , decode, false)                                   \
  int quorvane::Read##Format(const char* path, unsigned char** pixels, int* width, int* height, \
                             int* components) {                                                 \
    return detail::ReadImageFile(Decode##Format, path, pixels, width, height, components);      \
  }                                                                                             \
  namespace quorvane::detail {                                                                  \
  CoreDecoder Format##Decoder();                                                                \
  }                                                                                             \
  ::quorvane::detail::CoreDecoder quorvane::detail::Format##Decoder() { return decode; }

// The same, and the plain twins quorvane::detail::Decode<Format>Plain and
// quorvane::detail::Read<Format>PlainFromMemory, for a reader with fast
// paths.
#define QUORVANE_DEFINE_READER_AND_PLAIN_TWINS(Format, decode) \
  QUORVANE_DEFINE_READER(Format, decode)                       \
  QUORVANE_DEFINE_DECODERS(quorvane::detail, Format, Plain, decode, true)

#endif
