// The PNG and JPEG readers behind the options API, on files the libraries
// themselves write here: the options (16-bit samples, rows, orientation,
// profiles, buffers), the limits checked before any pixel buffer, and
// files cut short. Pixels against independent decoders are
// tests/library-formats.py's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ByteStream.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <lcms2.h>
#include <quorvane/ImageDecode.h>
#include <spng.h>

namespace quorvane {
namespace {

typedef std::vector<unsigned char> Bytes;

struct PngPicture {
  uint32_t width = 3, height = 2;
  uint8_t depth = 8;
  uint8_t colourType = SPNG_COLOR_TYPE_TRUECOLOR;
  bool interlaced = false;
  Bytes pixels;  // as the PNG stores them, 16-bit samples big-endian
  Bytes profile;
};

// A PNG of the picture written by libspng.
Bytes PngOf(const PngPicture& picture) {
  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header = {picture.width,
                      picture.height,
                      picture.depth,
                      picture.colourType,
                      0,
                      0,
                      static_cast<uint8_t>(picture.interlaced)};
  spng_set_ihdr(png, &header);
  if (!picture.profile.empty()) {
    spng_iccp iccp = {};
    strcpy(iccp.profile_name, "test");
    iccp.profile_len = picture.profile.size();
    iccp.profile = reinterpret_cast<char*>(const_cast<unsigned char*>(picture.profile.data()));
    spng_set_iccp(png, &iccp);
  }
  EXPECT_EQ(spng_encode_image(png, picture.pixels.data(), picture.pixels.size(), SPNG_FMT_RAW,
                              SPNG_ENCODE_FINALIZE),
            0);
  size_t size = 0;
  int error = 0;
  unsigned char* data = static_cast<unsigned char*>(spng_get_png_buffer(png, &size, &error));
  Bytes file(data, data + size);
  free(data);
  spng_ctx_free(png);
  return file;
}

// The CRC of the PNG chunk at `at` made again over its type and data.
void RemakeCrc(Bytes* file, size_t at) {
  Bytes& f = *file;
  size_t length = size_t{f[at]} << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = at + 4; i < at + 8 + length; ++i) {
    crc ^= f[i];
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320 & -(crc & 1));
  }
  crc ^= 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i)
    f[at + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
}

// Where the first chunk of `type` starts, or 0.
size_t ChunkAt(const Bytes& file, const char* type) {
  for (size_t at = 8; at + 12 <= file.size();) {
    if (memcmp(&file[at + 4], type, 4) == 0) return at;
    at += 12 + (size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
  }
  return 0;
}

// A baseline JPEG of RGB `pixels` written by libjpeg, or of CMYK ones
// where they are 4 bytes a pixel, with an EXIF orientation where it is
// not 0.
Bytes JpegOf(int width, int height, const Bytes& pixels, int orientation = 0, int quality = 95,
             bool progressive = false, const Bytes& profile = {}) {
  jpeg_compress_struct encoder;
  jpeg_error_mgr errors;
  encoder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&encoder);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&encoder, &data, &size);
  encoder.image_width = width;
  encoder.image_height = height;
  const int components = static_cast<int>(pixels.size() / (width * height));
  encoder.input_components = components;
  encoder.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, quality, TRUE);
  if (progressive) jpeg_simple_progression(&encoder);
  jpeg_start_compress(&encoder, TRUE);
  if (orientation) {
    // A little-endian TIFF of one directory holding the orientation.
    const unsigned char exif[] = {'E', 'x',  'i', 'f', 0,
                                  0,   'I',  'I', 42,  0,
                                  8,   0,    0,   0,   1,
                                  0,   0x12, 1,   3,   0,
                                  1,   0,    0,   0,   static_cast<unsigned char>(orientation),
                                  0,   0,    0,   0,   0,
                                  0,   0};
    jpeg_write_marker(&encoder, JPEG_APP0 + 1, exif, sizeof exif);
  }
  if (!profile.empty())
    jpeg_write_icc_profile(&encoder, profile.data(), static_cast<unsigned>(profile.size()));
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(&pixels[encoder.next_scanline * width * components]);
    jpeg_write_scanlines(&encoder, &row, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  Bytes file(data, data + size);
  free(data);
  return file;
}

ImageResult Read(const Bytes& file, const char* name, const ImageOptions& options = {}) {
  return ReadImage(ImageSource::Memory(file.data(), file.size(), name), options);
}

struct Freed {
  ImageResult result;
  explicit Freed(const ImageResult& r) : result(r) {}
  ~Freed() { free(result.pixels); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
};

// A 16-bit RGB PNG: handed out at 16 bits as stored, in the host's order,
// or rounded to 8, where truncation would take the high byte.
TEST(LibraryFormatsTest, SixteenBitSamplesRoundedOrHandedOutWhole) {
  const uint16_t samples[] = {0, 511, 32767, 32768, 65534, 65535, 257, 128, 0x80FF};
  PngPicture picture{.width = 3, .height = 1, .depth = 16};
  for (uint16_t sample : samples) {
    picture.pixels.push_back(static_cast<unsigned char>(sample >> 8));
    picture.pixels.push_back(static_cast<unsigned char>(sample));
  }
  Bytes file = PngOf(picture);
  Freed narrow(Read(file, "a.png", {.rows = RowOrder::kTopFirst}));
  ASSERT_EQ(narrow.result.status, ImageStatus::kLoaded) << narrow.result.message;
  EXPECT_EQ(narrow.result.sampleBits, 8);
  ASSERT_EQ(narrow.result.bytes, 9u);
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(narrow.result.pixels[i], (samples[i] * 255u + 32767u) / 65535u) << samples[i];
  EXPECT_EQ(narrow.result.pixels[1], 2) << "511 rounds to 2, where its high byte is 1";

  Freed wide(Read(file, "a.png", {.rows = RowOrder::kTopFirst, .sampleBits = 16}));
  ASSERT_EQ(wide.result.status, ImageStatus::kLoaded) << wide.result.message;
  EXPECT_EQ(wide.result.sampleBits, 16);
  EXPECT_EQ(wide.result.components, 3);
  ASSERT_EQ(wide.result.bytes, 18u);
  for (size_t i = 0; i < 9; ++i) {
    uint16_t got;
    memcpy(&got, wide.result.pixels + 2 * i, 2);
    EXPECT_EQ(got, samples[i]);
  }
  ImageResult header =
      ReadImageHeader(ImageSource::Memory(file.data(), file.size(), "a.png"), {.sampleBits = 16});
  EXPECT_EQ(header.bytes, 18u);
  // An 8-bit file's samples stay bytes, whatever was asked.
  Bytes eight = PngOf({.width = 1, .height = 1, .pixels = {1, 2, 3}});
  Freed asked(Read(eight, "b.png", {.sampleBits = 16}));
  EXPECT_EQ(asked.result.sampleBits, 8);
  EXPECT_EQ(asked.result.bytes, 3u);
}

TEST(LibraryFormatsTest, OptionsNoReaderTakesAreRefusedFirst) {
  Bytes file = PngOf({.width = 1, .height = 1, .pixels = {1, 2, 3}});
  const struct {
    ImageOptions options;
    const char* message;
  } cases[] = {
      {{.sampleBits = 12}, "a.png: ImageOptions::sampleBits is 12, where 8 and 16 are allowed"},
      {{.components = 3, .sampleBits = 16},
       "a.png: ImageOptions::sampleBits 16 takes components 0 and straight alpha only"},
      {{.alpha = AlphaForm::kPremultiplied, .sampleBits = 16},
       "a.png: ImageOptions::sampleBits 16 takes components 0 and straight alpha only"},
      {{.variants = Variants::kClassic}, "a.png: the classic readers take no PNG file"},
  };
  for (const auto& c : cases) {
    ImageResult result = Read(file, "a.png", c.options);
    EXPECT_NE(result.status, ImageStatus::kLoaded);
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(result.pixels, nullptr);
  }
}

// Every colour type and depth, plain and interlaced, by the options: rows
// bottom first are the top-first rows reversed, and a caller's buffer gets
// the same pixels.
TEST(LibraryFormatsTest, RowsAndBuffersAgreeOverColourTypesAndInterlacing) {
  const struct {
    uint8_t colourType, depth;
    int components;
  } kinds[] = {{SPNG_COLOR_TYPE_GRAYSCALE, 1, 1},        {SPNG_COLOR_TYPE_GRAYSCALE, 4, 1},
               {SPNG_COLOR_TYPE_GRAYSCALE, 16, 1},       {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2},
               {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, 2}, {SPNG_COLOR_TYPE_TRUECOLOR, 8, 3},
               {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 4}};
  for (const auto& kind : kinds) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << int(kind.colourType) << ", " << int(kind.depth)
                                      << " bits" << (interlaced ? ", interlaced" : ""));
      PngPicture picture{.width = 13,
                         .height = 9,
                         .depth = kind.depth,
                         .colourType = kind.colourType,
                         .interlaced = interlaced};
      size_t rowBytes = (picture.width * kind.components * kind.depth + 7) / 8;
      for (size_t i = 0; i < rowBytes * picture.height; ++i)
        picture.pixels.push_back(static_cast<unsigned char>(i * 37 + 11));
      Bytes file = PngOf(picture);
      Freed top(Read(file, "a.png", {.rows = RowOrder::kTopFirst}));
      ASSERT_EQ(top.result.status, ImageStatus::kLoaded) << top.result.message;
      EXPECT_EQ(top.result.components, kind.components);
      Freed bottom(Read(file, "a.png"));
      ASSERT_EQ(bottom.result.bytes, top.result.bytes);
      size_t row = top.result.bytes / picture.height;
      for (uint32_t y = 0; y < picture.height; ++y)
        EXPECT_EQ(memcmp(top.result.pixels + y * row,
                         bottom.result.pixels + (picture.height - 1 - y) * row, row),
                  0);
      Bytes buffer(top.result.bytes);
      ImageResult into = ReadImageInto(ImageSource::Memory(file.data(), file.size(), "a.png"),
                                       buffer.data(), buffer.size(), {.rows = RowOrder::kTopFirst});
      ASSERT_EQ(into.status, ImageStatus::kLoaded) << into.message;
      EXPECT_EQ(into.pixels, buffer.data());
      EXPECT_EQ(memcmp(buffer.data(), top.result.pixels, buffer.size()), 0);
    }
  }
}

// A JPEG goes by each of its suffixes, in any case, by name alone and
// named as a format.
TEST(LibraryFormatsTest, EverySuffixOfJpegNamesIt) {
  const Bytes jpeg = JpegOf(8, 8, Bytes(8 * 8 * 3, 100));
  for (const char* suffix : {"jpg", "JPEG", "jpe", "Jfif"}) {
    SCOPED_TRACE(suffix);
    std::string name = std::string("photo.") + suffix;
    Freed byName(Read(jpeg, name.c_str(), {.reader = ReaderChoice::kByName}));
    EXPECT_EQ(byName.result.status, ImageStatus::kLoaded) << byName.result.message;
    Freed named(Read(jpeg, "photo", {.reader = ReaderChoice::kNamed, .format = suffix}));
    EXPECT_EQ(named.result.status, ImageStatus::kLoaded) << named.result.message;
    EXPECT_STREQ(named.result.facts.format, "JPEG");
  }
}

// Every chunk's CRC is checked, the compressed pixels' too, so a changed
// byte there is damage; zlib's Adler-32 is not, which finds nothing a
// right CRC has not: a file whose Adler-32 alone is wrong loads.
TEST(LibraryFormatsTest, ChunkCrcsAreCheckedAndTheAdlerSumIsNot) {
  Bytes rgb(8 * 4 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7);
  const Bytes png = PngOf({.width = 8, .height = 4, .pixels = rgb});
  const size_t idat = ChunkAt(png, "IDAT");
  ASSERT_NE(idat, 0u);
  const size_t idatBytes = size_t{png[idat + 1]} << 16 | png[idat + 2] << 8 | png[idat + 3];
  const struct {
    const char* what;
    size_t at;  // the byte changed, past the chunk's length and type
    bool crcRemade;
    ImageStatus status;
  } cases[] = {
      {"a compressed byte", idat + 8 + idatBytes / 2, false, ImageStatus::kDamaged},
      {"the Adler-32", idat + 8 + idatBytes - 1, false, ImageStatus::kDamaged},
      {"the Adler-32 and the CRC", idat + 8 + idatBytes - 1, true, ImageStatus::kLoaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = png;
    file[c.at] ^= 0x10;
    if (c.crcRemade) RemakeCrc(&file, idat);
    Freed result(Read(file, "a.png", {.rows = RowOrder::kTopFirst}));
    EXPECT_EQ(result.result.status, c.status) << result.result.message;
    if (c.status == ImageStatus::kLoaded) {
      EXPECT_EQ(Bytes(result.result.pixels, result.result.pixels + rgb.size()), rgb);
    }
  }
}

struct CountingAllocator {
  int calls = 0;
  static void* Allocate(size_t bytes, void* user) {
    ++static_cast<CountingAllocator*>(user)->calls;
    return malloc(bytes);
  }
  static void Release(void* block, void*) { free(block); }
  ImageAllocator Of() { return {Allocate, Release, this}; }
};

// A header claiming a picture over the limits is refused from the header,
// before any pixel buffer is asked for.
TEST(LibraryFormatsTest, LimitsAreCheckedBeforeAnyPixelBuffer) {
  Bytes png = PngOf({.width = 1, .height = 1, .pixels = {1, 2, 3}});
  // The IHDR's width and height, and its CRC made again.
  auto claim = [&](uint32_t width, uint32_t height) {
    Bytes file = png;
    for (int i = 0; i < 4; ++i) {
      file[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
      file[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    RemakeCrc(&file, 8);
    return file;
  };
  Bytes jpeg = JpegOf(1, 1, {1, 2, 3});
  // The SOF0's height and width, found by its marker.
  auto jpegClaim = [&](uint16_t width, uint16_t height) {
    Bytes file = jpeg;
    for (size_t i = 2; i + 8 < file.size(); ++i)
      if (file[i] == 0xFF && file[i + 1] == 0xC0) {
        file[i + 5] = height >> 8, file[i + 6] = height & 0xFF;
        file[i + 7] = width >> 8, file[i + 8] = width & 0xFF;
        break;
      }
    return file;
  };
  const struct {
    const char* what;
    Bytes file;
    const char* name;
    ImageOptions options;
    const char* message;
  } cases[] = {
      {"a PNG over the library's limit",
       claim(50000, 50000),
       "a.png",
       {},
       "a.png: 50000 x 50000 x 3 bytes is 7500000000 bytes, over the limit of 2147483647 "
       "(the library's)"},
      {"a PNG over maxBytes",
       claim(1000, 1000),
       "a.png",
       {.maxBytes = 2999999},
       "a.png: 1000 x 1000 x 3 bytes is 3000000 bytes, over the limit of 2999999 (maxBytes)"},
      {"a PNG over maxWidth",
       claim(1000, 10),
       "a.png",
       {.maxWidth = 999},
       "a.png: 1000 x 10 pixels is 1000 wide, over the limit of 999 (maxWidth)"},
      {"a 16-bit PNG's bytes as handed out",
       claim(1000, 1000),
       "a.png",
       {.maxBytes = 2999999, .sampleBits = 16},
       "a.png: 1000 x 1000 x 3 bytes is 3000000 bytes, over the limit of 2999999 (maxBytes)"},
      {"a JPEG over maxBytes",
       jpegClaim(60000, 60000),
       "a.jpg",
       {.maxBytes = 1 << 20},
       "a.jpg: 60000 x 60000 x 3 bytes is 10800000000 bytes, over the limit of 2147483647 "
       "(the library's)"},
      {"a JPEG over maxHeight",
       jpegClaim(10, 5000),
       "a.jpg",
       {.maxHeight = 4999},
       "a.jpg: 10 x 5000 pixels is 5000 high, over the limit of 4999 (maxHeight)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingAllocator allocator;
    ImageOptions options = c.options;
    options.allocator = allocator.Of();
    ImageResult result = Read(c.file, c.name, options);
    EXPECT_EQ(result.status, ImageStatus::kTooLarge);
    EXPECT_STREQ(result.message, c.message);
    EXPECT_EQ(allocator.calls, 0);
  }
  // A small PNG claiming a large picture costs only its untouched zeroed
  // pages: cut short, all black.
  Freed bomb(Read(claim(4000, 4000), "a.png"));
  EXPECT_EQ(bomb.result.status, ImageStatus::kCutShort) << bomb.result.message;
  EXPECT_EQ(bomb.result.missingBytes, bomb.result.bytes) << "not one row is whole";
}

// A file cut inside its pixels keeps the rows the library finished and
// counts the rest missing, black.
TEST(LibraryFormatsTest, FilesCutShortKeepTheirWholeRows) {
  const uint32_t width = 64, height = 64;
  Bytes rgb;
  uint32_t seed = 1;
  for (uint32_t i = 0; i < width * height * 3; ++i) {
    seed = seed * 1103515245 + 12345;
    rgb.push_back(static_cast<unsigned char>(seed >> 16));
  }
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced PNG" : "PNG");
    Bytes file = PngOf({.width = width, .height = height, .interlaced = interlaced, .pixels = rgb});
    Bytes cut(file.begin(), file.begin() + file.size() * 3 / 4);
    Freed result(Read(cut, "a.png", {.rows = RowOrder::kTopFirst}));
    ASSERT_EQ(result.result.status, ImageStatus::kCutShort) << result.result.message;
    uint64_t whole = result.result.bytes - result.result.missingBytes;
    EXPECT_EQ(whole % (width * 3), 0u);
    EXPECT_EQ(memcmp(result.result.pixels, rgb.data(), whole), 0);
    for (uint64_t i = whole; i < result.result.bytes; ++i)
      ASSERT_EQ(result.result.pixels[i], 0) << i;
  }
  Bytes jpeg = JpegOf(width, height, rgb);
  Freed full(Read(jpeg, "a.jpg", {.rows = RowOrder::kTopFirst}));
  Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  Freed result(Read(cut, "a.jpg", {.rows = RowOrder::kTopFirst}));
  ASSERT_EQ(result.result.status, ImageStatus::kCutShort) << result.result.message;
  uint64_t whole = result.result.bytes - result.result.missingBytes;
  EXPECT_GT(whole, 0u);
  EXPECT_EQ(memcmp(result.result.pixels, full.result.pixels, whole), 0);
  for (uint64_t i = whole; i < result.result.bytes; ++i) ASSERT_EQ(result.result.pixels[i], 0) << i;
}

// Each EXIF orientation turns the picture as Pillow's exif_transpose does;
// turned off, the picture is as stored and the facts still say it.
TEST(LibraryFormatsTest, ExifOrientationIsAppliedUnlessTurnedOff) {
  const int width = 16, height = 8;
  Bytes rgb(width * height * 3);
  // Flat 8 x 8 blocks of colour, which JPEG keeps nearly exactly.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) rgb[(y * width + x) * 3] = x < 8 ? 40 : 220;
  Freed plain(Read(JpegOf(width, height, rgb), "a.jpg", {.rows = RowOrder::kTopFirst}));
  ASSERT_EQ(plain.result.status, ImageStatus::kLoaded);
  auto at = [](const ImageResult& r, int x, int y) {
    return r.pixels[(static_cast<size_t>(y) * r.width + x) * 3];
  };
  // Where the stored top-left pixel lands, and the size, for each.
  const struct {
    int orientation, x, y;
    bool turned;
  } cases[] = {{1, 0, 0, false}, {2, 15, 0, false}, {3, 15, 7, false}, {4, 0, 7, false},
               {5, 0, 0, true},  {6, 7, 0, true},   {7, 7, 15, true},  {8, 0, 15, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    Bytes file = JpegOf(width, height, rgb, c.orientation);
    Freed turned(Read(file, "a.jpg", {.rows = RowOrder::kTopFirst}));
    ASSERT_EQ(turned.result.status, ImageStatus::kLoaded) << turned.result.message;
    EXPECT_EQ(turned.result.facts.exifOrientation, c.orientation);
    EXPECT_EQ(turned.result.width, c.turned ? height : width);
    EXPECT_EQ(turned.result.height, c.turned ? width : height);
    EXPECT_EQ(at(turned.result, c.x, c.y), at(plain.result, 0, 0));
    Freed kept(Read(file, "a.jpg", {.rows = RowOrder::kTopFirst, .applyOrientation = false}));
    EXPECT_EQ(kept.result.width, width);
    EXPECT_EQ(kept.result.facts.exifOrientation, c.orientation);
    EXPECT_EQ(memcmp(kept.result.pixels, plain.result.pixels, plain.result.bytes), 0);
  }
}

// The profile's bytes, with its description; the profile is closed.
Bytes SavedProfile(cmsHPROFILE profile, const char* text) {
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", text);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes icc(size);
  cmsSaveProfileToMem(profile, icc.data(), &size);
  cmsCloseProfile(profile);
  return icc;
}

// A profile is described from the file and, asked, converted from: a
// profile of wider primaries than sRGB's makes saturated red more so.
TEST(LibraryFormatsTest, AnIccProfileIsDescribedAndConvertedToSrgb) {
  cmsCIExyY white = {0.3127, 0.3290, 1};
  cmsCIExyYTRIPLE wide = {{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  Bytes icc = SavedProfile(cmsCreateRGBProfile(&white, &wide, curves), "Wide test primaries");
  cmsFreeToneCurve(linear);

  Bytes file = PngOf({.width = 1, .height = 1, .pixels = {200, 30, 30}, .profile = icc});
  Freed stored(Read(file, "a.png"));
  ASSERT_EQ(stored.result.status, ImageStatus::kLoaded) << stored.result.message;
  EXPECT_EQ(stored.result.facts.iccProfileBytes, icc.size());
  EXPECT_STREQ(stored.result.facts.iccDescription, "Wide test primaries");
  EXPECT_FALSE(stored.result.facts.convertedToSrgb);
  EXPECT_EQ(Bytes(stored.result.pixels, stored.result.pixels + 3), Bytes({200, 30, 30}));
  Freed converted(Read(file, "a.png", {.convertToSrgb = true}));
  ASSERT_EQ(converted.result.status, ImageStatus::kLoaded);
  EXPECT_TRUE(converted.result.facts.convertedToSrgb);
  EXPECT_GT(converted.result.pixels[0], 200);
  EXPECT_LT(converted.result.pixels[1], 30);

  // A JPEG's profile, in APP2 markers, alike: a flat block, which JPEG keeps.
  Bytes block;
  for (int i = 0; i < 64; ++i) block.insert(block.end(), {200, 30, 30});
  Bytes jpeg = JpegOf(8, 8, block, 0, 100, false, icc);
  Freed jpegStored(Read(jpeg, "a.jpg"));
  ASSERT_EQ(jpegStored.result.status, ImageStatus::kLoaded) << jpegStored.result.message;
  EXPECT_EQ(jpegStored.result.facts.iccProfileBytes, icc.size());
  EXPECT_STREQ(jpegStored.result.facts.iccDescription, "Wide test primaries");
  Freed jpegConverted(Read(jpeg, "a.jpg", {.convertToSrgb = true}));
  EXPECT_TRUE(jpegConverted.result.facts.convertedToSrgb);
  EXPECT_GT(jpegConverted.result.pixels[0], jpegStored.result.pixels[0]);
  EXPECT_LT(jpegConverted.result.pixels[1], jpegStored.result.pixels[1]);
}

// A CMYK profile made here, of a press unlike the naive conversion's: its
// cyan leaves a little green, its magenta a little blue, its black only
// 80 % of the light, sampled into the profile's table through sRGB's Lab.
Bytes CmykProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab =
      cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* samples = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) {
    double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    double light = 1 - 0.8 * k;
    double rgb[3] = {(1 - c) * light, (1 - 0.9 * m) * (1 - 0.2 * c) * light,
                     (1 - y) * (1 - 0.3 * m) * light};
    cmsUInt16Number encoded[3];
    for (int i = 0; i < 3; ++i) encoded[i] = static_cast<cmsUInt16Number>(rgb[i] * 65535 + 0.5);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), encoded, out, 1);
    return 1;
  };
  cmsStageSampleCLut16bit(samples, sample, toLab, 0);
  // Identity curves about the table, as a v4 profile's table stores it.
  cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(table, cmsAT_END, samples);
  cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, table);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(table);
  Bytes icc = SavedProfile(profile, "Test press");
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return icc;
}

// A CMYK JPEG of `cmyk` written by libjpeg, which marks it as Adobe's: the
// samples are stored inverted, as Adobe's files have them.
Bytes CmykJpegOf(int width, int height, const Bytes& cmyk, const Bytes& profile) {
  Bytes inverted(cmyk.size());
  for (size_t i = 0; i < cmyk.size(); ++i) inverted[i] = static_cast<unsigned char>(255 - cmyk[i]);
  return JpegOf(width, height, inverted, 0, 100, false, profile);
}

// A CMYK JPEG with a CMYK profile is converted through the profile when
// sRGB is asked, to within 2 of Little CMS's own conversion of the
// samples (JPEG at quality 100 keeps flat blocks to within one), and
// naively, as Pillow converts, when it is not.
TEST(LibraryFormatsTest, CmykIsConvertedThroughItsProfileWhenSrgbIsAsked) {
  const unsigned char inks[][4] = {{0, 0, 0, 0},     {255, 0, 0, 0},   {0, 255, 0, 0},
                                   {0, 0, 255, 0},   {0, 0, 0, 255},   {40, 160, 90, 30},
                                   {200, 60, 20, 0}, {10, 10, 10, 128}};
  const int count = sizeof inks / sizeof inks[0];
  const int width = 8 * count, height = 8;
  Bytes cmyk(width * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) memcpy(&cmyk[(y * width + x) * 4], inks[x / 8], 4);
  const Bytes icc = CmykProfile();
  const Bytes file = CmykJpegOf(width, height, cmyk, icc);

  cmsHPROFILE press = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM oracle =
      cmsCreateTransform(press, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(oracle, nullptr);
  unsigned char expected[count][3];
  cmsDoTransform(oracle, inks, expected, count);
  cmsDeleteTransform(oracle);
  cmsCloseProfile(srgb);
  cmsCloseProfile(press);

  Freed converted(Read(file, "a.jpg", {.rows = RowOrder::kTopFirst, .convertToSrgb = true}));
  Freed naive(Read(file, "a.jpg", {.rows = RowOrder::kTopFirst}));
  for (const Freed* result : {&converted, &naive}) {
    ASSERT_EQ(result->result.status, ImageStatus::kLoaded) << result->result.message;
    ASSERT_EQ(result->result.components, 3);
    EXPECT_STREQ(result->result.facts.iccDescription, "Test press");
  }
  EXPECT_TRUE(converted.result.facts.convertedToSrgb);
  EXPECT_FALSE(naive.result.facts.convertedToSrgb);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const unsigned char* got = converted.result.pixels + (4 * width + 8 * i + 4) * 3;
    const unsigned char* plain = naive.result.pixels + (4 * width + 8 * i + 4) * 3;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(got[c], expected[i][c], 2) << "component " << c;
      unsigned notBlack = 255 - inks[i][3];
      EXPECT_NEAR(plain[c], notBlack - inks[i][c] * notBlack / 255, 2) << "component " << c;
    }
  }
  // Where the profile and the naive conversion part: black ink at 80 %.
  const unsigned char* black = converted.result.pixels + (4 * width + 8 * 4 + 4) * 3;
  EXPECT_GT(black[0], 30);
}

// What every result must hold: pixels exactly when loaded, of the size
// told; a message exactly when not kLoaded, naming the file.
void ExpectContract(const ImageResult& result) {
  EXPECT_EQ(result.status == ImageStatus::kLoaded, result.message[0] == '\0') << result.message;
  if (result.status != ImageStatus::kLoaded) {
    EXPECT_EQ(strncmp(result.message, "f: ", 3), 0);
  }
  EXPECT_EQ(result.Loaded(), result.pixels != nullptr) << result.message;
  if (!result.Loaded()) return;
  EXPECT_EQ(result.bytes, uint64_t{1} * result.width * result.height * result.components);
  EXPECT_EQ(result.status == ImageStatus::kCutShort, result.missingBytes > 0);
  EXPECT_LE(result.missingBytes, result.bytes);
}

bool SameOutcome(const ImageResult& a, const ImageResult& b) {
  return a.status == b.status && strcmp(a.message, b.message) == 0 && a.bytes == b.bytes &&
         a.missingBytes == b.missingBytes &&
         (!a.Loaded() || memcmp(a.pixels, b.pixels, a.bytes) == 0);
}

// The hostile-input sweep, as for our own readers: every byte of small
// files of each kind set to 0, to 255 and with its low bit flipped, and
// every cut of them, decoded from memory under two sets of options; the
// cuts from a FILE and some from a pipe too, which must end alike.
TEST(LibraryFormatsTest, EveryByteChangedAndEveryCutKeepsTheContract) {
  Bytes rgb(13 * 9 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 29 + 3);
  PngPicture wide{.width = 13, .height = 9, .depth = 16, .interlaced = true};
  for (unsigned char byte : rgb) wide.pixels.insert(wide.pixels.end(), {byte, byte});
  const struct {
    const char* what;
    Bytes file;
  } files[] = {
      {"PNG", PngOf({.width = 13, .height = 9, .pixels = rgb})},
      {"interlaced 16-bit PNG", PngOf(wide)},
      {"baseline JPEG", JpegOf(13, 9, rgb, 6)},
      {"progressive JPEG", JpegOf(13, 9, rgb, 0, 90, true)},
  };
  const ImageOptions optionSets[] = {
      {}, {.components = 4, .rows = RowOrder::kTopFirst, .alpha = AlphaForm::kPremultiplied}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    for (size_t at = 0; at < f.file.size(); ++at) {
      for (int change = 0; change < 3; ++change) {
        Bytes changed = f.file;
        changed[at] = change == 0 ? 0 : change == 1 ? 255 : changed[at] ^ 1;
        for (const ImageOptions& options : optionSets) {
          Freed result(Read(changed, "f", options));
          ExpectContract(result.result);
          if (testing::Test::HasFailure()) FAIL() << "byte " << at << ", change " << change;
        }
      }
    }
    for (size_t length = 0; length <= f.file.size(); ++length) {
      Bytes cut(f.file.begin(), f.file.begin() + length);
      Freed fromMemory(Read(cut, "f"));
      ExpectContract(fromMemory.result);
      FILE* stream = OpenBytes(cut.data(), cut.size());
      ASSERT_NE(stream, nullptr);
      Freed fromFile(ReadImage(ImageSource::File(stream, "f")));
      fclose(stream);
      EXPECT_TRUE(SameOutcome(fromMemory.result, fromFile.result))
          << length << ": " << fromMemory.result.message << " / " << fromFile.result.message;
      if (length % 61 != 0) continue;
      // Of this process's own: other runs of the suite share the folder.
      std::string path = testing::TempDir() + "library-cut-" + std::to_string(getpid());
      FILE* written = fopen(path.c_str(), "wb");
      ASSERT_NE(written, nullptr);
      if (!cut.empty()) fwrite(cut.data(), 1, cut.size(), written);
      fclose(written);
      FILE* pipe = popen(("cat " + path).c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      Freed fromPipe(ReadImage(ImageSource::File(pipe, "f")));
      pclose(pipe);
      remove(path.c_str());
      EXPECT_TRUE(SameOutcome(fromMemory.result, fromPipe.result))
          << length << ": " << fromMemory.result.message << " / " << fromPipe.result.message;
      if (testing::Test::HasFailure()) FAIL() << "cut at " << length;
    }
  }
}

}  // namespace
}  // namespace quorvane
