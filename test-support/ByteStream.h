#ifndef QUORVANE_TEST_BYTESTREAM_H
#define QUORVANE_TEST_BYTESTREAM_H

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane {

// A stream of the `size` bytes at `data`, for decoding a FILE in the tests
// and the differential fuzz target: fmemopen's, or on Windows, which has
// none, a temporary file's. The file is made by GetTempFileName, which no
// other process can take at the same time, as Wine's tmpfile lets them.
inline FILE* OpenBytes(const unsigned char* data, size_t size) {
#ifdef _WIN32
  char folder[MAX_PATH], path[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "qv", 0, path)) return nullptr;
  // Deleted when closed, and kept in the cache rather than written out
  // while it is open.
  FILE* file = fopen(path, "w+bTD");
  if (file && (fwrite(data, 1, size, file) != size || fseek(file, 0, SEEK_SET) != 0)) {
    fclose(file);
    return nullptr;
  }
  return file;
#else
  return fmemopen(const_cast<unsigned char*>(data), size, "rb");
#endif
}

}  // namespace quorvane

#endif
