#ifndef QUORVANE_TEST_DECODEFORTEST_H
#define QUORVANE_TEST_DECODEFORTEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <quorvane/ImageReader.h>
#include "ImageFiles.h"

// What a decoder made of some bytes, with everything it printed.
struct Decoded {
  int ok = 0;
  int width = -1;
  int height = -1;
  int components = -1;
  Bytes pixels;
  std::string printed;
};

// Feeds `file` to `decode` through fmemopen, as a reader would see it.
inline Decoded DecodeBytes(ImageDecoder decode, const Bytes& file, const char* name = "x") {
  Decoded result;
  // fmemopen refuses a zero-length buffer, so an empty file is one byte
  // that the stream never reaches.
  Bytes storage = file.empty() ? Bytes(1) : file;
  FILE* stream = fmemopen(storage.data(), file.size(), "rb");
  if (!stream) stream = fopen("/dev/null", "rb");
  unsigned char* pixels = nullptr;
  testing::internal::CaptureStdout();
  result.ok = decode(stream, name, &pixels, &result.width, &result.height, &result.components);
  fflush(stdout);
  result.printed = testing::internal::GetCapturedStdout();
  fclose(stream);
  if (result.ok) {
    size_t size = static_cast<size_t>(result.width) * result.height * result.components;
    result.pixels.assign(pixels, pixels + size);
    free(pixels);
  }
  return result;
}

#endif
