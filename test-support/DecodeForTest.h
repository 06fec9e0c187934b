#ifndef QUORVANE_TEST_DECODEFORTEST_H
#define QUORVANE_TEST_DECODEFORTEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#endif

#include <quorvane/ImageReader.h>

#include "ByteStream.h"
#include "Decoding.h"
#include "ImageFiles.h"

namespace quorvane {

// Set in AddressSanitizer builds, by GCC or by Clang, whose frames and
// blocks are larger than the readers' own.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_UNDER_ASAN 1
#endif
#endif

// What a decoder made of some bytes, with everything it printed; in a
// table of cases, what it must make. The sizes stay -1 where the decoder
// writes none.
struct Decoded {
  int ok = 0;
  int width = -1;
  int height = -1;
  int components = -1;
  Bytes pixels;
  std::string printed;
};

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

// The read end of a pipe that holds all of `bytes` and is closed after
// them, for a file small enough to fit in the pipe (Linux's take 64 KiB);
// null when there is no pipe to be had or it does not fit.
inline FILE* OpenFilledPipe(const Bytes& bytes) {
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  // A file too large is written in part rather than waited on.
  bool fits = fcntl(ends[1], F_SETFL, O_NONBLOCK) == 0 &&
              write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(ends[1]);
  if (fits) return fdopen(ends[0], "rb");
  close(ends[0]);
  return nullptr;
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

// The core decode `decode` of `file` in memory with every variant, plain
// or not, the rows top first or not; the caller frees the pixels.
inline ImageResult DecodeWithCore(detail::CoreDecoder decode, const Bytes& file, bool plain,
                                  bool topFirst = false) {
  detail::ByteReader in(file.data(), file.size());
  detail::DecodeRequest request;
  request.everyVariant = true;
  request.plain = plain;
  request.topFirst = topFirst;
  detail::DecodeOutcome outcome;
  decode(&in, request, &outcome);
  return outcome.result;
}

// Feeds `stream` to `decode`; the caller closes it.
inline Decoded DecodeStream(detail::ImageDecoder decode, FILE* stream, const char* name = "x") {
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

// A memory reader under the name a failure message gives it. A reader's
// tests run each case through a table of these: the reader and, where it
// has a fast path, its plain twin, which must give the same.
struct NamedReader {
  const char* name;
  MemoryImageReader decode;
};

// Checks `got` against `want`: what it printed and its return value, and
// when it succeeded, its sizes and pixels.
inline void ExpectResult(const Decoded& got, const Decoded& want) {
  EXPECT_EQ(got.printed, want.printed);
  ASSERT_EQ(got.ok, want.ok);
  if (!want.ok) return;
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.components, want.components);
  EXPECT_EQ(got.pixels, want.pixels);
}

// Decodes `file`, called `name`, with each of `readers` and checks that
// each gives `want`; `what` names the case in failure messages.
inline void ExpectEachReaderGives(std::span<const NamedReader> readers, const std::string& what,
                                  const Bytes& file, const Decoded& want, const char* name = "x") {
  for (const NamedReader& reader : readers) {
    SCOPED_TRACE(std::string(reader.name) + ": " + what);
    ExpectResult(DecodeBytes(reader.decode, file, name), want);
  }
}

}  // namespace quorvane

#endif
