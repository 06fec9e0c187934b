#ifndef QUORVANE_TEST_DECODEFORTEST_H
#define QUORVANE_TEST_DECODEFORTEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <thread>
#endif

#include <quorvane/ImageReader.h>
#include "ImageFiles.h"

// Set in AddressSanitizer builds, by GCC or by Clang, whose frames and
// blocks are larger than the readers' own.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_UNDER_ASAN 1
#endif
#endif

// What a decoder made of some bytes, with everything it printed.
struct Decoded {
  int ok = 0;
  int width = -1;
  int height = -1;
  int components = -1;
  Bytes pixels;
  std::string printed;
};

// A stream of the `size` bytes at `data`, for the tests of decoding a
// FILE: fmemopen's, or on Windows, which has none, a temporary file's. The file
// is made by GetTempFileName, which no other process can take at the same
// time, as Wine's tmpfile lets them.
inline FILE* OpenBytes(const Byte* data, size_t size) {
#ifdef _WIN32
  char folder[MAX_PATH], path[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "qv", 0, path)) return nullptr;
  // Deleted when closed.
  FILE* file = fopen(path, "w+bD");
  if (file && (fwrite(data, 1, size, file) != size || fseek(file, 0, SEEK_SET) != 0)) {
    fclose(file);
    return nullptr;
  }
  return file;
#else
  return fmemopen(const_cast<Byte*>(data), size, "rb");
#endif
}

#ifndef _WIN32
// Writes `bytes` to `fd` and closes it, unless the reader closes its end
// first.
inline void WriteAndClose(int fd, const Bytes& bytes) {
  signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

// The read end of a pipe, which cannot seek, into which `writer` writes
// `bytes`; null when there is no pipe to be had.
inline FILE* OpenPipe(const Bytes& bytes, std::thread* writer) {
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  *writer = std::thread(WriteAndClose, ends[1], bytes);
  return fdopen(ends[0], "rb");
}
#endif

// Runs `decode` on the out-values and keeps its result and what it printed.
template <typename Decode>
Decoded CaptureDecoded(Decode decode) {
  Decoded result;
  unsigned char* pixels = nullptr;
  testing::internal::CaptureStdout();
  result.ok = decode(&pixels, &result.width, &result.height, &result.components);
  fflush(stdout);
  result.printed = testing::internal::GetCapturedStdout();
  if (result.ok) {
    size_t size = static_cast<size_t>(result.width) * result.height * result.components;
    result.pixels.assign(pixels, pixels + size);
    free(pixels);
  }
  return result;
}

// Feeds `stream` to `decode`; the caller closes it.
inline Decoded DecodeStream(ImageDecoder decode, FILE* stream, const char* name = "x") {
  return CaptureDecoded([&](unsigned char** pixels, int* width, int* height, int* components) {
    return decode(stream, name, pixels, width, height, components);
  });
}

// Decodes `file` from memory with `read`.
inline Decoded DecodeBytes(MemoryImageReader read, const Bytes& file, const char* name = "x") {
  return CaptureDecoded([&](unsigned char** pixels, int* width, int* height, int* components) {
    return read(file.data(), file.size(), name, pixels, width, height, components);
  });
}

#endif
