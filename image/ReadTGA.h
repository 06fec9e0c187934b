#ifndef QUORVANE_IMAGE_READTGA_H
#define QUORVANE_IMAGE_READTGA_H

#include <cstddef>
#include <cstdio>

namespace quorvane::detail {

// DecodeTGA and ReadTGAFromMemory without the buffered fast path, every
// run-length packet through the general one, as 15/16-bit pixels go and
// every pixel does on big-endian hosts. For the tests, which hold the fast
// path to it.
int DecodeTGAPlain(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
                   int* components);
int ReadTGAPlainFromMemory(const unsigned char* data, size_t size, const char* name,
                           unsigned char** pixels, int* width, int* height, int* components);

}  // namespace quorvane::detail

#endif
