#ifndef QUORVANE_IMAGE_READPCX_H
#define QUORVANE_IMAGE_READPCX_H

#include <cstddef>
#include <cstdio>

namespace quorvane::detail {

// DecodePCX and ReadPCXFromMemory with the plain decoder, packets read and
// planes interleaved a byte at a time, as on hosts without SSE2. For the
// tests, which hold the window decoder to it.
int DecodePCXPlain(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
                   int* components);
int ReadPCXPlainFromMemory(const unsigned char* data, size_t size, const char* name,
                           unsigned char** pixels, int* width, int* height, int* components);

}  // namespace quorvane::detail

#endif
