// What every reader promises, run against each reader of the table of formats.
#include <unistd.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "DecodeForTest.h"
#include "Decoding.h"
#include "Formats.h"
#include "ImageFiles.h"
#include "SampleImages.h"

namespace quorvane::detail {

namespace {

// A valid 1 x 1 file of each kind holding red 0x10, green 0x20, blue 0x30.
Bytes OnePixel(const Format& format) {
  std::string kind = format.suffix;
  if (kind == "bmp")
    return FileBytes(BmpFile{
        .fileSize = 0, .planes = 0, .rows = {0x30, 0x20, 0x10, 0}});  // blue, green, red, padding
  if (kind == "pcx")
    return FileBytes(PcxFile{.encoding = 0,
                             .bitsPerPixel = 0,
                             .planes = 3,
                             .data = {0x10, 0x20, 0x30}});  // one literal per plane
  if (kind == "tga") return FileBytes(TgaFile{.pixels = {0x30, 0x20, 0x10}});
  ADD_FAILURE() << "no 1 x 1 " << format.name << " file: add one here";
  return {};
}

// Every format of the table.
class ReaderContractTest : public testing::TestWithParam<Format> {};

TEST_P(ReaderContractTest, ReadsAPathAsItDecodesTheBytes) {
  const Format& reader = GetParam();
  std::string path = testing::TempDir() + "reader-contract-XXXXXX";
  int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  Bytes file = OnePixel(reader);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  ASSERT_EQ(reader.read(path.c_str(), &pixels, &width, &height, &components), 1);
  unlink(path.c_str());
  EXPECT_EQ(Bytes(pixels, pixels + 3), Bytes({0x10, 0x20, 0x30}));
  EXPECT_EQ(width * height * components, 3);
  free(pixels);
  EXPECT_EQ(DecodeBytes(reader.fromMemory, file).pixels, Bytes({0x10, 0x20, 0x30}));
  ASSERT_EQ(reader.fromMemory(file.data(), file.size(), "x", &pixels, &width, &height, &components),
            1);
  EXPECT_EQ(Bytes(pixels, pixels + 3), Bytes({0x10, 0x20, 0x30}));
  EXPECT_EQ(width * height * components, 3);
  free(pixels);
}

// Each reader's name, in any case, picks its memory reader, which reads
// the bytes in place; any other name fails silently.
TEST_P(ReaderContractTest, MemoryIsReadByTheReaderTheNameChooses) {
  const Format& reader = GetParam();
  std::string lower = reader.name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c - 'A' + 'a'; });
  for (std::string name : {"wall." + lower, "wall." + std::string(reader.name), lower}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ChooseMemoryImageReader(name.c_str()), reader.fromMemory);
    Bytes file = OnePixel(reader);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, components = 0;
    ASSERT_EQ(ReadImageFromMemory(file.data(), file.size(), name.c_str(), &pixels, &width, &height,
                                  &components),
              1);
    EXPECT_EQ(Bytes(pixels, pixels + 3), Bytes({0x10, 0x20, 0x30}));
    free(pixels);
  }
  Bytes file = OnePixel(reader);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  testing::internal::CaptureStdout();
  for (const char* name : {"wall.png", "ga", ""}) {
    EXPECT_EQ(ChooseMemoryImageReader(name), nullptr) << name;
    EXPECT_EQ(
        ReadImageFromMemory(file.data(), file.size(), name, &pixels, &width, &height, &components),
        0)
        << name;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_P(ReaderContractTest, MissingAndEmptyFilesFailSilently) {
  const Format& reader = GetParam();
  unsigned char* pixels = nullptr;
  int width, height, components;
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader.read("/nonexistent/picture", &pixels, &width, &height, &components), 0);
  EXPECT_EQ(reader.read("/", &pixels, &width, &height, &components), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  Decoded empty = DecodeBytes(reader.fromMemory, {});
  EXPECT_EQ(empty.ok, 0);
  EXPECT_EQ(empty.printed, "");
  // No bytes at all, where there need be no buffer either.
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader.fromMemory(nullptr, 0, "x", &pixels, &width, &height, &components), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

void ExpectSameDecoded(const Decoded& got, const Decoded& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.printed, want.printed);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.components, want.components);
  EXPECT_TRUE(got.pixels == want.pixels);
}

// Every file of the regression corpus, whatever its kind, and every
// sample: the memory reader gives what the path reader gives, return code,
// messages and pixels, with the path as the name.
TEST_P(ReaderContractTest, MemoryGivesWhatThePathGives) {
  const Format& reader = GetParam();
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QUORVANE_REGRESSION_DIR))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  std::vector<std::string> samplePaths;
  for (const SampleImage& sample : SampleImages()) {
    // The readers' tests may run at once, in processes of their own.
    std::string path = testing::TempDir() + "reader-contract-" + reader.name + "-" + sample.name;
    ASSERT_TRUE(WriteBytes(path, sample.bytes));
    samplePaths.push_back(path);
  }
  paths.insert(paths.end(), samplePaths.begin(), samplePaths.end());
  ASSERT_GT(paths.size(), 1000u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Decoded fromPath =
        CaptureDecoded([&](unsigned char** pixels, int* width, int* height, int* components) {
          return reader.read(path.c_str(), pixels, width, height, components);
        });
    ExpectSameDecoded(DecodeBytes(reader.fromMemory, bytes, path.c_str()), fromPath);
  }
  for (const std::string& path : samplePaths) std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(AllReaders, ReaderContractTest, testing::ValuesIn(ClassicFormats()),
                         [](const testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.name);
                         });

// Files that end before their picture is full but hold bytes enough to
// fill it, so that it is not allocated zeroed: what they do not give must
// be zero even in a block that the allocator hands back dirty, from the
// path and from memory.
TEST(ReaderContractTest, WhatAFileDoesNotGiveIsZeroInAReusedBlock) {
  Bytes palette(1024, 0);
  palette[4 * 5 + 2] = 0x77;  // entry 5 is red 0x77
  const struct {
    const char* name;
    Bytes file;
    Bytes pixels;
  } cases[] = {
      // 50 of 64 rows of 1 pixel, each padded to 4 bytes.
      {"bottom-up 24-bit.bmp",
       FileBytes(BmpFile{.width = 1, .height = 64, .rows = Repeat({1, 2, 3, 0}, 50)}),
       Join(Repeat({3, 2, 1}, 50), Bytes(42, 0))},
      // 12 rows of 3 pixels and two of the next, from the top.
      {"top-down 24-bit.bmp",
       FileBytes(BmpFile{.width = 3,
                         .height = -16,
                         .rows = Join(Repeat({1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0}, 12),
                                      Bytes{4, 5, 6, 4, 5, 6})}),
       Join(Bytes(27, 0), Bytes{6, 5, 4, 6, 5, 4, 0, 0, 0}, Repeat({3, 2, 1}, 36))},
      {"top-down palette.bmp",
       FileBytes(BmpFile{.width = 1,
                         .height = -16,
                         .bits = 8,
                         .palette = palette,
                         .rows = Repeat({5, 0, 0, 0}, 5)}),
       Join(Bytes(33, 0), Repeat({0x77, 0, 0}, 5))},
      // A run of 5 and a raw pixel of the 256.
      {"run-length 32-bit.tga",
       FileBytes(TgaFile{.type = 10,
                         .width = 16,
                         .height = 16,
                         .depth = 32,
                         .pixels = {0x84, 1, 2, 3, 4, 0x00, 5, 6, 7, 8}}),
       Join(Repeat({3, 2, 1, 4}, 5), Bytes{7, 6, 5, 8}, Bytes(1000, 0))},
      {"top-first run-length 24-bit.tga",
       FileBytes(TgaFile{.type = 10,
                         .width = 8,
                         .height = 8,
                         .depth = 24,
                         .descriptor = 0x20,
                         .pixels = {0x82, 1, 2, 3}}),
       Join(Bytes(168, 0), Repeat({3, 2, 1}, 3), Bytes(15, 0))},
      {"one plane.pcx",
       FileBytes(PcxFile{.xMax = 7, .yMax = 7, .bytesPerLine = 8, .data = {0xC5, 7}}),
       Join(Bytes(56, 0), Bytes{7, 7, 7, 7, 7, 0, 0, 0})},
      // 23000 of 30000 rows, past the 64 KiB a file's reader takes first.
      {"bottom-up 24-bit past the first buffer.bmp",
       FileBytes(BmpFile{.width = 1, .height = 30000, .rows = Repeat({1, 2, 3, 0}, 23000)}),
       Join(Repeat({3, 2, 1}, 23000), Bytes(3 * 7000, 0))},
      {"three planes.pcx",
       FileBytes(PcxFile{.xMax = 3, .yMax = 3, .planes = 3, .bytesPerLine = 4, .data = {0xC2, 9}}),
       Join(Bytes(36, 0), Bytes{9, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    std::string path = testing::TempDir() + "reader-contract-reused-" + c.name;
    ASSERT_TRUE(WriteBytes(path, c.file));
    for (bool fromPath : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fromPath ? " from the path" : " from memory"));
      // A block just freed is the one the allocator hands out next for its size.
      void* dirty = malloc(c.pixels.size());
      ASSERT_NE(dirty, nullptr);
      memset(dirty, 0xEE, c.pixels.size());
      // Kept from the compiler, which would drop stores to a block about to be freed.
      asm volatile("" : : "r"(dirty) : "memory");
      free(dirty);
      unsigned char* pixels = nullptr;
      int width = 0, height = 0, components = 0;
      int ok = fromPath
                   ? ChooseImageReader(c.name)(path.c_str(), &pixels, &width, &height, &components)
                   : ChooseMemoryImageReader(c.name)(c.file.data(), c.file.size(), c.name, &pixels,
                                                     &width, &height, &components);
      ASSERT_EQ(ok, 1);
      ASSERT_EQ(static_cast<size_t>(width) * height * components, c.pixels.size());
      EXPECT_EQ(Bytes(pixels, pixels + c.pixels.size()), c.pixels);
      free(pixels);
    }
    remove(path.c_str());
  }
}

#ifndef _WIN32
// Decodes `file` from a pipe while a thread writes it.
Decoded DecodeFromPipe(ImageDecoder decode, const Bytes& file) {
  std::thread writer;
  FILE* stream = OpenPipe(file, &writer);
  if (!stream) return {};
  Decoded result = DecodeStream(decode, stream);
  fclose(stream);
  writer.join();
  return result;
}

// `count` bytes that repeat only every 251.
Bytes Pattern(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<Byte>(i * 7 % 251);
  return bytes;
}

// A run-length TGA of 8-bit pixels, 256 x 256, in raw packets of 128
// whose 507th ends where the reader's first 64 KiB of the file do: its
// image ID takes the rest.
Bytes PacketsToTheBufferEdge() {
  Bytes pixels = Pattern(256 * 256), packets;
  for (size_t at = 0; at < pixels.size(); at += 128) {
    packets.push_back(127);
    packets.insert(packets.end(), pixels.begin() + at, pixels.begin() + at + 128);
  }
  TgaFile tga = {.type = 10,
                 .width = 256,
                 .height = 256,
                 .depth = 8,
                 .id = Bytes(115, 'i'),
                 .pixels = packets};
  EXPECT_EQ(18 + tga.id.size() + 507 * 129, 65536u);
  return FileBytes(tga);
}

// Every sample, PCX files whose palette block lies anywhere from the
// header on, and files whose parts cross the reader's first 64 KiB decode
// from a pipe exactly as from memory.
TEST(ReaderContractTest, AStreamGivesThePictureTheFileGives) {
  Bytes headerInBlock = FileBytes(PcxFile{.data = Bytes(672, 0x21)});  // 800 bytes in all
  headerInBlock[31] = 12;  // the marker, in the header's own 16-colour palette
  Bytes overOneBuffer;     // the block straddles the first 64 KiB the reader takes
  for (int i = 0; i < 65000; ++i) overOneBuffer.push_back(static_cast<Byte>(i * 7 % 0xC0));
  Bytes blockPastOneBuffer = FileBytes(PcxFile{.xMax = 249,
                                               .yMax = 259,
                                               .bytesPerLine = 250,
                                               .data = overOneBuffer,
                                               .trailer = PcxPaletteBlock(Bytes(768, 0x40))});
  // 8-bit rows over the grey ramp, 400 wide and unpadded: read in one piece,
  // the part past the first buffer straight from the file.
  BmpFile greyRows = {
      .width = 400, .height = 400, .bits = 8, .palette = GreyRamp(4), .rows = Pattern(400 * 400)};
  Bytes cutGreyRows = FileBytes(greyRows);
  cutGreyRows.resize(cutGreyRows.size() - 40000);
  Bytes edgePackets = PacketsToTheBufferEdge();
  std::vector<SampleImage> files = SampleImages();
  files.insert(
      files.end(),
      {
          {"header in the block.pcx", DecodePCX, false, headerInBlock},
          {"shorter than a block.pcx", DecodePCX, false, FileBytes(PcxFile{.data = {0x80}})},
          {"grey ramp.pcx", DecodePCX, false,
           FileBytes(PcxFile{.data = {0x80}, .trailer = PcxPaletteBlock(GreyRamp(3))})},
          {"block past the first buffer.pcx", DecodePCX, false, blockPastOneBuffer},
          {"cut in its scan lines.pcx", DecodePCX, false,
           FileBytes(PcxFile{.xMax = 2, .yMax = 2, .bytesPerLine = 3, .data = {1, 2, 3, 4}})},
          {"refused.pcx", DecodePCX, false, FileBytes(PcxFile{.version = 3})},
          {"gap past the first buffer.bmp", DecodeBMP, false,
           FileBytes(BmpFile{.width = 2, .gap = Pattern(70000), .rows = Pattern(8)})},
          {"grey rows past the first buffer.bmp", DecodeBMP, false, FileBytes(greyRows)},
          {"grey rows cut past the first buffer.bmp", DecodeBMP, false, cutGreyRows},
          {"image ID and colour map passed over past the first buffer.tga", DecodeTGA, false,
           FileBytes(TgaFile{.mapLength = 20000,
                             .mapEntryBits = 32,
                             .width = 2,
                             .id = Pattern(255),
                             .map = Pattern(80000),
                             .pixels = Pattern(6)})},
          {"colour-mapped pixels past the first buffer.tga", DecodeTGA, false,
           FileBytes(TgaFile{.type = 1,
                             .mapLength = 256,
                             .mapEntryBits = 24,
                             .width = 300,
                             .height = 300,
                             .depth = 8,
                             .map = Pattern(768),
                             .pixels = Pattern(300 * 300)})},
          {"packets to the first buffer's edge.tga", DecodeTGA, false, edgePackets},
          {"packets to the first buffer's edge, general path.tga", DecodeTGAPlain, false,
           edgePackets},
          {"block past the first buffer, plain decoder.pcx", DecodePCXPlain, false,
           blockPastOneBuffer},
      });
  for (const SampleImage& file : files) {
    SCOPED_TRACE(file.name);
    ExpectSameDecoded(DecodeFromPipe(file.decode, file.bytes),
                      DecodeBytes(ChooseMemoryImageReader(file.name.c_str()), file.bytes));
  }
}

// As a program meets a pipe: by a name that its reader opens.
TEST(ReaderContractTest, ANamedPipeGivesThePictureTheFileGives) {
  for (const SampleImage& sample : SampleImages()) {
    if (sample.name != "pcx1.pcx") continue;
    std::string path = testing::TempDir() + "reader-contract-fifo.pcx";
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for writing waits for its reader.
    std::thread writer([&] { WriteAndClose(open(path.c_str(), O_WRONLY), sample.bytes); });
    Decoded fromPipe;
    unsigned char* pixels = nullptr;
    fromPipe.ok =
        ReadPCX(path.c_str(), &pixels, &fromPipe.width, &fromPipe.height, &fromPipe.components);
    writer.join();
    unlink(path.c_str());
    ASSERT_EQ(fromPipe.ok, 1);
    fromPipe.pixels.assign(pixels, pixels + fromPipe.width * fromPipe.height * fromPipe.components);
    free(pixels);
    ExpectSameDecoded(fromPipe, DecodeBytes(ReadPCXFromMemory, sample.bytes));
  }
}

// Files of each reader large enough to take many reads from a pipe: a BMP
// of 196,608 bytes of rows and a PCX whose palette block is at its end.
std::vector<SampleImage> ManyReadFiles() {
  Bytes lines;
  for (size_t y = 0; y < 256; ++y) {
    Bytes line = Pattern(256 + y);
    line.erase(line.begin(), line.begin() + y);
    lines = Join(lines, PcxRunLength(line));
  }
  return {
      {"large.bmp", DecodeBMP, false,
       FileBytes(BmpFile{.width = 256, .height = 256, .rows = Pattern(256 * 256 * 3)})},
      {"large with its palette.pcx", DecodePCX, false,
       FileBytes(PcxFile{.xMax = 255,
                         .yMax = 255,
                         .bytesPerLine = 256,
                         .data = lines,
                         .trailer = PcxPaletteBlock(Pattern(768))})},
      {"large.tga", DecodeTGA, false,
       FileBytes(TgaFile{.width = 256, .height = 256, .pixels = Pattern(256 * 256 * 3)})},
  };
}

std::atomic<int> signalsCaught;

// A read that a signal interrupts, under a handler installed without
// SA_RESTART as timers' often are, is read again: a pipe trickled into
// while the decoding thread is signalled between pieces gives the picture
// the file gives.
TEST(ReaderContractTest, AReadThatASignalInterruptsIsReadAgain) {
  struct sigaction action = {}, previous;
  action.sa_handler = [](int) { ++signalsCaught; };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  signalsCaught = 0;
  pthread_t decoding = pthread_self();
  for (const SampleImage& file : ManyReadFiles()) {
    SCOPED_TRACE(file.name);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    signal(SIGPIPE, SIG_IGN);  // a decode that stops early closes the pipe
    std::thread writer([&] {
      const size_t kPiece = 4096;
      for (size_t at = 0; at < file.bytes.size(); at += kPiece) {
        // The reader waits in read for the next piece when the signal comes.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        pthread_kill(decoding, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        size_t piece = std::min(kPiece, file.bytes.size() - at);
        if (write(ends[1], file.bytes.data() + at, piece) != static_cast<ssize_t>(piece)) break;
      }
      close(ends[1]);
    });
    FILE* stream = fdopen(ends[0], "rb");
    ASSERT_NE(stream, nullptr);
    Decoded fromPipe = DecodeStream(file.decode, stream);
    fclose(stream);
    writer.join();
    ExpectSameDecoded(fromPipe,
                      DecodeBytes(ChooseMemoryImageReader(file.name.c_str()), file.bytes));
  }
  EXPECT_GT(signalsCaught, 0);
  sigaction(SIGUSR1, &previous, nullptr);
}

#ifdef __GLIBC__
// A stream of `bytes` whose reads fail with EIO from byte `good` on, and
// which can seek when `seekable`, as a file can.
struct FailingStream {
  const Bytes* bytes;
  size_t good;
  bool seekable;
  size_t at = 0;
};

FILE* OpenFailingStream(FailingStream* stream) {
  cookie_io_functions_t functions = {};
  if (stream->seekable)
    functions.seek = [](void* cookie, off64_t* offset, int whence) -> int {
      auto* stream = static_cast<FailingStream*>(cookie);
      off64_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<off64_t>(stream->at)
                                          : static_cast<off64_t>(stream->bytes->size());
      stream->at = static_cast<size_t>(*offset += base);
      return 0;
    };
  functions.read = [](void* cookie, char* dst, size_t size) -> ssize_t {
    auto* stream = static_cast<FailingStream*>(cookie);
    if (stream->at >= stream->good) {
      errno = EIO;
      return -1;
    }
    size_t take = std::min(size, stream->good - stream->at);
    memcpy(dst, stream->bytes->data() + stream->at, take);
    stream->at += take;
    return static_cast<ssize_t>(take);
  };
  return fopencookie(stream, "rb", functions);
}
#endif

// A read error other than an interruption fails the decode, silently and
// with errno kept, wherever in the file it comes; a file that ends there
// instead loads.
TEST(ReaderContractTest, AReadErrorFailsTheDecode) {
#ifdef __GLIBC__
  for (const SampleImage& file : ManyReadFiles()) {
    for (auto [good, seekable] : {std::pair{size_t{1000}, false},
                                  {file.bytes.size() / 2, false},
                                  {file.bytes.size() - 10, false},
                                  {size_t{1000}, true}}) {
      SCOPED_TRACE(file.name + " failing after " + std::to_string(good) + " bytes" +
                   (seekable ? ", seekable" : ""));
      FailingStream failing = {.bytes = &file.bytes, .good = good, .seekable = seekable};
      FILE* stream = OpenFailingStream(&failing);
      ASSERT_NE(stream, nullptr);
      errno = 0;
      Decoded got = DecodeStream(file.decode, stream);
      EXPECT_EQ(errno, EIO);
      fclose(stream);
      ExpectResult(got, {});
      Bytes cut(file.bytes.begin(), file.bytes.begin() + good);
      EXPECT_EQ(DecodeBytes(ChooseMemoryImageReader(file.name.c_str()), cut).ok, 1);
    }
  }
#else
  GTEST_SKIP() << "fopencookie is glibc's";
#endif
}

// The options API fails the same reads, with the system's reason.
TEST(ReaderContractTest, AReadErrorIsUnreadableInTheOptionsApi) {
#ifdef __GLIBC__
  struct Counting {
    int allocated = 0;
    int released = 0;
  } counting;
  ImageAllocator allocator = {[](size_t bytes, void* user) {
                                ++static_cast<Counting*>(user)->allocated;
                                return malloc(bytes);
                              },
                              [](void* block, void* user) {
                                ++static_cast<Counting*>(user)->released;
                                free(block);
                              },
                              &counting};
  for (const SampleImage& file : ManyReadFiles()) {
    // At the first byte, inside the header, and inside the pixels into
    // malloc's block, the caller's allocator's and the caller's buffer.
    for (int way = -1; way < 4; ++way) {
      SCOPED_TRACE(file.name + " way " + std::to_string(way));
      size_t good = way == -1 ? 0 : way == 0 ? 10 : 1000;
      FailingStream failing = {.bytes = &file.bytes, .good = good, .seekable = false};
      FILE* stream = OpenFailingStream(&failing);
      ASSERT_NE(stream, nullptr);
      ImageSource source = ImageSource::File(stream, file.name.c_str());
      Bytes buffer(way == 3 ? 64 << 20 : 0);
      ImageResult result = way == 3   ? ReadImageInto(source, buffer.data(), buffer.size())
                           : way == 2 ? ReadImage(source, {.allocator = allocator})
                                      : ReadImage(source);
      fclose(stream);
      EXPECT_EQ(result.status, ImageStatus::kUnreadable);
      EXPECT_EQ(result.systemError, EIO);
      EXPECT_EQ(result.pixels, nullptr);
      EXPECT_EQ(std::string(result.message), file.name + ": cannot be read: " + strerror(EIO));
    }
  }
  EXPECT_EQ(counting.allocated, counting.released);
#else
  GTEST_SKIP() << "fopencookie is glibc's";
#endif
}

// How many bytes of stack a thread takes to run `work`, over what it takes
// to run nothing: the stack is painted before and searched after.
template <typename Work>
size_t StackBytes(Work work) {
  const size_t kStackBytes = 256 << 10;
  const unsigned char kPaint = 0xA5;
  auto used = [&](bool run) {
    unsigned char* stack = static_cast<unsigned char*>(aligned_alloc(1 << 16, kStackBytes));
    memset(stack, kPaint, kStackBytes);
    std::pair<Work*, bool> job = {&work, run};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackBytes);
    pthread_t thread;
    pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
          auto* job = static_cast<std::pair<Work*, bool>*>(argument);
          if (job->second) (*job->first)();
          return nullptr;
        },
        &job);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    size_t untouched = 0;  // stacks grow down on every host this builds for
    while (untouched < kStackBytes && stack[untouched] == kPaint) ++untouched;
    free(stack);
    return kStackBytes - untouched;
  };
  return used(true) - used(false);
}

// ImageReader.h promises that a decode takes at most 16 KiB of the calling
// thread's stack, the C library's reads and messages included, whether
// standard output is buffered or not.
// AddressSanitizer widens every frame, so under it the figure is only
// printed.
TEST(ReaderContractTest, ADecodeTakesLittleStack) {
  std::vector<SampleImage> files = SampleImages();
  files.insert(files.end(),
               {
                   {"compressed BMP", DecodeBMP, false, FileBytes(BmpFile{.compression = 1})},
                   {"16-bit BMP", DecodeBMP, false, FileBytes(BmpFile{.bits = 16})},
                   {"not a PCX", DecodePCX, false, FileBytes(PcxFile{.manufacturer = 11})},
                   {"PCX version 3", DecodePCX, false, FileBytes(PcxFile{.version = 3})},
                   {"TGA type 33", DecodeTGA, false, FileBytes(TgaFile{.type = 33})},
                   {"TGA of 12 bits", DecodeTGA, false, FileBytes(TgaFile{.depth = 12})},
               });
  std::string figures;
  // Unbuffered, the C library formats a message in a buffer on the stack.
  for (bool buffered : {true, false}) {
    size_t worst = 0;
    fflush(stdout);
    setvbuf(stdout, nullptr, buffered ? _IOFBF : _IONBF, BUFSIZ);
    testing::internal::CaptureStdout();
    for (const SampleImage& file : files) {
      FILE* stream = OpenBytes(file.bytes.data(), file.bytes.size());
      ASSERT_NE(stream, nullptr);
      size_t used = StackBytes([&] {
        unsigned char* pixels = nullptr;
        int width, height, components;
        if (file.decode(stream, "a/path/of/some/length.pcx", &pixels, &width, &height, &components))
          free(pixels);
      });
      fclose(stream);
      worst = std::max(worst, used);
      figures +=
          file.name + (buffered ? " buffered: " : " unbuffered: ") + std::to_string(used) + "\n";
#ifndef QUORVANE_UNDER_ASAN
      EXPECT_LE(used, 16u << 10) << file.name << (buffered ? "" : ", standard output unbuffered");
#endif
    }
    testing::internal::GetCapturedStdout();
    setvbuf(stdout, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
    figures += std::string("the deepest decode took ") + std::to_string(worst) +
               " bytes of stack, standard output " + (buffered ? "buffered\n" : "unbuffered\n");
  }
  printf("%s", figures.c_str());
}
#endif

TEST(ChooseImageReaderTest, PicksByTheLastThreeLettersInAnyCase) {
  struct Case {
    const char* name;
    ImageReader reader;
  } cases[] = {
      {"texture.bmp", ReadBMP}, {"IMAGE.BMP", ReadBMP}, {"photobmp", ReadBMP},
      {"x.PCX", ReadPCX},       {"a/b.pCx", ReadPCX},   {"x.Tga", ReadTGA},
      {"tga", ReadTGA},         {"ab", nullptr},        {"", nullptr},
      {"image.jpg", nullptr},   {"image", nullptr},     {"x.bmp ", nullptr},
      {"x.b\xcdp", nullptr},    {"x.tgb", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseImageReader(c.name), c.reader) << c.name;
}

// No name at all is a name no reader takes.
TEST(ChooseImageReaderTest, ANullNameChoosesNoReader) {
  EXPECT_EQ(ChooseImageReader(nullptr), nullptr);
  EXPECT_EQ(ChooseMemoryImageReader(nullptr), nullptr);
  Bytes file = FileBytes(BmpFile{});
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      ReadImageFromMemory(file.data(), file.size(), nullptr, &pixels, &width, &height, &components),
      0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pixels, nullptr);
}

}  // namespace

}  // namespace quorvane::detail
