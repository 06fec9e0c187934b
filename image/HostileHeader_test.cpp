// Headers claiming huge pictures over a few bytes of file. Over the size
// limit a reader refuses at once. Just under it, it hands out the zeroed
// allocation, whose pages a short file never touches: the peak resident
// memory while decoding must stay far below the claim, which also shows
// that the missing part is never written out pixel by pixel.
#include <quorvane/ImageDecode.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ByteReader.h"
#include "DecodeForTest.h"
#include "Decoding.h"
#include "Formats.h"
#include "ImageFiles.h"

#ifdef _WIN32
#include <psapi.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvane::detail {

namespace {

// Far below the 2 GiB claims. AddressSanitizer poisons the shadow of every
// block it hands out, one byte for each eight, so under it an eighth of
// the claim is its own and allowed on top.
long AllowedGrowthKiB(uint64_t claimedBytes) {
  const long kAllowedKiB = 64 * 1024;
#ifdef QUORVANE_UNDER_ASAN
  return kAllowedKiB + static_cast<long>(claimedBytes / 8 / 1024);
#else
  static_cast<void>(claimedBytes);
  return kAllowedKiB;
#endif
}

enum class Resident { kNow, kPeak };

#ifdef _WIN32
long ResidentKiB(Resident which) {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(
      (which == Resident::kPeak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) / 1024);
}

// The pages this process has touched that were not yet mapped: a read of
// a fresh page counts, though it maps the shared page of zeros and adds
// nothing resident.
long PageFaults() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PageFaultCount);
}

// Windows keeps one peak for the process's whole life. The peak from
// before the first case is small, and could only make a growth look larger.
std::string ResetPeakResident() { return ""; }
#else
// A figure in KiB from the kernel's status of this process.
long StatusKiB(const char* field) {
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  long value = -1;
  size_t length = strlen(field);
  while (status && fgets(line, sizeof line, status))
    if (strncmp(line, field, length) == 0 && line[length] == ':') value = atol(line + length + 1);
  if (status) fclose(status);
  return value;
}

long ResidentKiB(Resident which) { return StatusKiB(which == Resident::kPeak ? "VmHWM" : "VmRSS"); }

long PageFaults() {
  rusage usage;
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt + usage.ru_majflt : -1;
}

// Sets the kernel's peak resident size back to the current size: empty
// when done, else why it cannot be, as where /proc/self/clear_refs is
// missing, not writable, or older than the peak's reset.
std::string ResetPeakResident() {
  FILE* clearRefs = fopen("/proc/self/clear_refs", "w");
  bool reset = clearRefs && fputs("5", clearRefs) >= 0;
  reset = clearRefs && fclose(clearRefs) == 0 && reset;
  if (reset) return "";
  return std::string("the peak resident size cannot be reset: /proc/self/clear_refs: ") +
         strerror(errno);
}
#endif

// A options-API result handed out as the classic API's readers hand theirs.
int HandOut(const ImageResult& result, unsigned char** pixels, int* width, int* height,
            int* components) {
  *pixels = result.pixels;
  *width = result.width;
  *height = result.height;
  *components = result.components;
  return result.Loaded();
}

// ReadImage with every variant over a stream, as an ImageDecoder: for the
// variants only the options API reads, the reader by the name or content,
int DecodeEveryVariant(FILE* stream, const char* name, unsigned char** pixels, int* width,
                       int* height, int* components) {
  return HandOut(ReadImage(ImageSource::File(stream, name)), pixels, width, height, components);
}

// or the TGA reader whatever the name.
int DecodeTGAEveryVariant(FILE* file, const char* name, unsigned char** pixels, int* width,
                          int* height, int* components) {
  return HandOut(
      ReadImage(ImageSource::File(file, name), {.reader = ReaderChoice::kNamed, .format = "tga"}),
      pixels, width, height, components);
}

struct Hostile {
  const char* what;
  ImageDecoder decode;
  Bytes file;
  int ok;
  bool fromPipe = false;  // else from a FILE that can seek
};

TEST(HostileHeaderTest, HugeClaimsAreRefusedOrCostOnlyUntouchedPages) {
  const Hostile cases[] = {
      {"TGA of 18 bytes, 65535 x 65535 x 32 bits", DecodeTGA,
       FileBytes(TgaFile{.width = 65535, .height = 65535, .depth = 32}), 0},
      {"BMP of (2^31 - 1) x 2 pixels", DecodeBMP,
       FileBytes(BmpFile{.fileSize = 0, .width = 0x7fffffff, .height = 2}), 0},
      {"PCX with xMax and yMax 65535", DecodePCX,
       FileBytes(PcxFile{.xMax = 65535, .yMax = 65535, .bytesPerLine = 0x7fff}), 0},
      // Each of these claims over 2,147,000,000 bytes of picture.
      {"TGA 8 bits, 65535 x 32767", DecodeTGA,
       FileBytes(TgaFile{.width = 65535, .height = 32767, .depth = 8}), 1},
      {"TGA run-length 32 bits, 65535 x 8191, one run", DecodeTGA,
       FileBytes(TgaFile{
           .type = 10, .width = 65535, .height = 8191, .depth = 32, .pixels = {0xFF, 1, 2, 3, 4}}),
       1},
      {"TGA colour-mapped 24 bits, 65535 x 10922", DecodeTGA,
       FileBytes(TgaFile{.type = 1,
                         .mapLength = 2,
                         .mapEntryBits = 24,
                         .width = 65535,
                         .height = 10922,
                         .depth = 8,
                         .map = {1, 2, 3, 4, 5, 6},
                         .pixels = {0, 1}}),
       1},
      {"TGA run-length colour-mapped 32 bits, 65535 x 8191", DecodeTGA,
       FileBytes(TgaFile{.type = 9,
                         .mapLength = 1,
                         .mapEntryBits = 32,
                         .width = 65535,
                         .height = 8191,
                         .depth = 8,
                         .map = {1, 2, 3, 4},
                         .pixels = {0x85, 0}}),
       1},
      {"BMP 24 bits, 715827882 x 1", DecodeBMP,
       FileBytes(BmpFile{.fileSize = 0, .width = 715827882, .rows = {1, 2, 3, 4, 5, 6}}), 1},
      // A palette of black, which is no grey ramp.
      {"BMP 8 bits through a palette, 715827882 x 1", DecodeBMP,
       FileBytes(BmpFile{.fileSize = 0,
                         .width = 715827882,
                         .bits = 8,
                         .palette = Bytes(1024, 0),
                         .rows = {1, 2}}),
       1},
      {"BMP 32 bits, 536870911 x 1", DecodeBMP,
       FileBytes(BmpFile{.fileSize = 0, .width = 536870911, .bits = 32, .rows = {1, 2, 3, 4}}), 1},
      {"PCX one plane, 32767 x 65535", DecodePCX,
       FileBytes(PcxFile{.xMax = 32766, .yMax = 65534, .bytesPerLine = 32767, .data = {0xFF, 7}}),
       1},
      {"PCX three planes, 32767 x 21845", DecodePCX,
       FileBytes(PcxFile{
           .xMax = 32766, .yMax = 21844, .planes = 3, .bytesPerLine = 32767, .data = {0xFF, 7, 9}}),
       1},
      {"TGA grey 8 bits, right to left, 65535 x 32767, in the options API", DecodeTGAEveryVariant,
       FileBytes(
           TgaFile{.type = 3, .width = 65535, .height = 32767, .depth = 8, .descriptor = 0x10}),
       1},
      {"TGA run-length grey and alpha, 65535 x 16383, one run, in the options API",
       DecodeTGAEveryVariant,
       FileBytes(TgaFile{
           .type = 11, .width = 65535, .height = 16383, .depth = 16, .pixels = {0xFF, 1, 2}}),
       1},
      {"TGA 16-bit indices into 65535 entries claimed, 65535 x 10922, in the options API",
       DecodeTGAEveryVariant,
       FileBytes(TgaFile{.type = 1,
                         .mapLength = 65535,
                         .mapEntryBits = 24,
                         .width = 65535,
                         .height = 10922,
                         .depth = 16,
                         .map = {1, 2, 3}}),
       1},
      {"TGA 32 bits, opaque by its extension area, 65535 x 8191, in the options API",
       DecodeTGAEveryVariant,
       TgaWithExtension(FileBytes(TgaFile{.width = 65535, .height = 8191, .depth = 32}), 0), 1},
      // A palette that is no grey ramp: the picture expands to RGB.
      {"PCX one plane through a palette, 32767 x 21845", DecodePCX,
       FileBytes(PcxFile{.xMax = 32766,
                         .yMax = 21844,
                         .bytesPerLine = 32767,
                         .trailer = PcxPaletteBlock(Bytes(768, 0x40))}),
       1},
      // From a pipe the end is read after the pixels, which are then made
      // opaque or put through the palette: the pixels the file gave alone.
      {"TGA 32 bits, opaque by its extension area, 65535 x 8191, in the options API, from a pipe",
       DecodeTGAEveryVariant,
       TgaWithExtension(
           FileBytes(TgaFile{.width = 65535, .height = 8191, .depth = 32, .pixels = {1, 2, 3, 4}}),
           0),
       1, true},
      {"PCX one plane through a palette, 32767 x 21845, from a pipe", DecodePCX,
       FileBytes(PcxFile{.xMax = 32766,
                         .yMax = 21844,
                         .bytesPerLine = 32767,
                         .data = {0xFF, 7, 0xC2, 9},
                         .trailer = PcxPaletteBlock(Bytes(768, 0x40))}),
       1, true},
      {"PCX of 1 bit, 65535 x 32767, through ReadImage", DecodeEveryVariant,
       FileBytes(PcxFile{.bitsPerPixel = 1,
                         .xMax = 65534,
                         .yMax = 32766,
                         .bytesPerLine = 8192,
                         .data = {0xFF, 7}}),
       1},
      {"PCX of 4 planes of 1 bit, 32767 x 21845, through ReadImage", DecodeEveryVariant,
       FileBytes(PcxFile{.bitsPerPixel = 1,
                         .xMax = 32766,
                         .yMax = 21844,
                         .planes = 4,
                         .bytesPerLine = 4096,
                         .data = {0xFF, 7}}),
       1},
  };
  long worstKiB = 0;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.fromPipe) continue;
    FILE* stream = OpenBytes(c.file.data(), c.file.size());
#else
    FILE* stream = c.fromPipe ? OpenFilledPipe(c.file) : OpenBytes(c.file.data(), c.file.size());
#endif
    ASSERT_NE(stream, nullptr);
    if (std::string why = ResetPeakResident(); !why.empty()) GTEST_SKIP() << why;
    long before = ResidentKiB(Resident::kNow);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, components = 0;
    testing::internal::CaptureStdout();
    int ok = c.decode(stream, "hostile", &pixels, &width, &height, &components);
    testing::internal::GetCapturedStdout();
    long growthKiB = ResidentKiB(Resident::kPeak) - before;
    fclose(stream);
    EXPECT_EQ(ok, c.ok);
    uint64_t claimedBytes = 0;
    if (ok) {
      claimedBytes = static_cast<uint64_t>(width) * height * components;
      EXPECT_GT(claimedBytes, 2147000000u);
      free(pixels);
    }
    EXPECT_LT(growthKiB, AllowedGrowthKiB(claimedBytes));
    printf("%s: peak resident memory grew by %ld KiB\n", c.what, growthKiB);
    if (growthKiB > worstKiB) worstKiB = growthKiB;
  }
  printf("worst: %ld KiB\n", worstKiB);
}

// A 32-bit BMP cut short costs what its 24-bit twin does: whether every
// fourth byte is 0, and the 255 written in its place, concern only the
// pixels the file holds, 16 of 64 million here, through the classic reader
// and the options API either row order. Those 16 are made opaque and the
// rest stays zero. Reading the zeroed block's pages would add nothing
// resident where they map the page of zeros, but each costs a fault.
TEST(HostileHeaderTest, ACutShort32BitBmpCostsWhatIts24BitTwinDoes) {
  const int kSide = 8000;
  const Bytes stored = Join(Repeat({1, 2, 3, 0}, 15), Bytes{4, 5, 6, 0});
  const struct {
    const char* what;
    RowOrder rows;
    bool classic;
  } ways[] = {
      {"ReadBMP", RowOrder::kBottomFirst, true},
      {"ReadImage, bottom row first", RowOrder::kBottomFirst, false},
      {"ReadImage, top row first", RowOrder::kTopFirst, false},
  };
  for (const auto& way : ways) {
    long growthKiB[2] = {}, faults[2] = {};
    for (uint16_t bits : {24, 32}) {
      SCOPED_TRACE(testing::Message() << way.what << ", " << bits << " bits");
      Bytes file =
          FileBytes(BmpFile{.width = kSide, .height = kSide, .bits = bits, .rows = stored});
      if (std::string why = ResetPeakResident(); !why.empty()) GTEST_SKIP() << why;
      long before = ResidentKiB(Resident::kNow), faultsBefore = PageFaults();
      ImageResult result;
      if (way.classic) {
        FILE* stream = OpenBytes(file.data(), file.size());
        ASSERT_NE(stream, nullptr);
        testing::internal::CaptureStdout();
        int ok = DecodeBMP(stream, "short.bmp", &result.pixels, &result.width, &result.height,
                           &result.components);
        testing::internal::GetCapturedStdout();
        fclose(stream);
        ASSERT_EQ(ok, 1);
      } else {
        result = ReadImage(ImageSource::Memory(file.data(), file.size(), "short.bmp"),
                           {.rows = way.rows});
        ASSERT_EQ(result.status, ImageStatus::kCutShort) << result.message;
      }
      faults[bits == 32] = PageFaults() - faultsBefore;
      growthKiB[bits == 32] = ResidentKiB(Resident::kPeak) - before;
      ASSERT_EQ(result.components, bits / 8);
      const size_t rowBytes = size_t{kSide} * result.components;
      const unsigned char* filled =
          result.pixels + (way.rows == RowOrder::kTopFirst ? (kSide - 1) * rowBytes : 0);
      const size_t filledBytes = stored.size() / result.components * result.components;
      if (!way.classic) {
        EXPECT_EQ(result.missingBytes, uint64_t{kSide} * rowBytes - filledBytes);
      }
      for (size_t i = 0; bits == 32 && i < filledBytes; ++i) {
        size_t component = i % 4, pixel = i / 4;
        unsigned char expected = component == 3 ? 255 : stored[4 * pixel + 2 - component];
        ASSERT_EQ(filled[i], expected) << "byte " << i;
      }
      // The rest of the stored row, and a row the file did not reach.
      const unsigned char* unfilled =
          result.pixels + (way.rows == RowOrder::kTopFirst ? 0 : rowBytes);
      EXPECT_EQ(std::count(filled + filledBytes, filled + rowBytes, 0), rowBytes - filledBytes);
      EXPECT_EQ(std::count(unfilled, unfilled + rowBytes, 0), rowBytes);
      free(result.pixels);
    }
    printf(
        "%s: %ld and %ld page faults, peak resident memory grew by %ld and %ld KiB, at 24 and "
        "32 bits\n",
        way.what, faults[0], faults[1], growthKiB[0], growthKiB[1]);
    // Four bytes a pixel where the twin has three: under AddressSanitizer,
    // the shadow of the larger block on top.
    const long kShadowKiB = AllowedGrowthKiB(uint64_t{kSide} * kSide) - AllowedGrowthKiB(0);
    EXPECT_LT(faults[1], faults[0] + kShadowKiB / 4 + 1024) << way.what;
    EXPECT_LT(growthKiB[1], growthKiB[0] + kShadowKiB + 1024) << way.what;
  }
}

// The options API's BMP variants: run-length codes that skip a huge
// picture, and 1-bit rows, cost untouched pages too.
TEST(HostileHeaderTest, OptionsApiBmpVariantsCostOnlyUntouchedPages) {
  const Bytes palette = {0, 0, 0, 0, 9, 9, 9, 0};
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"BMP RLE8, 715827882 x 1: one run, then end of picture",
       FileBytes(BmpFile{.fileSize = 0,
                         .width = 715827882,
                         .bits = 8,
                         .compression = 1,
                         .coloursUsed = 2,
                         .palette = palette,
                         .rows = {255, 1, 0, 1}})},
      {"BMP RLE4, 32767 x 21845: deltas to the last row",
       FileBytes(BmpFile{.fileSize = 0,
                         .width = 32767,
                         .height = 21845,
                         .bits = 4,
                         .compression = 2,
                         .coloursUsed = 2,
                         .palette = palette,
                         .rows = Join(Repeat({0, 2, 255, 255}, 85), Bytes{4, 0x11, 0, 1})})},
      {"BMP 1 bit, 715827882 x 1, cut short",
       FileBytes(BmpFile{
           .fileSize = 0, .width = 715827882, .bits = 1, .palette = palette, .rows = {0xFF}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string why = ResetPeakResident(); !why.empty()) GTEST_SKIP() << why;
    long before = ResidentKiB(Resident::kNow);
    ImageResult result = ReadImage(ImageSource::Memory(c.file.data(), c.file.size(), "x.bmp"));
    long growthKiB = ResidentKiB(Resident::kPeak) - before;
    EXPECT_TRUE(result.Loaded()) << result.message;
    EXPECT_GT(result.bytes, 2147000000u);
    free(result.pixels);
    EXPECT_LT(growthKiB, AllowedGrowthKiB(result.bytes));
    printf("%s: peak resident memory grew by %ld KiB\n", c.what, growthKiB);
  }
}

#if GTEST_HAS_DEATH_TEST && defined(__linux__) && !defined(QUORVANE_UNDER_ASAN)
// The address-space limit before LimitAddressSpace, which ExitChild puts
// back.
rlimit limitBefore;

// Leaves room for `budgetBytes` more of address space. For a child
// process, where the limit ends with it; the sanitizer's own reservations
// would not keep to one.
bool LimitAddressSpace(rlim_t budgetBytes) {
  if (getrlimit(RLIMIT_AS, &limitBefore) != 0) return false;
  rlimit limit = limitBefore;
  limit.rlim_cur = static_cast<rlim_t>(StatusKiB("VmSize")) * 1024 + budgetBytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Clang's profile runtime, in a coverage build, which writes its counts
// at exit; a death test's child, which leaves by _exit, writes them
// itself, with room to do it.
extern "C" __attribute__((weak)) int __llvm_profile_write_file();

[[noreturn]] void ExitChild(int code) {
  if (__llvm_profile_write_file && setrlimit(RLIMIT_AS, &limitBefore) == 0)
    __llvm_profile_write_file();
  _exit(code);
}

// Where the test's own allocations go, so that the compiler cannot take
// them as unused and assume they succeed.
void* volatile allocated;

// Whether the host keeps the limit: qemu's user mode, for one, takes it
// and goes on as before, so that nothing fails for want of room there.
bool AddressSpaceLimitIsKept() {
  pid_t child = fork();
  if (child == 0) {
    bool limited = LimitAddressSpace(16 << 20);
    allocated = malloc(64 << 20);
    _exit(limited && !allocated ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A stream of `file`: a pipe's read end, which cannot seek, or a file's.
FILE* OpenStream(const Bytes& file, bool pipe) {
  if (!pipe) return OpenBytes(file.data(), file.size());
  std::thread writer;
  FILE* stream = OpenPipe(file, &writer);
  // The writer ends with the process.
  if (writer.joinable()) writer.detach();
  return stream;
}

// Decodes `stream` with room for `budgetBytes` more of address space and
// exits with 0 when the decode succeeds, 1 when it fails.
[[noreturn]] void DecodeInLimitedAddressSpace(ImageDecoder decode, FILE* stream,
                                              rlim_t budgetBytes) {
  if (!stream || !LimitAddressSpace(budgetBytes)) _exit(2);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  ExitChild(decode(stream, "hostile", &pixels, &width, &height, &components) ? 0 : 1);
}

// Scratch buffers are bounded by the picture's row, and a picture without
// rows or columns needs none: the first three decode with a few MiB of
// address space to spare, where a buffer sized by its header would not fit.
// A scratch buffer that does not fit refuses the picture; the same file
// decodes with room enough. A pipe read for its end is not held for it.
TEST(HostileHeaderDeathTest, ScratchBuffersAreBoundedAndRefuseThePictureWhenTheyDoNotFit) {
  const rlim_t kMiB = 1 << 20;
  const Bytes paletteRow = FileBytes(BmpFile{
      .fileSize = 0, .width = 715827882, .bits = 8, .palette = Bytes(1024, 0), .rows = {1, 2}});
  const Bytes planesRow =
      FileBytes(PcxFile{.xMax = 32766, .planes = 255, .bytesPerLine = 32767, .data = {0xC1, 0x07}});
  Bytes longPipe = FileBytes(PcxFile{.xMax = 9, .bytesPerLine = 10});
  longPipe.resize(40 * kMiB, 0xC1);
  Bytes largePipe = FileBytes(PcxFile{.xMax = 4095, .yMax = 4095, .bytesPerLine = 4096});
  largePipe.resize(40 * kMiB, 0xC1);
  // Its runs of one, two bytes a pixel, and its palette block: within the
  // stream's hold, so that the palette is found.
  Bytes largePalettePipe = largePipe;
  largePalettePipe.resize(128 + 2 * 4096 * 4096);
  largePalettePipe = Join(largePalettePipe, PcxPaletteBlock(Bytes(768, 9)));
  const Bytes wideMap = FileBytes(
      TgaFile{.type = 1, .mapLength = 65535, .mapEntryBits = 24, .depth = 16, .map = {1, 2, 3}});
  Bytes longAlphaPipe = FileBytes(TgaFile{.depth = 32});
  longAlphaPipe.resize(40 * kMiB, 0x81);
  Bytes largeAlphaPipe = FileBytes(TgaFile{.width = 4096, .height = 4096, .depth = 32});
  largeAlphaPipe.resize(40 * kMiB, 0x81);
  const struct {
    const char* what;
    ImageDecoder decode;
    Bytes file;
    bool pipe;
    rlim_t budgetBytes;
    int exitCode;
  } cases[] = {
      {"BMP of 715827882 x 0 through a palette: no row of indices", DecodeBMP,
       FileBytes(BmpFile{.width = 715827882, .height = 0, .bits = 8, .palette = Bytes(1024, 0)}),
       false, 4 * kMiB, 0},
      {"PCX of 1 x 1 in 249 planes of 30968 bytes: no 7.7 MB scan line", DecodePCX,
       FileBytes(PcxFile{.planes = 249, .bytesPerLine = 30968, .data = {0xC1, 0x07}}), false,
       4 * kMiB, 0},
      {"PCX of 32767 x 0 in 255 planes: no line buffer", DecodePCX,
       FileBytes(
           PcxFile{.yMin = 1, .xMax = 32766, .yMax = 0, .planes = 255, .bytesPerLine = 32767}),
       false, 4 * kMiB, 0},
      {"BMP of 715827882 x 1 through a palette: its 2 GiB fit, its row of indices does not",
       DecodeBMP, paletteRow, false, 2304 * kMiB, 1},
      {"BMP of 715827882 x 1 through a palette, with room for its row of indices", DecodeBMP,
       paletteRow, false, 3072 * kMiB, 0},
      {"PCX of 32767 x 1 in 255 planes: its 8 MB fit, its line buffer does not", DecodePCX,
       planesRow, false, 12 * kMiB, 1},
      {"PCX of 32767 x 1 in 255 planes, with room for its line buffer", DecodePCX, planesRow, false,
       24 * kMiB, 0},
      {"PCX of 10 x 1 and 40 MiB after it from a pipe: read for its palette only as far as such "
       "a picture's file can reach, it decodes in 4 MiB",
       DecodePCX, longPipe, true, 4 * kMiB, 0},
      {"PCX of 40 MiB from a pipe, with room for it", DecodePCX, longPipe, true, 128 * kMiB, 0},
      {"PCX of 4096 x 4096 from a pipe of 40 MiB, read as it comes for the palette at its end: "
       "its indices, in a block with room for the 48 MiB a palette would make of them, fit",
       DecodePCX, largePipe, true, 56 * kMiB, 0},
      {"PCX of 4096 x 4096 through its palette from a pipe of 32 MiB: its 48 MiB picture, made "
       "in place from its indices, fits",
       DecodePCX, largePalettePipe, true, 56 * kMiB, 0},
      {"PCX of 4096 x 4096 from a pipe of 40 MiB, with room for it", DecodePCX, largePipe, true,
       128 * kMiB, 0},
      {"TGA of 16-bit indices into 65535 entries: its 256 KiB colour table does not fit",
       DecodeTGAEveryVariant, wideMap, false, 160 * 1024, 1},
      {"TGA of 16-bit indices into 65535 entries, with room for its colour table",
       DecodeTGAEveryVariant, wideMap, false, 4 * kMiB, 0},
      {"TGA of 1 x 1 with alpha and 40 MiB after it from a pipe: read for its footer only as "
       "far as such a picture's file can reach, it decodes in 4 MiB",
       DecodeTGAEveryVariant, longAlphaPipe, true, 4 * kMiB, 0},
      {"TGA of 40 MiB with alpha from a pipe, with room for it", DecodeTGAEveryVariant,
       longAlphaPipe, true, 128 * kMiB, 0},
      {"TGA of 4096 x 4096 with alpha from a pipe of 40 MiB: its 64 MiB picture does not fit in "
       "16 MiB",
       DecodeTGAEveryVariant, largeAlphaPipe, true, 16 * kMiB, 1},
      {"TGA of 4096 x 4096 with alpha from a pipe of 40 MiB: its picture fits, and the stream, "
       "read as it comes for the footer at its end, is not held",
       DecodeTGAEveryVariant, largeAlphaPipe, true, 80 * kMiB, 0},
  };
  bool kept = AddressSpaceLimitIsKept();
  for (const auto& c : cases) {
    if (c.exitCode != 0 && !kept) {
      printf("skipped, as the host keeps no address-space limit: %s\n", c.what);
      continue;
    }
    EXPECT_EXIT(DecodeInLimitedAddressSpace(c.decode, OpenStream(c.file, c.pipe), c.budgetBytes),
                testing::ExitedWithCode(c.exitCode), "")
        << c.what;
  }
}

// With no room left for the byte reader's buffer a file reads as empty:
// every reader fails on it, and a pipe cannot be read to its end for a
// palette block. Exits with 0 when all of that holds.
[[noreturn]] void ReadWithoutABuffer() {
  // The file fits in the pipe, so its writer is done before the limit:
  // a thread that ended later would give back its stack as room.
  std::thread writer;
  FILE* stream = OpenPipe(FileBytes(PcxFile{}), &writer);
  if (writer.joinable()) writer.join();
  if (!stream || !LimitAddressSpace(0)) _exit(2);
  // Every block the heap can still give is taken, so a 64 KiB one cannot be.
  void* taken = nullptr;
  while (void* block = malloc(4096)) {
    memcpy(block, &taken, sizeof taken);
    taken = block;
  }
  allocated = taken;
  ByteReader in(stream);
  unsigned char tail[769];
  bool found = false;
  bool empty = !in.owned && NextByte(&in) == 0 && in.atEnd &&
               !ReadTail(&in, tail, sizeof tail, &found) && !found;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  for (const Format& format : ClassicFormats())
    empty = empty && !format.decode(stream, "hostile", &pixels, &width, &height, &components);
  ExitChild(empty ? 0 : 1);
}

TEST(HostileHeaderDeathTest, AFileWithoutRoomForItsBufferReadsAsEmpty) {
  if (!AddressSpaceLimitIsKept()) GTEST_SKIP() << "the host keeps no address-space limit";
  EXPECT_EXIT(ReadWithoutABuffer(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace

}  // namespace quorvane::detail
