#include <gtest/gtest.h>
#include <quorvane/ImageDecode.h>
#include <quorvane/ImageReader.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "ByteReader.h"
#include "DecodeForTest.h"
#include "Formats.h"
#include "ImageFiles.h"
#include "SampleImages.h"
#include "StatusNames.h"

namespace quorvane {
namespace {

using detail::Format;
using detail::FormatNameList;
using detail::SuffixList;

// The name does two jobs: its suffix can choose the reader, and it begins the messages. The caller
// has to release the pixels of a loaded result, with free, PixelsOf or its own allocator's
// Release.
ImageResult FromMemory(const Bytes& file, const char* name, const ImageOptions& options = {}) {
  return ReadImage(ImageSource::Memory(file.data(), file.size(), name), options);
}

// Copies the pixels and frees the block, so the result's pointer dangles afterwards although the
// result is taken as const. Call it once for each result, and not for pixels in a caller's own
// buffer, which free must not get.
Bytes PixelsOf(const ImageResult& result) {
  Bytes pixels(result.pixels, result.pixels + result.bytes);
  free(result.pixels);
  return pixels;
}

// A 2 x 2 32-bit BMP whose pixels, bottom row first, are these RGBA values.
Bytes Bgra2x2(const Bytes& rgba) {
  // BMP stores blue first, so red and blue change places: 10, 20, 30, 0 becomes 30, 20, 10, 0. A
  // row is 2 x 4 = 8 bytes, already a multiple of four, so no padding is added. The length of rgba
  // must be a multiple of four, or the loop reads past its end.
  Bytes rows;
  for (size_t i = 0; i < rgba.size(); i += 4)
    rows.insert(rows.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
  return FileBytes(BmpFile{.width = 2, .height = 2, .bits = 32, .rows = rows});
}

// Alpha takes the values 0, 255, 128 and 64, and the pixel of alpha 0 has a colour, so dropping
// alpha and multiplying by it give different results. At least one alpha must stay above zero: a
// BMP whose alphas are all zero is read as opaque, as FactsDescribeTheFile shows.
const Bytes kRgba = {10, 20, 30, 0, 200, 100, 50, 255, 0, 0, 0, 128, 255, 255, 255, 64};

// Every sample loads through the options API; with the classic API's variants
// as through the classic readers, whatever chooses its reader, nothing printed.
TEST(ImageDecodeTest, EverySampleLoadsAsTheClassicReadersLoadIt) {
  for (const SampleImage& sample : SampleImages()) {
    SCOPED_TRACE(sample.name);
    Decoded first =
        DecodeBytes(ChooseMemoryImageReader(sample.name.c_str()), sample.bytes, "sample");
    for (ReaderChoice choice : {ReaderChoice::kByNameOrContent, ReaderChoice::kByName,
                                ReaderChoice::kByContent, ReaderChoice::kNamed}) {
      // A TGA of no columns has a header no TGA with a picture has.
      if (choice == ReaderChoice::kByContent && sample.name == "tga2-empty.tga") continue;
      ImageOptions options{.reader = choice,
                           .format = sample.name.c_str() + sample.name.size() - 3,
                           .variants = Variants::kClassic};
      ImageResult every = FromMemory(sample.bytes, sample.name.c_str(),
                                     {.reader = choice, .format = options.format});
      EXPECT_TRUE(every.Loaded()) << every.message;
      free(every.pixels);
      testing::internal::CaptureStdout();
      ImageResult result = FromMemory(sample.bytes, sample.name.c_str(), options);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      ASSERT_EQ(result.Loaded(), first.ok == 1) << result.message;
      if (!first.ok) continue;
      EXPECT_EQ(result.width, first.width);
      EXPECT_EQ(result.height, first.height);
      EXPECT_EQ(result.components, first.components);
      EXPECT_TRUE(result.facts.classicReadersTake);
      EXPECT_EQ(result.facts.storedComponents, first.components);
      EXPECT_EQ(PixelsOf(result), first.pixels);
    }
    std::string path = testing::TempDir() + sample.name;
    ASSERT_TRUE(WriteBytes(path, sample.bytes));
    ImageResult fromFile =
        ReadImage(ImageSource::Path(path.c_str()), {.variants = Variants::kClassic});
    ASSERT_EQ(fromFile.Loaded(), first.ok == 1) << fromFile.message;
    if (first.ok) {
      EXPECT_EQ(PixelsOf(fromFile), first.pixels);
    }
  }
}

// The spellings before 2.1 mean what the new ones do until they go: the
// enumerator is the same value and the member is set alike, on every
// sample and on a file the classic readers refuse. That they warn is the
// deprecated_spellings test's.
TEST(ImageDecodeTest, TheDeprecatedSpellingsAgreeWithTheNewOnes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EXPECT_EQ(Variants::kFirstWay, Variants::kClassic);
  std::vector<Bytes> files = {FileBytes(TgaFile{.type = 3, .depth = 8, .pixels = {7}})};
  for (const SampleImage& sample : SampleImages()) files.push_back(sample.bytes);
  bool refused = false;
  for (const Bytes& file : files) {
    ImageResult result = FromMemory(file, "", {.reader = ReaderChoice::kByContent});
    EXPECT_EQ(result.facts.firstWayTakes, result.facts.classicReadersTake);
    refused |= result.Loaded() && !result.facts.classicReadersTake;
    free(result.pixels);
  }
  EXPECT_TRUE(refused);
#pragma GCC diagnostic pop
}

// Each field content looks at, one value it takes and one it does not.
TEST(ImageDecodeTest, ContentLooksAtEveryFieldItNames) {
  const Bytes tga = FileBytes(TgaFile{.pixels = {1, 2, 3}});
  const Bytes mapped = FileBytes(TgaFile{
      .type = 1, .mapLength = 1, .mapEntryBits = 24, .depth = 8, .map = {1, 2, 3}, .pixels = {0}});
  struct Case {
    const char* what;
    // A reference member set by brace initialization keeps a temporary alive as long as the array,
    // so the FileBytes results in the table last through the loop. Giving Case a constructor would
    // end that and leave them dangling.
    const Bytes& file;
    // The offset of the one byte replaced by value. In a TGA header, 1 is the map type, 2 the
    // image type, 7 the bits of a map entry, 12 the low byte of the width, 16 the depth and 17 the
    // descriptor.
    size_t at;
    Byte value;
    const char* format;
  } cases[] = {
      {"BMP", FileBytes(BmpFile{}), 1, 'M', "BMP"},
      {"B without M", FileBytes(BmpFile{}), 1, 'N', nullptr},
      {"PCX version 5", FileBytes(PcxFile{}), 1, 5, "PCX"},
      {"PCX version 6", FileBytes(PcxFile{}), 1, 6, nullptr},
      {"PCX encoding 2", FileBytes(PcxFile{}), 2, 2, nullptr},
      {"TGA", tga, 2, 2, "TGA"},
      {"TGA map type 2", tga, 1, 2, nullptr},
      {"TGA type 4", tga, 2, 4, nullptr},
      {"TGA grey", tga, 2, 3, nullptr},  // 24 bits
      {"TGA run-length grey", tga, 2, 11, nullptr},
      {"TGA depth 16", tga, 16, 16, "TGA"},
      {"TGA depth 12", tga, 16, 12, nullptr},
      {"TGA width 0", tga, 12, 0, nullptr},
      {"TGA interleaved", tga, 17, 0x40, nullptr},
      {"TGA 9 alpha bits", tga, 17, 9, nullptr},
      {"TGA mapped", mapped, 2, 1, "TGA"},
      {"TGA mapped, run-length", mapped, 2, 9, "TGA"},
      {"TGA mapped without a map", mapped, 1, 0, nullptr},
      {"TGA mapped, 24-bit indices", mapped, 16, 24, nullptr},
      {"TGA mapped, 16-bit indices", mapped, 16, 16, "TGA"},
      {"TGA map of 12-bit entries", mapped, 7, 12, nullptr},
      {"TGA map of 15-bit entries", mapped, 7, 15, "TGA"},
      {"TGA map of 16-bit entries", mapped, 7, 16, "TGA"},
      {"TGA map of 32-bit entries", mapped, 7, 32, "TGA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The patch goes into a copy, because many rows share tga or mapped and each row must differ
    // from its base in one byte only.
    Bytes file = c.file;
    file[c.at] = c.value;
    // The null third argument passes no footer, so the header alone has to decide.
    const char* format = ImageFormatOfContent(file.data(), file.size(), nullptr);
    EXPECT_EQ(format ? std::string(format) : "none", c.format ? c.format : "none");
  }
  // Grey needs two fields to agree, which the table, changing one byte at a time, cannot show:
  // type 3 is taken with 8 or 16 bits and refused with 24.
  Bytes grey = tga;
  grey[2] = 3;
  for (Byte bits : {8, 16, 24}) {
    grey[16] = bits;
    EXPECT_EQ(ImageFormatOfContent(grey.data(), grey.size(), nullptr) != nullptr, bits != 24);
  }
  // A TGA header is 18 bytes long, so 17 bytes of a good file are one too few to be recognised.
  EXPECT_EQ(ImageFormatOfContent(tga.data(), 17, nullptr), nullptr);
}

TEST(ImageDecodeTest, ContentChoosesTheReaderForANameThatSaysNothing) {
  const Bytes bmp = FileBytes(BmpFile{.rows = {1, 2, 3, 0}});
  const Bytes pcx = FileBytes(PcxFile{.data = {7}});
  const Bytes tga = FileBytes(TgaFile{.pixels = {1, 2, 3}});
  Bytes tgaWithFooter = tga;
  // A TGA footer is 26 bytes: two four-byte offsets, here zero for no extension and no developer
  // area, then the 18-byte signature.
  for (int i = 0; i < 8; ++i) tgaWithFooter.push_back(0);
  const char signature[] = "TRUEVISION-XFILE.";
  // The sizeof counts the terminating zero, which belongs to the signature: 17 characters and one
  // zero byte make 18.
  tgaWithFooter.insert(tgaWithFooter.end(), signature, signature + sizeof signature);
  struct Case {
    const char* what;
    const Bytes& file;
    const char* format;
  } cases[] = {{"BMP", bmp, "BMP"},
               {"PCX", pcx, "PCX"},
               {"TGA by its header", tga, "TGA"},
               {"TGA by its footer", tgaWithFooter, "TGA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This name has no suffix that picks a reader, so the default choice falls back to the
    // content.
    ImageResult result = FromMemory(c.file, "/dev/stdin");
    ASSERT_EQ(result.status, ImageStatus::kLoaded) << result.message;
    EXPECT_STREQ(result.facts.format, c.format);
    free(result.pixels);
    std::string_view head(reinterpret_cast<const char*>(c.file.data()), 18);
    EXPECT_STREQ(
        ImageFormatOfContent(c.file.data(), c.file.size(), c.file.data() + c.file.size() - 26),
        c.format);
    EXPECT_EQ(head.size(), 18u);
  }
  // A TGA header with a field no TGA holds is no TGA to content.
  Bytes odd = tga;
  // Byte 16 is the depth, and 7 bits is no TGA depth. With no suffix to go by either, no reader is
  // left to take the file.
  odd[16] = 7;
  EXPECT_EQ(FromMemory(odd, "noname").status, ImageStatus::kNotThisFormat);
}

// What each failure says, and that it hands out nothing.
TEST(ImageDecodeTest, FailuresSayWhatAndWhy) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  png.resize(80);
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  gif.resize(80);
  // The lists of formats are the build's.
  std::string gifMessage =
      "gif: not a " + FormatNameList() + " file (it starts as a GIF file does)";
  std::string nameMessage = "x: the name does not end in " + SuffixList();
  const Bytes pcx = FileBytes(PcxFile{.data = {7}});
  const Bytes jpeg = FileBytes(BmpFile{.compression = 4, .rows = {0xFF, 0xD8, 0xFF, 0}});
  const Bytes bigTga = FileBytes(TgaFile{.width = 300, .height = 200, .pixels = {}});
  const Bytes badTga = FileBytes(TgaFile{.type = 2, .depth = 7});
  const Bytes hugeGrey = FileBytes(TgaFile{.type = 3, .width = 40000, .height = 40000, .depth = 8});
  struct Case {
    const char* what;
    const Bytes file;
    const char* name;
    ImageOptions options;
    ImageStatus status;
    const char* message;
  } cases[] = {
      {"empty", {}, "e.bmp", {}, ImageStatus::kDamaged, "e.bmp: the file is empty"},
      {"a PNG named .bmp",
       png,
       "p.bmp",
       {},
       ImageStatus::kNotThisFormat,
       "p.bmp: not a BMP file (it starts as a PNG file does)"},
      {"a PCX named .bmp",
       pcx,
       "p.bmp",
       {},
       ImageStatus::kNotThisFormat,
       "p.bmp: not a BMP file (it starts as a PCX file does)"},
      {"a GIF without a suffix", gif, "gif", {}, ImageStatus::kNotThisFormat, gifMessage.c_str()},
      {"no reader by that name",
       pcx,
       "x",
       {.reader = ReaderChoice::kNamed, .format = "gif"},
       ImageStatus::kNotThisFormat,
       "x: no reader is named \"gif\""},
      {"a name without a suffix",
       pcx,
       "x",
       {.reader = ReaderChoice::kByName},
       ImageStatus::kNotThisFormat,
       nameMessage.c_str()},
      {"a header cut short",
       Bytes(pcx.begin(), pcx.begin() + 60),
       "c.pcx",
       {},
       ImageStatus::kDamaged,
       "c.pcx: the file ends 60 bytes in, inside the PCX header"},
      {"over the bytes allowed",
       bigTga,
       "b.tga",
       {.maxBytes = 300 * 200 * 3 - 1},
       ImageStatus::kTooLarge,
       "b.tga: 300 x 200 x 3 bytes is 180000 bytes, over the limit of 179999 (maxBytes)"},
      {"over the width allowed",
       bigTga,
       "b.tga",
       {.maxWidth = 299},
       ImageStatus::kTooLarge,
       "b.tga: 300 x 200 pixels is 300 wide, over the limit of 299 (maxWidth)"},
      {"over the height allowed",
       bigTga,
       "b.tga",
       {.maxHeight = 199},
       ImageStatus::kTooLarge,
       "b.tga: 300 x 200 pixels is 200 high, over the limit of 199 (maxHeight)"},
      {"too large once converted",
       bigTga,
       "b.tga",
       {.components = 4, .maxBytes = 300 * 200 * 3},
       ImageStatus::kTooLarge,
       "b.tga: 300 x 200 x 4 bytes is 240000 bytes, over the limit of 180000 (maxBytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageResult result = FromMemory(c.file, c.name, c.options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(result.pixels, nullptr);
  }
  ImageResult damaged = FromMemory(badTga, "d.tga");
  EXPECT_EQ(damaged.status, ImageStatus::kDamaged);
  EXPECT_EQ(damaged.damagedAt, 16u);
  // The classic API refuses a variant with its message; the options API names it.
  ImageResult refused = FromMemory(jpeg, "r.bmp");
  EXPECT_EQ(refused.status, ImageStatus::kUnsupportedVariant);
  EXPECT_NE(std::string(refused.message).find("r.bmp: "), std::string::npos);
  EXPECT_STREQ(refused.facts.format, "BMP");
  EXPECT_FALSE(refused.facts.classicReadersTake);
  free(refused.pixels);
}

// What a file no reader takes starts as, where that is a kind people
// often misname; and the names that choose no reader.
TEST(ImageDecodeTest, MessagesNameWhatAFileIs) {
  struct Case {
    std::string head;
    const char* kind;
  } cases[] = {{"\xFF\xD8\xFF\xE0", "JPEG"},
               {"GIF89a", "GIF"},
               {"II*", "TIFF"},
               {std::string("MM\0*", 4), "TIFF"},
               {std::string("RIFF\0\0\0\0WEBP", 12), "WebP"},
               {std::string("RIFF\0\0\0\0WAVE", 12), nullptr},
               {"qoif", "QOI"},
               {"DDS ", "DDS"},
               {"B", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    Bytes file(c.head.begin(), c.head.end());
    file.resize(200);
    std::string want =
        c.kind ? std::string("x.bmp: not a BMP file (it starts as a ") + c.kind + " file does)"
               : "x.bmp: not a BMP file";
    EXPECT_EQ(FromMemory(file, "x.bmp").message, want);
    EXPECT_EQ(ImageFormatOfContent(file.data(), 1, nullptr), nullptr);
  }
  // Every reader says so, those without a signature too, whether the file
  // ends inside their header or not, and hands out no facts of its own.
  for (const Case& c : cases) {
    for (const char* format : {"BMP", "PCX", "TGA"}) {
      for (size_t size : {size_t{20}, size_t{200}}) {
        if (!c.kind) continue;
        SCOPED_TRACE(testing::Message() << c.kind << " of " << size << " bytes as " << format);
        Bytes file(c.head.begin(), c.head.end());
        file.resize(size);
        ImageResult result =
            FromMemory(file, "x", {.reader = ReaderChoice::kNamed, .format = format});
        EXPECT_EQ(result.status, ImageStatus::kNotThisFormat);
        EXPECT_EQ(result.message, std::string("x: not a ") + format + " file (it starts as a " +
                                      c.kind + " file does)");
        EXPECT_EQ(result.facts.format, nullptr);
        EXPECT_EQ(result.damagedAt, 0u);
      }
    }
  }
  const Bytes bmp = FileBytes(BmpFile{.rows = {1, 2, 3, 0}});
  EXPECT_STREQ(FromMemory(bmp, nullptr, {.reader = ReaderChoice::kNamed}).message,
               "(unnamed): no reader is named \"\"");
  ImageResult anyCase = FromMemory(bmp, nullptr, {.reader = ReaderChoice::kNamed, .format = "Bmp"});
  EXPECT_EQ(anyCase.status, ImageStatus::kLoaded);
  free(anyCase.pixels);
  // A BMP read as a TGA: its file size's low byte is no image type.
  EXPECT_STREQ(FromMemory(bmp, "x", {.reader = ReaderChoice::kNamed, .format = "TGA"}).message,
               "x: image type 58 is no TGA type");
}

TEST(ImageDecodeTest, FilesThatCannotBeReadGiveTheSystemsReason) {
  ImageResult missing = ReadImage(ImageSource::Path("no/such/file.bmp"));
  EXPECT_EQ(missing.status, ImageStatus::kUnreadable);
  EXPECT_EQ(missing.systemError, ENOENT);
  EXPECT_EQ(std::string(missing.message),
            std::string("no/such/file.bmp: cannot be opened: ") + strerror(ENOENT));
  // The folder's name ends in .bmp so that the suffix finds a reader, and the failure comes from
  // reading the folder instead of from the name.
  std::string folder = testing::TempDir() + "folder.bmp";
  std::filesystem::create_directories(folder);
  ImageResult directory = ReadImage(ImageSource::Path(folder.c_str()));
  EXPECT_EQ(directory.status, ImageStatus::kUnreadable);
  EXPECT_EQ(directory.systemError, EISDIR);
  EXPECT_EQ(std::string(directory.message), folder + ": cannot be read: " + strerror(EISDIR));
#ifndef _WIN32
  // One opened already, as standard input may be: the same, whichever
  // reader the content would choose.
  FILE* opened = fopen(folder.c_str(), "rb");
  ASSERT_TRUE(opened);
  for (ReaderChoice reader : {ReaderChoice::kByName, ReaderChoice::kByContent}) {
    // The name "-" chooses no reader, yet even by name the read error is what gets reported, not
    // the missing suffix. The stream is used for both rounds and closed here, so ReadImage must
    // leave it open.
    ImageResult read = ReadImage(ImageSource::File(opened, "-"), {.reader = reader});
    EXPECT_EQ(read.systemError, EISDIR);
    EXPECT_EQ(std::string(read.message), std::string("-: cannot be read: ") + strerror(EISDIR));
  }
  fclose(opened);
#endif
}

// A file that ends inside its pixels loads, saying how much it lacks.
TEST(ImageDecodeTest, AFileCutShortLoadsAndSaysWhatIsMissing) {
  const Bytes tga = FileBytes(TgaFile{.width = 4, .height = 2, .pixels = Bytes(3 * 5, 9)});
  ImageResult result = FromMemory(tga, "short.tga");
  ASSERT_EQ(result.status, ImageStatus::kCutShort);
  EXPECT_EQ(result.missingBytes, 9u);
  EXPECT_STREQ(result.message,
               "short.tga: the file ends early: 9 of the picture's 24 bytes are missing and left "
               "black");
  Bytes pixels = PixelsOf(result);
  EXPECT_EQ(Bytes(pixels.begin() + 15, pixels.end()), Bytes(9, 0));
  // Counted in bytes of the picture handed out, the message as the field.
  struct Case {
    int components;
    uint64_t missing;
    const char* message;
  } cases[] = {
      {1, 3,
       "short.tga: the file ends early: 3 of the picture's 8 bytes are missing and left black"},
      {4, 12,
       "short.tga: the file ends early: 12 of the picture's 32 bytes are missing and left black"},
  };
  for (const Case& c : cases) {
    ImageResult converted = FromMemory(tga, "short.tga", {.components = c.components});
    EXPECT_EQ(converted.status, ImageStatus::kCutShort);
    EXPECT_EQ(converted.missingBytes, c.missing);
    EXPECT_STREQ(converted.message, c.message);
    free(converted.pixels);
  }
}

// Forced components follow one table of rules, grey by BT.601 luma with
// Pillow's rounding.
TEST(ImageDecodeTest, ComponentsAreConvertedAsAsked) {
  const Bytes file = Bgra2x2(kRgba);
  // The weights add up to 65536, so the shift by 16 divides by their sum, white stays 255 and a
  // grey pixel keeps its value. Adding 0x8000 rounds to nearest: 200, 100, 50 gives 8139550, or
  // 124.2, and so 124.
  auto luma = [](int r, int g, int b) {
    return static_cast<Byte>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
  };
  struct Case {
    int components;
    // Going to 3 or 1 components drops alpha without blending: the first pixel keeps 10, 20, 30
    // although its alpha is 0. A count of 0 leaves the file's own, which is 4 here.
    Bytes pixels;
  } cases[] = {
      {0, kRgba},
      {4, kRgba},
      {3, {10, 20, 30, 200, 100, 50, 0, 0, 0, 255, 255, 255}},
      {2, {luma(10, 20, 30), 0, luma(200, 100, 50), 255, 0, 128, 255, 64}},
      {1, {luma(10, 20, 30), luma(200, 100, 50), 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components);
    ImageResult result = FromMemory(file, "c.bmp", {.components = c.components});
    ASSERT_EQ(result.status, ImageStatus::kLoaded) << result.message;
    EXPECT_EQ(result.components, c.components ? c.components : 4);
    EXPECT_EQ(PixelsOf(result), c.pixels);
  }
  // Grey widened: alpha 255 where the file has none.
  const Bytes grey = FileBytes(TgaFile{.width = 2, .depth = 8, .pixels = {7, 250}});
  ImageResult wide = FromMemory(grey, "g.tga", {.components = 4});
  EXPECT_EQ(PixelsOf(wide), (Bytes{7, 7, 7, 255, 250, 250, 250, 255}));
  EXPECT_EQ(luma(255, 255, 255), 255);
}

// An allocator that counts its blocks and the most bytes it had out at
// once.
struct PeakAllocator {
  std::map<void*, size_t> live;
  size_t liveBytes = 0;
  size_t peakBytes = 0;
  int blocks = 0;
  static void* Allocate(size_t bytes, void* user) {
    auto* self = static_cast<PeakAllocator*>(user);
    void* block = malloc(bytes);
    self->live[block] = bytes;
    self->liveBytes += bytes;
    self->peakBytes = std::max(self->peakBytes, self->liveBytes);
    ++self->blocks;
    return block;
  }
  static void Release(void* block, void* user) {
    auto* self = static_cast<PeakAllocator*>(user);
    self->liveBytes -= self->live[block];
    self->live.erase(block);
    free(block);
  }
  ImageAllocator Get() { return {Allocate, Release, this}; }
};

Bytes TopRowFirst(const Bytes& bottomFirst, size_t rowBytes) {
  Bytes flipped;
  for (size_t end = bottomFirst.size(); end >= rowBytes && rowBytes; end -= rowBytes)
    flipped.insert(flipped.end(), bottomFirst.begin() + (end - rowBytes),
                   bottomFirst.begin() + end);
  return flipped;
}

// The samples, and pictures of 3 and 4 bytes large enough for 2 MiB pages
// (4 MiB), with grey of 1 and 2 and premultiplied alpha among the samples.
std::vector<SampleImage> ConversionSamples() {
  std::vector<SampleImage> samples = SampleImages();
  for (Byte depth : {24, 32}) {
    uint16_t side = 1024;
    Bytes pixels(size_t{side} * side * depth / 8);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Byte>(i * 7 + i / 4093);
    samples.push_back({.name = "large" + std::to_string(depth) + ".tga",
                       .bytes = FileBytes(TgaFile{.width = side,
                                                  .height = side,
                                                  .depth = depth,
                                                  .descriptor = Byte(depth == 32 ? 8 : 0),
                                                  .pixels = pixels})});
  }
  return samples;
}

// Every sample at every count of components, straight and premultiplied,
// either row order, against the rules applied here to its stored pixels;
// allocated, by the caller's allocator and into the caller's buffer. The
// conversion is made in the one block the picture is decoded into, of the
// larger of the two pictures, or in the caller's buffer where the stored
// one fits it; a copy of the picture as stored is made only for a buffer
// too small for it.
TEST(ImageDecodeTest, EveryStoredCountConvertsToEveryOther) {
  auto luma = [](const Byte* rgb) {
    return static_cast<Byte>((rgb[0] * 19595 + rgb[1] * 38470 + rgb[2] * 7471 + 0x8000) >> 16);
  };
  for (const SampleImage& sample : ConversionSamples()) {
    ImageResult stored = FromMemory(sample.bytes, sample.name.c_str());
    if (!stored.Loaded()) continue;
    int from = stored.components;
    bool storedPremultiplied = stored.facts.alpha == AlphaVerdict::kPremultiplied;
    Bytes pixels = PixelsOf(stored);
    for (int to = 1; to <= 4; ++to) {
      for (AlphaForm form : {AlphaForm::kStraight, AlphaForm::kPremultiplied}) {
        SCOPED_TRACE(sample.name + " to " + std::to_string(to) +
                     (form == AlphaForm::kPremultiplied ? " premultiplied" : ""));
        Bytes want;
        for (size_t at = 0; at < pixels.size(); at += from) {
          Byte rgba[4] = {pixels[at], pixels[at], pixels[at], 255};
          if (from >= 3) memcpy(rgba, &pixels[at], 3);
          if ((from == 2 || from == 4) && stored.facts.alpha != AlphaVerdict::kNone)
            rgba[3] = pixels[at + from - 1];
          bool premultiply = form == AlphaForm::kPremultiplied && !storedPremultiplied;
          bool divide = form == AlphaForm::kStraight && storedPremultiplied;
          for (int k = 0; k < 3 && (to == 2 || to == 4); ++k) {
            unsigned a = rgba[3], c = rgba[k];
            if (premultiply) rgba[k] = static_cast<Byte>((c * a + 127) / 255);
            if (divide)
              rgba[k] = static_cast<Byte>(a == 0 ? 0 : c >= a ? 255 : (c * 255 + a / 2) / a);
          }
          Byte grey = luma(rgba);
          if (to <= 2) want.push_back(grey);
          if (to >= 3) want.insert(want.end(), rgba, rgba + 3);
          if (to == 2 || to == 4) want.push_back(rgba[3]);
        }
        size_t storedBytes = pixels.size();
        size_t rowBytes = static_cast<size_t>(stored.width) * to;
        for (RowOrder rows : {RowOrder::kBottomFirst, RowOrder::kTopFirst}) {
          SCOPED_TRACE(rows == RowOrder::kTopFirst ? "top first" : "bottom first");
          const Bytes expected = rows == RowOrder::kTopFirst ? TopRowFirst(want, rowBytes) : want;
          ImageOptions options{.components = to, .rows = rows, .alpha = form};
          ImageResult got = FromMemory(sample.bytes, sample.name.c_str(), options);
          ASSERT_TRUE(got.Loaded());
          EXPECT_EQ(got.components, to);
          EXPECT_EQ(PixelsOf(got), expected);
          PeakAllocator counted;
          options.allocator = counted.Get();
          got = FromMemory(sample.bytes, sample.name.c_str(), options);
          ASSERT_TRUE(got.Loaded());
          EXPECT_EQ(counted.blocks, 1);
          EXPECT_EQ(counted.peakBytes, std::max<size_t>({storedBytes, expected.size(), 1}));
          EXPECT_EQ(Bytes(got.pixels, got.pixels + got.bytes), expected);
          PeakAllocator::Release(got.pixels, &counted);
          // A buffer of the picture handed out, and one with room for the
          // picture as stored: converted there, nothing allocated.
          for (size_t capacity : {expected.size(), std::max(storedBytes, expected.size())}) {
            SCOPED_TRACE(capacity);
            Bytes buffer(capacity + 1, 0xEE);
            PeakAllocator aside;
            options.allocator = aside.Get();
            got = ReadImageInto(
                ImageSource::Memory(sample.bytes.data(), sample.bytes.size(), sample.name.c_str()),
                buffer.data(), capacity, options);
            ASSERT_TRUE(got.Loaded());
            EXPECT_EQ(got.pixels, buffer.data());
            EXPECT_EQ(aside.blocks, storedBytes > capacity ? 1 : 0);
            EXPECT_EQ(aside.liveBytes, 0u);
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + expected.size()), expected);
            EXPECT_EQ(buffer.back(), 0xEE);
          }
        }
      }
    }
  }
}

// A picture whose stored form is over maxBytes loads where what is handed
// out is not: grey from colour takes a third of the bytes.
TEST(ImageDecodeTest, MaxBytesBoundsThePictureHandedOut) {
  const Bytes tga =
      FileBytes(TgaFile{.width = 300, .height = 200, .pixels = Bytes(300 * 200 * 3, 9)});
  struct Case {
    ImageOptions options;
    ImageStatus status;
    const char* message;
    Bytes pixel;
  } cases[] = {
      {{.components = 1, .maxBytes = 300 * 200}, ImageStatus::kLoaded, "", {9}},
      {{.components = 1, .maxBytes = 300 * 200 - 1},
       ImageStatus::kTooLarge,
       "g.tga: 300 x 200 x 1 bytes is 60000 bytes, over the limit of 59999 (maxBytes)"},
      {{.components = 2, .maxBytes = 300 * 200 * 3 - 1}, ImageStatus::kLoaded, "", {9, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ImageResult result = FromMemory(tga, "g.tga", c.options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_STREQ(result.message, c.message);
    if (result.Loaded()) {
      EXPECT_EQ(PixelsOf(result), Repeat(c.pixel, 300 * 200));
    }
  }
  ImageSource source = ImageSource::Memory(tga.data(), tga.size(), "g.tga");
  Bytes buffer(300 * 200);
  ImageResult small = ReadImageInto(source, buffer.data(), buffer.size() - 1, {.components = 1});
  EXPECT_EQ(small.status, ImageStatus::kTooLarge);
  EXPECT_STREQ(small.message,
               "g.tga: 300 x 200 x 1 bytes is 60000 bytes, over the limit of 59999 (the buffer's "
               "capacity)");
  // The picture as stored is held to the library's limit.
  const Bytes huge = FileBytes(BmpFile{.width = 40000, .height = 20000, .bits = 32});
  ImageResult refused = FromMemory(huge, "h.bmp", {.components = 1});
  EXPECT_EQ(refused.status, ImageStatus::kTooLarge);
  EXPECT_STREQ(refused.message,
               "h.bmp: 40000 x 20000 x 4 bytes as stored is 3200000000 bytes, over the limit of "
               "2147483647 (the library's)");
}

// An allocator that refuses its `failAt`th block and after.
struct RefusingAllocator {
  // Blocks are counted from 1: with 1 the first request fails, with 2 the first succeeds and the
  // second fails. The count lives in the object passed as user, so that object must outlive the
  // read.
  int failAt;
  int calls = 0;
  static void* Allocate(size_t bytes, void* user) {
    auto* self = static_cast<RefusingAllocator*>(user);
    return ++self->calls >= self->failAt ? nullptr : malloc(bytes);
  }
  static void Release(void* block, void*) { free(block); }
};

// A conversion is made in the one block the picture is decoded into.
TEST(ImageDecodeTest, AnAllocatorThatRefusesIsOutOfMemory) {
  const Bytes file = Bgra2x2(kRgba);
  for (int components : {3, 4}) {
    SCOPED_TRACE(components);
    ImageAllocator refused = {RefusingAllocator::Allocate, RefusingAllocator::Release, nullptr};
    RefusingAllocator first{.failAt = 1};
    refused.user = &first;
    ImageResult result =
        FromMemory(file, "a.bmp", {.components = components, .allocator = refused});
    EXPECT_EQ(result.status, ImageStatus::kOutOfMemory);
    EXPECT_EQ(result.pixels, nullptr);
    EXPECT_STREQ(result.message, "a.bmp: out of memory for a picture of 16 bytes");
    RefusingAllocator second{.failAt = 2};
    refused.user = &second;
    ImageResult loaded =
        FromMemory(file, "a.bmp", {.components = components, .allocator = refused});
    EXPECT_EQ(loaded.status, ImageStatus::kLoaded);
    EXPECT_EQ(second.calls, 1);
    free(loaded.pixels);
  }
}

TEST(ImageDecodeTest, PremultipliedAlphaAndTopRowFirst) {
  const Bytes file = Bgra2x2(kRgba);
  // White at alpha 64 becomes (255 x 64 + 127) / 255 = 64, and the pixel of alpha 0 loses its
  // colour.
  ImageResult multiplied = FromMemory(file, "a.bmp", {.alpha = AlphaForm::kPremultiplied});
  EXPECT_EQ(PixelsOf(multiplied),
            (Bytes{0, 0, 0, 0, 200, 100, 50, 255, 0, 0, 0, 128, 64, 64, 64, 64}));
  // Only whole rows change places; the pixels within a row keep their order.
  ImageResult top = FromMemory(file, "a.bmp", {.rows = RowOrder::kTopFirst});
  EXPECT_EQ(PixelsOf(top),
            (Bytes{0, 0, 0, 128, 255, 255, 255, 64, 10, 20, 30, 0, 200, 100, 50, 255}));
  // Each reader's own row order, flipped.
  for (const SampleImage& sample : SampleImages()) {
    SCOPED_TRACE(sample.name);
    ImageResult bottom = FromMemory(sample.bytes, sample.name.c_str());
    ImageResult topFirst =
        FromMemory(sample.bytes, sample.name.c_str(), {.rows = RowOrder::kTopFirst});
    ASSERT_EQ(bottom.status, topFirst.status);
    if (!bottom.Loaded()) continue;
    Bytes want = PixelsOf(bottom), got = PixelsOf(topFirst);
    // The cast comes before the multiplication, so the row's size is worked out in size_t and not
    // in int.
    size_t row = static_cast<size_t>(bottom.width) * bottom.components;
    // Row r from the start of one picture must equal row r from the end of the other: for r = 0,
    // the first row against the last.
    for (int r = 0; r < bottom.height; ++r)
      EXPECT_TRUE(std::equal(got.begin() + r * row, got.begin() + (r + 1) * row,
                             want.end() - (r + 1) * row))
          << "row " << r;
  }
}

// A file that stores premultiplied colours hands them out divided back
// when straight is asked, 0 where alpha is 0 and 255 where colour is alpha.
TEST(ImageDecodeTest, PremultipliedFilesAreDividedBackForStraight) {
  // Four cases: colour above an alpha of 0, which is kept when premultiplied is asked for and
  // becomes 0 when straight; all zero; colour equal to alpha, which gives 255; and plain division,
  // where 60, 30, 20 at alpha 128 gives 120, 60, 40.
  const Bytes stored = {40, 80, 120, 0, 0, 0, 0, 0, 100, 100, 100, 100, 60, 30, 20, 128};
  Bytes bgra;
  for (size_t i = 0; i < stored.size(); i += 4)
    bgra.insert(bgra.end(), {stored[i + 2], stored[i + 1], stored[i], stored[i + 3]});
  // The extension area is what marks the colours as premultiplied; the descriptor of 8 declares
  // eight alpha bits and says nothing of their form.
  const Bytes file = TgaWithExtension(
      FileBytes(TgaFile{.width = 2, .height = 2, .depth = 32, .descriptor = 8, .pixels = bgra}), 4);
  ImageResult asStored = FromMemory(file, "p.tga", {.alpha = AlphaForm::kPremultiplied});
  EXPECT_EQ(asStored.facts.alpha, AlphaVerdict::kPremultiplied);
  EXPECT_EQ(PixelsOf(asStored), stored);
  ImageResult straight = FromMemory(file, "p.tga", {.components = 4});
  EXPECT_EQ(PixelsOf(straight),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 100, 120, 60, 40, 128}));
}

#ifdef __linux__
// A large picture the file fills lies on 2 MiB pages unless the option or
// the environment says otherwise; the pixels are the same either way.
TEST(ImageDecodeTest, LargePicturesGoOnHugePagesUnlessTurnedOff) {
  // Rows of 1300 x 3 = 3900 bytes need no padding, so the file holds exactly the 5070000 bytes of
  // the picture.
  const int side = 1300;  // 4.8 MiB of picture
  const Bytes file = FileBytes(
      BmpFile{.width = side, .height = side, .rows = Bytes(BmpRowBytes(side, 24) * side, 77)});
  ImageResult huge = FromMemory(file, "big.bmp");
  ASSERT_EQ(huge.status, ImageStatus::kLoaded);
  // Starting on a multiple of 2 MiB is the visible sign of huge pages. PixelsOf then hands the
  // block to free, so such a block must be one that free accepts.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(huge.pixels) % (2 << 20), 0u);
  Bytes pixels = PixelsOf(huge);
  EXPECT_EQ(PixelsOf(FromMemory(file, "big.bmp", {.hugePages = false})), pixels);
  // The variable belongs to the whole process, so it is unset again below; left in place it would
  // reach tests that run later.
  setenv("QUORVANE_HUGE_PAGES", "0", 1);
  // Four components instead of three make the block a third larger, and only that size is checked
  // here.
  EXPECT_EQ(PixelsOf(FromMemory(file, "big.bmp", {.components = 4})).size(), 4 * pixels.size() / 3);
  unsetenv("QUORVANE_HUGE_PAGES");
  ImageResult small = FromMemory(Bgra2x2(kRgba), "small.bmp");
  EXPECT_TRUE(small.Loaded());
  free(small.pixels);
}
#endif

// Counts what a caller's allocator hands out and takes back.
struct CountingAllocator {
  int allocated = 0;
  int released = 0;
  static void* Allocate(size_t bytes, void* user) {
    ++static_cast<CountingAllocator*>(user)->allocated;
    return malloc(bytes);
  }
  static void Release(void* block, void* user) {
    ++static_cast<CountingAllocator*>(user)->released;
    free(block);
  }
  // The allocator holds a pointer to this object, which therefore must outlive each read and each
  // block still to be released.
  ImageAllocator Get() { return {Allocate, Release, this}; }
};

TEST(ImageDecodeTest, TheCallersAllocatorAndTheCallersBuffer) {
  const Bytes file = Bgra2x2(kRgba);
  CountingAllocator counting;
  for (int components : {0, 3}) {
    ImageResult result =
        FromMemory(file, "a.bmp", {.components = components, .allocator = counting.Get()});
    ASSERT_TRUE(result.Loaded());
    // Pixels from a caller's allocator go back through its own Release; a plain free would leave
    // the counts unequal. Since the test returns just the final block, the equality below also
    // requires that the decoder release any other block it took.
    counting.Release(result.pixels, &counting);
  }
  EXPECT_EQ(counting.allocated, counting.released);
  EXPECT_GE(counting.allocated, 2);

  ImageSource source = ImageSource::Memory(file.data(), file.size(), "a.bmp");
  // A header-only read reports the size after conversion, 2 x 2 x 3 = 12 bytes, and not the 16
  // stored, so a buffer can be sized from it before any pixel is read.
  ImageResult header = ReadImageHeader(source, {.components = 3});
  EXPECT_EQ(header.status, ImageStatus::kLoaded);
  EXPECT_EQ(header.pixels, nullptr);
  EXPECT_EQ(header.components, 3);
  EXPECT_EQ(header.bytes, 12u);
  EXPECT_STREQ(header.facts.format, "BMP");
  Bytes buffer(header.bytes, 0xEE);
  // The result points into the caller's buffer, so it must not be freed. Twelve bytes are enough
  // although the stored picture takes 16.
  ImageResult into = ReadImageInto(source, buffer.data(), buffer.size(), {.components = 3});
  EXPECT_EQ(into.pixels, buffer.data());
  EXPECT_EQ(buffer, (Bytes{10, 20, 30, 200, 100, 50, 0, 0, 0, 255, 255, 255}));
  // One byte short: refused, the buffer untouched.
  Bytes small(15, 0xEE);
  // Components 0 and 4 both need 16 bytes, one as stored and one as asked for. The 0xEE filling
  // would show any byte written before the refusal.
  for (int components : {0, 4}) {
    ImageResult refused =
        ReadImageInto(source, small.data(), small.size(), {.components = components});
    EXPECT_EQ(refused.status, ImageStatus::kTooLarge);
    EXPECT_EQ(refused.pixels, nullptr);
    EXPECT_EQ(small, Bytes(15, 0xEE));
  }
}

// Components no conversion makes, and ReadImageInto without a buffer, are
// refused by every entry point before the source is opened, read or
// anything allocated: a missing path is not found missing, an open file
// keeps its position, the caller's allocator is never called.
TEST(ImageDecodeTest, OptionsNoCallTakesAreRefusedBeforeTheSourceIsRead) {
  const Bytes file = Bgra2x2(kRgba);
  Bytes buffer(64, 0xEE);
  enum class Entry { kRead, kHeader, kInto };
  const struct {
    const char* what;
    int components;
    Entry entry;
    unsigned char* buffer;
    size_t capacity;
    const char* reason;
  } cases[] = {
      {"ReadImage, 5 components", 5, Entry::kRead, nullptr, 0,
       "ImageOptions::components is 5, where 0 to 4 are allowed"},
      {"ReadImage, 255 components", 255, Entry::kRead, nullptr, 0,
       "ImageOptions::components is 255, where 0 to 4 are allowed"},
      {"ReadImage, -1 components", -1, Entry::kRead, nullptr, 0,
       "ImageOptions::components is -1, where 0 to 4 are allowed"},
      {"ReadImage, INT_MIN components", INT_MIN, Entry::kRead, nullptr, 0,
       "ImageOptions::components is -2147483648, where 0 to 4 are allowed"},
      {"ReadImageHeader, 5 components", 5, Entry::kHeader, nullptr, 0,
       "ImageOptions::components is 5, where 0 to 4 are allowed"},
      {"ReadImageHeader, -3 components", -3, Entry::kHeader, nullptr, 0,
       "ImageOptions::components is -3, where 0 to 4 are allowed"},
      {"ReadImageInto, 6 components", 6, Entry::kInto, buffer.data(), buffer.size(),
       "ImageOptions::components is 6, where 0 to 4 are allowed"},
      {"ReadImageInto, no buffer and no capacity", 0, Entry::kInto, nullptr, 0,
       "ReadImageInto was given no buffer"},
      {"ReadImageInto, no buffer and room claimed", 3, Entry::kInto, nullptr, 1 << 20,
       "ReadImageInto was given no buffer"},
  };
  CountingAllocator counting;
  std::string path = testing::TempDir() + "refused-options.bmp";
  FILE* written = fopen(path.c_str(), "wb");
  ASSERT_TRUE(written);
  ASSERT_EQ(fwrite(file.data(), 1, file.size(), written), file.size());
  fclose(written);
  FILE* opened = fopen(path.c_str(), "rb");
  ASSERT_TRUE(opened);
  ASSERT_EQ(fseek(opened, 3, SEEK_SET), 0);
  const ImageSource sources[] = {ImageSource::Memory(file.data(), file.size(), "m.bmp"),
                                 ImageSource::Path("no/such/file.bmp"),
                                 ImageSource::File(opened, "f.bmp")};
  for (const auto& c : cases) {
    for (const ImageSource& source : sources) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << source.name);
      ImageOptions options = {.components = c.components, .allocator = counting.Get()};
      ImageResult result = c.entry == Entry::kRead ? ReadImage(source, options)
                           : c.entry == Entry::kHeader
                               ? ReadImageHeader(source, options)
                               : ReadImageInto(source, c.buffer, c.capacity, options);
      EXPECT_EQ(result.status, ImageStatus::kInvalidOptions);
      EXPECT_EQ(std::string(result.message), std::string(source.name) + ": " + c.reason);
      EXPECT_EQ(result.pixels, nullptr);
      EXPECT_EQ(result.width, 0);
      EXPECT_EQ(result.facts.format, nullptr);
      EXPECT_EQ(ftell(opened), 3);
    }
  }
  fclose(opened);
  EXPECT_EQ(counting.allocated, 0);
  EXPECT_EQ(buffer, Bytes(64, 0xEE));
  // The bounds themselves are taken.
  for (int components : {0, 4}) {
    ImageResult loaded = FromMemory(file, "m.bmp", {.components = components});
    EXPECT_EQ(loaded.status, ImageStatus::kLoaded) << components;
    free(loaded.pixels);
  }
}

// A file read from its position, after bytes that are no part of it, reads
// as its bytes from memory do: its tail, a PCX palette or a TGA footer, is
// looked for after the position only, even where fewer bytes than the tail
// follow it and those before would make one.
TEST(ImageDecodeTest, AFileIsReadFromItsPositionTailAndAll) {
  const Bytes shortPcx = FileBytes(PcxFile{.xMax = 1, .bytesPerLine = 2, .data = {7, 9}});
  Bytes paletteBefore(769, 0x40);
  paletteBefore[shortPcx.size()] = 12;
  const Bytes pcx = FileBytes(PcxFile{
      .xMax = 1, .bytesPerLine = 2, .data = {7, 9}, .trailer = PcxPaletteBlock(Bytes(768, 0x30))});
  // A TGA footer's signature ends it, but no footer fits in its 20 bytes.
  const char signature[] = "TRUEVISION-XFILE.";
  const Bytes signed20 = Join(Bytes{0, 0}, Bytes(signature, signature + sizeof signature));
  const struct {
    const char* what;
    Bytes before;
    Bytes file;
    const char* name;
  } cases[] = {
      {"a PCX of 130 bytes after a palette block", paletteBefore, shortPcx, "p.pcx"},
      {"a PCX with its palette after another's", Join(pcx, Bytes(5, 1)), pcx, "p.pcx"},
      {"20 bytes ending as a TGA footer does", Bytes(8, 0), signed20, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes whole = Join(c.before, c.file);
    FILE* file = OpenBytes(whole.data(), whole.size());
    ASSERT_TRUE(file);
    ASSERT_EQ(fseek(file, static_cast<long>(c.before.size()), SEEK_SET), 0);
    ImageResult read = ReadImage(ImageSource::File(file, c.name));
    ImageResult fromMemory = FromMemory(c.file, c.name);
    EXPECT_EQ(read.status, fromMemory.status);
    EXPECT_STREQ(read.message, fromMemory.message);
    EXPECT_EQ(read.components, fromMemory.components);
    EXPECT_EQ(PixelsOf(read), PixelsOf(fromMemory));
    // The classic API's reader over the same file.
    if (strcmp(c.name, "p.pcx") == 0) {
      ASSERT_EQ(fseek(file, static_cast<long>(c.before.size()), SEEK_SET), 0);
      unsigned char* pixels = nullptr;
      int width = 0, height = 0, components = 0;
      ASSERT_EQ(DecodePCX(file, c.name, &pixels, &width, &height, &components), 1);
      EXPECT_EQ(components, fromMemory.components);
      free(pixels);
    }
    fclose(file);
  }
}

// The facts of a few files, as a header-only read and a full one give
// them.
TEST(ImageDecodeTest, FactsDescribeTheFile) {
  const Bytes zeroAlpha = Bgra2x2(Bytes(16, 0));
  const Bytes tga =
      FileBytes(TgaFile{.type = 10, .depth = 32, .descriptor = 0x28, .pixels = {0x80, 1, 2, 3, 4}});
  ImageResult bmp = FromMemory(zeroAlpha, "z.bmp");
  EXPECT_EQ(bmp.facts.alpha, AlphaVerdict::kZeroAsOpaque);
  EXPECT_EQ(bmp.facts.storedBitsPerPixel, 32);
  EXPECT_EQ(bmp.facts.origin, ImageOrigin::kBottomLeft);
  EXPECT_EQ(PixelsOf(bmp), (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  ImageResult header =
      ReadImageHeader(ImageSource::Memory(zeroAlpha.data(), zeroAlpha.size(), "z.bmp"));
  EXPECT_EQ(header.facts.alpha, AlphaVerdict::kStraight);
  ImageResult targa = FromMemory(tga, "t.tga");
  EXPECT_STREQ(targa.facts.variant, "TGA type 10, 32 bits, top-left origin");
  EXPECT_EQ(targa.facts.origin, ImageOrigin::kTopLeft);
  EXPECT_EQ(targa.facts.alpha, AlphaVerdict::kStraight);
  free(targa.pixels);
}

#ifndef _WIN32
// Content holds a pipe for a TGA footer only as far as the picture its
// header claims can reach, and refuses one that no format's header starts,
// a pipe of zeros say, at once, through ReadImage and ReadImageHeader: the
// bytes left in the pipe after the call show how far it was read.
TEST(ImageDecodeTest, ContentHoldsAPipeOnlyAsFarAsItsHeaderReaches) {
  const size_t kMiB = 1 << 20, kPipeBytes = 40 * kMiB;
  Bytes pcx = FileBytes(PcxFile{.xMax = 9, .bytesPerLine = 10});
  pcx.resize(kPipeBytes, 0xC1);
  Bytes tga = FileBytes(TgaFile{.width = 2, .height = 2, .pixels = Bytes(12, 7)});
  tga.resize(kPipeBytes, 0x81);
  const struct {
    const char* what;
    const Bytes file;
    ImageStatus status;
    size_t mostRead;
  } cases[] = {
      {"zeros", Bytes(kPipeBytes, 0), ImageStatus::kNotThisFormat, kMiB / 4},
      {"a PCX of 10 x 1 and 40 MiB after it", pcx, ImageStatus::kLoaded, 2 * kMiB},
      {"a TGA of 2 x 2 and 40 MiB after it", tga, ImageStatus::kLoaded, 2 * kMiB},
  };
  for (const auto& c : cases) {
    for (bool headerOnly : {false, true}) {
      for (ReaderChoice reader : {ReaderChoice::kByContent, ReaderChoice::kByNameOrContent}) {
        SCOPED_TRACE(testing::Message() << c.what << (headerOnly ? ", the header" : ""));
        std::thread writer;
        FILE* pipe = OpenPipe(c.file, &writer);
        ASSERT_NE(pipe, nullptr);
        ImageSource source = ImageSource::File(pipe, "-");
        ImageResult result = headerOnly ? ReadImageHeader(source, {.reader = reader})
                                        : ReadImage(source, {.reader = reader});
        EXPECT_EQ(result.status, c.status) << result.message;
        if (c.status == ImageStatus::kNotThisFormat) {
          EXPECT_EQ(result.message, "-: not a " + FormatNameList() + " file");
        }
        free(result.pixels);
        size_t left = 0;
        Bytes rest(kMiB);
        while (size_t got = fread(rest.data(), 1, rest.size(), pipe)) left += got;
        EXPECT_LE(kPipeBytes - left, c.mostRead);
        fclose(pipe);
        writer.join();
      }
    }
  }
}

// A stream that cannot seek is read by content too, its footer looked for
// at its end.
TEST(ImageDecodeTest, APipeIsReadByContent) {
  for (const SampleImage& sample : SampleImages()) {
    SCOPED_TRACE(sample.name);
    std::thread writer;
    FILE* pipe = OpenPipe(sample.bytes, &writer);
    ASSERT_NE(pipe, nullptr);
    ImageResult piped = ReadImage(ImageSource::File(pipe, "-"));
    fclose(pipe);
    writer.join();
    ImageResult fromMemory = FromMemory(sample.bytes, "-", {.reader = ReaderChoice::kByContent});
    ASSERT_EQ(piped.status, fromMemory.status) << piped.message;
    if (!piped.Loaded()) continue;
    EXPECT_EQ(PixelsOf(piped), PixelsOf(fromMemory));
  }
}

// A head that is a TGA's and no PCX's is a TGA whatever its end holds, so
// a pipe is not read to its end for a footer, and only where a footer may
// change the choice: what the read leaves of a MiB after the picture.
TEST(ImageDecodeTest, APipeIsReadForItsFooterOnlyWhereTheFooterDecides) {
  // Less than the hold a picture of any claim is allowed, so that only the
  // choice of reader decides whether it is read.
  const size_t kPadding = 1 << 19;
  struct Case {
    const char* what;
    Bytes file;
    bool readToItsEnd;
  } cases[] = {
      {"a TGA", FileBytes(TgaFile{.pixels = {1, 2, 3}}), false},
      {"a TGA whose first bytes could begin a PCX",
       FileBytes(TgaFile{.idLength = 10, .mapType = 0, .type = 1, .id = Bytes(10, 0)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::thread writer;
    FILE* pipe = OpenPipe(Join(c.file, Bytes(kPadding, 0)), &writer);
    ASSERT_NE(pipe, nullptr);
    ImageResult piped = ReadImage(ImageSource::File(pipe, "-"));
    free(piped.pixels);
    Bytes rest(kPadding);
    size_t left = fread(rest.data(), 1, rest.size(), pipe);
    fclose(pipe);
    writer.join();
    if (c.readToItsEnd)
      EXPECT_EQ(left, 0u);
    else
      EXPECT_GT(left, kPadding - detail::ByteReader::kBufferBytes);
  }
}

#ifndef _WIN32
// What a message says after the name it gives the file.
const char* Reason(const char* message) {
  const char* colon = strstr(message, ": ");
  return colon ? colon : message;
}

// What SameOutcome compares but the pixels, for a failure's message.
std::string Told(const ImageResult& result) {
  char told[400];
  snprintf(
      told, sizeof told, "%d %dx%dx%d of %llu, %llu missing, alpha %d, %d entries, %d stored: %s",
      static_cast<int>(result.status), result.width, result.height, result.components,
      static_cast<unsigned long long>(result.bytes),
      static_cast<unsigned long long>(result.missingBytes), static_cast<int>(result.facts.alpha),
      result.facts.paletteEntries, result.facts.storedComponents, result.message);
  return told;
}

// Whether two reads of one file ended alike, in everything they told.
bool SameOutcome(const ImageResult& a, const ImageResult& b) {
  return a.status == b.status && strcmp(Reason(a.message), Reason(b.message)) == 0 &&
         a.width == b.width && a.height == b.height && a.components == b.components &&
         a.bytes == b.bytes && a.missingBytes == b.missingBytes && a.facts.alpha == b.facts.alpha &&
         a.facts.paletteEntries == b.facts.paletteEntries &&
         a.facts.storedComponents == b.facts.storedComponents &&
         (a.pixels && b.pixels ? memcmp(a.pixels, b.pixels, a.bytes) == 0 : a.pixels == b.pixels);
}

// A file whose end the reader needs, a TGA with alpha for its extension
// area and an 8-bit PCX for its palette, is read from a pipe as it comes
// and ends as it does from memory, from a FILE and from its path, whole,
// cut anywhere or with any byte changed: the end is taken after the
// pixels, whose picture then changes.
TEST(ImageDecodeTest, AFileWhoseEndDecidesEndsAlikeFromEverySource) {
  Bytes bgra;
  for (int i = 0; i < 3 * 2; ++i) bgra.insert(bgra.end(), {Byte(i * 40), Byte(i + 1), 9, Byte(i)});
  Bytes packets = {0x82, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes indices = {0xC2, 1, 2, 0, 0xC3, 0xC5, 0, 7, 8};  // 3 x 3 in lines of 4 bytes
  Bytes palette(768);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<Byte>(i * 5 + 1);
  PcxFile pcx = {.xMax = 2, .yMax = 2, .bytesPerLine = 4, .data = indices};
  const struct {
    const char* what;
    Bytes file;
  } files[] = {
      {"TGA of 32 bits, attributes 0",
       TgaWithExtension(FileBytes(TgaFile{.width = 3, .height = 2, .depth = 32, .pixels = bgra}),
                        0)},
      {"run-length TGA of 32 bits from the top right, attributes 1",
       TgaWithExtension(FileBytes(TgaFile{.type = 10,
                                          .width = 3,
                                          .height = 2,
                                          .depth = 32,
                                          .descriptor = 0x38,
                                          .pixels = packets}),
                        1)},
      {"TGA of indices into 32-bit entries, attributes 4",
       TgaWithExtension(FileBytes(TgaFile{.type = 1,
                                          .mapLength = 2,
                                          .mapEntryBits = 32,
                                          .width = 2,
                                          .height = 2,
                                          .depth = 8,
                                          .map = {1, 2, 3, 4, 5, 6, 7, 8},
                                          .pixels = {0, 1, 1, 0}}),
                        4)},
      {"TGA of 16 bits with an attribute bit, attributes 2",
       TgaWithExtension(FileBytes(TgaFile{.width = 2,
                                          .height = 2,
                                          .depth = 16,
                                          .descriptor = 1,
                                          .pixels = {1, 0x80, 2, 0, 3, 0x80, 4, 0x7C}}),
                        2)},
      {"grey TGA with alpha, attributes 0",
       TgaWithExtension(
           FileBytes(TgaFile{.type = 3, .width = 2, .depth = 16, .pixels = {1, 2, 3, 4}}), 0)},
      {"PCX through its palette",
       FileBytes(PcxFile{.xMax = 2,
                         .yMax = 2,
                         .bytesPerLine = 4,
                         .data = indices,
                         .trailer = PcxPaletteBlock(palette)})},
      {"PCX of the grey ramp", FileBytes(PcxFile{.xMax = 2,
                                                 .yMax = 2,
                                                 .bytesPerLine = 4,
                                                 .data = indices,
                                                 .trailer = PcxPaletteBlock(GreyRamp(3))})},
      {"PCX without a palette", FileBytes(pcx)},
  };
  // Into a buffer of `capacity` bytes where that is not 0: room for the
  // 3 x 3 PCX's RGB, which is then made in place from its indices, and
  // room for its indices alone.
  const struct {
    ImageOptions options;
    bool headerOnly;
    size_t capacity;
  } reads[] = {
      {{}, false, 0},
      {{.components = 4, .rows = RowOrder::kTopFirst}, false, 0},
      {{.maxBytes = 20}, false, 0},
      {{}, true, 0},
      {{}, false, 4096},
      {{.components = 1}, false, 9},
  };
  std::string path;
  const char* name = nullptr;
  auto expectAlike = [&](const Bytes& file, const std::string& what, bool fromPath) {
    for (const auto& r : reads) {
      auto read = [&](const ImageSource& source) {
        if (r.headerOnly) return ReadImageHeader(source, r.options);
        if (!r.capacity) return ReadImage(source, r.options);
        Bytes buffer(r.capacity);
        ImageResult result = ReadImageInto(source, buffer.data(), buffer.size(), r.options);
        // Freed as a ReadImage result's pixels are.
        if (result.pixels)
          result.pixels = static_cast<unsigned char*>(
              memcpy(malloc(result.bytes + 1), result.pixels, result.bytes));
        return result;
      };
      ImageResult fromMemory = read(ImageSource::Memory(file.data(), file.size(), name));
      std::vector<ImageResult> others;
      FILE* stream = OpenBytes(file.data(), file.size());
      ASSERT_NE(stream, nullptr);
      others.push_back(read(ImageSource::File(stream, name)));
      fclose(stream);
      FILE* pipe = OpenFilledPipe(file);
      ASSERT_NE(pipe, nullptr);
      others.push_back(read(ImageSource::File(pipe, name)));
      fclose(pipe);
      if (fromPath) {
        ASSERT_TRUE(WriteBytes(path, file));
        others.push_back(read(ImageSource::Path(path.c_str())));
      }
      const char* sources[] = {"a FILE", "a pipe", "the path"};
      for (size_t i = 0; i < others.size(); ++i) {
        EXPECT_TRUE(SameOutcome(fromMemory, others[i]))
            << what << ", read " << &r - reads << ", from " << sources[i] << ": "
            << Told(fromMemory) << " / " << Told(others[i]);
        free(others[i].pixels);
      }
      free(fromMemory.pixels);
    }
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    // The name chooses the reader, as for a file that starts as no other.
    name = f.file[0] == 10 ? "f.pcx" : "f.tga";
    path = testing::TempDir() + "end-decides-" + name;
    Bytes file = f.file;
    ImageResult whole = FromMemory(file, name);
    ASSERT_TRUE(whole.Loaded()) << whole.message;
    free(whole.pixels);
    // The middle of the extension area or of the palette block, where
    // every byte is like the next, is changed and cut in a few places.
    size_t block = name[2] == 't' ? 26 + 495 - 2 : 768 - 3;
    size_t middle = file.size() > 128 + block ? file.size() - block : file.size();
    auto inMiddle = [&](size_t at) { return at >= middle && at < file.size() - 32 && at % 16; };
    for (size_t at = 0; at < file.size(); ++at) {
      if (inMiddle(at)) continue;
      const Byte original = file[at];
      for (Byte value : {Byte(0), Byte(0xFF), Byte(original ^ 1)}) {
        file[at] = value;
        expectAlike(file, "byte " + std::to_string(at) + " set to " + std::to_string(value),
                    at % 23 == 0);
      }
      file[at] = original;
    }
    for (size_t length = 0; length <= file.size(); ++length)
      if (!inMiddle(length))
        expectAlike(Bytes(file.begin(), file.begin() + length), "cut to " + std::to_string(length),
                    length % 23 == 0);
    remove(path.c_str());
    if (testing::Test::HasFailure()) break;
  }
}
#endif

// Whether the mapping that holds `address` is advised onto 2 MiB pages.
bool AdvisedHugePages(const void* address) {
  FILE* maps = fopen("/proc/self/smaps", "r");
  if (!maps) return false;
  char line[512];
  bool inside = false, advised = false;
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  while (fgets(line, sizeof line, maps)) {
    unsigned long start, end;
    if (sscanf(line, "%lx-%lx ", &start, &end) == 2 && strchr(line, '-') < strchr(line, ' '))
      inside = start <= at && at < end;
    else if (inside && strncmp(line, "VmFlags:", 8) == 0)
      advised = strstr(line, " hg") != nullptr;
  }
  fclose(maps);
  return advised;
}

// Whether a block advised onto huge pages here shows the advice, which an
// emulator's user mode, say, takes and drops.
bool AdviceShows() {
#ifndef MADV_HUGEPAGE
  return false;
#else
  const size_t bytes = 4 << 20;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  uintptr_t huge = (reinterpret_cast<uintptr_t>(block) + (2 << 20) - 1) & ~uintptr_t{(2 << 20) - 1};
  bool shows = madvise(block, bytes, MADV_HUGEPAGE) == 0 &&
               AdvisedHugePages(reinterpret_cast<const void*>(huge));
  munmap(block, bytes);
  return shows;
#endif
}

// A large picture of a stream of unknown length comes zeroed, for a short
// stream's sake, and on 2 MiB pages too, which it fills in 512 times
// fewer faults.
TEST(ImageDecodeTest, APipesLargePictureGoesOnHugePagesToo) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
    GTEST_SKIP() << "no transparent huge pages";
  if (!AdviceShows())
    GTEST_SKIP() << "the advice to use huge pages does not show in /proc/self/smaps (as under "
                    "an emulator's user mode)";
#ifdef QUORVANE_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's calloc maps its blocks its own way";
#endif
  const uint16_t side = 1300;  // 4.8 MiB of picture
  const Bytes file =
      FileBytes(TgaFile{.width = side, .height = side, .pixels = Bytes(side * side * 3, 5)});
  // Off first: a block freed after advice may come back with it.
  for (bool hugePages : {false, true}) {
    SCOPED_TRACE(hugePages);
    std::thread writer;
    FILE* pipe = OpenPipe(file, &writer);
    ASSERT_NE(pipe, nullptr);
    ImageResult piped = ReadImage(ImageSource::File(pipe, "p.tga"), {.hugePages = hugePages});
    fclose(pipe);
    writer.join();
    ASSERT_EQ(piped.status, ImageStatus::kLoaded);
    // The first 2 MiB boundary in the block begins a whole 2 MiB of it.
    uintptr_t huge =
        (reinterpret_cast<uintptr_t>(piped.pixels) + (2 << 20) - 1) & ~uintptr_t{(2 << 20) - 1};
    EXPECT_EQ(AdvisedHugePages(reinterpret_cast<const void*>(huge)), hugePages);
    EXPECT_EQ(PixelsOf(piped), Bytes(piped.bytes, 5));
  }
}
#endif

TEST(ImageDecodeTest, EveryStatusHasItsName) {
  test::ExpectStatusNames<ImageStatus>({
      {ImageStatus::kLoaded, "loaded"},
      {ImageStatus::kCutShort, "cut-short"},
      {ImageStatus::kNotThisFormat, "not-this-format"},
      {ImageStatus::kUnsupportedVariant, "unsupported-variant"},
      {ImageStatus::kTooLarge, "too-large"},
      {ImageStatus::kUnreadable, "unreadable"},
      {ImageStatus::kOutOfMemory, "out-of-memory"},
      {ImageStatus::kDamaged, "damaged"},
      {ImageStatus::kInvalidOptions, "invalid-options"},
  });
}

}  // namespace
}  // namespace quorvane
