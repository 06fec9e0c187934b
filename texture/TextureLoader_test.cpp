// For the calls after OpenGL 1.1 (glGetCompressedTexImage, glBindBuffer).
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DrawnTexture.h"
#include "ImageFiles.h"
#include "PendingGlErrors.h"
#include "PictureFiles.h"
#include "StatusNames.h"
#include "UnwrittenFifo.h"

namespace quorvane {
namespace {

// Runs in every context, compatibility and core, GLX and EGL.
class TextureLoaderTest : public testing::Test {
 protected:
  void TearDown() override { ReleaseAllTextures(); }
};

PictureFile MakePictureFile(int components, int width, int height, bool opaque = false) {
  PictureFile made = PictureOf(components, width, height, opaque);
  EXPECT_TRUE(WriteBytes(made.name, made.file));
  return made;
}

GLint LevelParameter(GLuint texture, int level, GLenum name) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &value);
  return value;
}

GLint Parameter(GLuint texture, GLenum name) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

Bytes ReadLevel(GLuint texture, int level, GLenum format, size_t size) {
  Bytes pixels(size);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

Bytes ReadBlocks(GLuint texture, int level) {
  Bytes blocks(
      static_cast<size_t>(LevelParameter(texture, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE)));
  glGetCompressedTexImage(GL_TEXTURE_2D, level, blocks.data());
  return blocks;
}

const GLenum kPixelFormats[] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};

TEST_F(TextureLoaderTest, EveryComponentCountAtAnOddSizeWithItsSwizzle) {
  struct Case {
    int components;
    GreyAs grey;
    GLenum internalFormat;
    GLint swizzle[4];
  } cases[] = {
      {1, GreyAs::kGrey, GL_R8, {GL_RED, GL_RED, GL_RED, GL_ONE}},
      {1, GreyAs::kAlpha, GL_R8, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}},
      {2, GreyAs::kGrey, GL_RG8, {GL_RED, GL_RED, GL_RED, GL_GREEN}},
      {3, GreyAs::kGrey, GL_RGB8, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
      {4, GreyAs::kGrey, GL_RGBA8, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " components");
    PictureFile picture = MakePictureFile(c.components, 5, 3);
    TextureResult result = LoadTextureFile(picture.name.c_str(), {.grey = c.grey});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.width, 5);
    EXPECT_EQ(result.height, 3);
    EXPECT_EQ(result.internalFormat, c.internalFormat);
    EXPECT_EQ(result.levels, 1);
    EXPECT_EQ(result.bytesStored, picture.pixels.size());
    EXPECT_EQ(LevelParameter(result.texture, 0, GL_TEXTURE_INTERNAL_FORMAT),
              static_cast<GLint>(c.internalFormat));
    // The swizzle is not applied to what glGetTexImage reads.
    EXPECT_EQ(ReadLevel(result.texture, 0, kPixelFormats[c.components], picture.pixels.size()),
              picture.pixels);
    GLint swizzle[4] = {};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(swizzle[i], c.swizzle[i]) << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

// What a shader reads from each texel of a texture, swizzle applied:
// red, green, blue and alpha, bottom row first.
Bytes ReadThroughShader(GLuint texture, int width, int height) {
  return ShadedPixels(texture, width, height, "texelFetch(picture, ivec2(gl_FragCoord.xy), 0)");
}

TEST_F(TextureLoaderTest, ShadersReadGreyThroughTheSwizzle) {
  struct Case {
    int components;
    GreyAs grey;
    TextureCompression compression;
  } cases[] = {
      {1, GreyAs::kGrey, TextureCompression::kNone},
      {1, GreyAs::kAlpha, TextureCompression::kNone},
      {2, GreyAs::kGrey, TextureCompression::kNone},
      {1, GreyAs::kGrey, TextureCompression::kEncoderFast},
      {2, GreyAs::kGrey, TextureCompression::kEncoderFast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " components, compression " +
                 std::to_string(static_cast<int>(c.compression)) +
                 (c.grey == GreyAs::kAlpha ? ", as alpha" : ""));
    PictureFile picture = MakePictureFile(c.components, 5, 3);
    TextureResult result =
        LoadTextureFile(picture.name.c_str(), {.compression = c.compression, .grey = c.grey});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    // What the texture holds, unswizzled: the picture, or its blocks decoded.
    Bytes stored = picture.pixels;
    if (c.compression != TextureCompression::kNone) {
      Bytes blocks = ReadBlocks(result.texture, 0);
      ASSERT_TRUE(DecodeBlocks(c.components == 1 ? BlockFormat::kBC4 : BlockFormat::kBC5, 5, 3,
                               blocks.data(), blocks.size(), stored));
    }
    Bytes seen = ReadThroughShader(result.texture, 5, 3);
    for (size_t i = 0; i < 15; ++i) {
      unsigned char grey = stored[i * static_cast<size_t>(c.components)];
      unsigned char alpha = c.components == 2 ? stored[i * 2 + 1] : 255;
      Bytes expected =
          c.grey == GreyAs::kAlpha ? Bytes{0, 0, 0, grey} : Bytes{grey, grey, grey, alpha};
      // The shader takes compressed texels as Mesa's sampler decodes them,
      // which rounds where DecodeBlocks rounds down.
      int tolerance = c.compression == TextureCompression::kNone ? 0 : 1;
      for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(seen[i * 4 + k], expected[k], tolerance) << "pixel " << i << " channel " << k;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

TEST_F(TextureLoaderTest, OverTheSizeLimitFailsWithTheReasonAndLeavesNothing) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  PictureFile tooWide = MakePictureFile(3, largest + 1, 1);
  for (TextureCompression compression :
       {TextureCompression::kNone, TextureCompression::kByGl, TextureCompression::kEncoderFast}) {
    SCOPED_TRACE(static_cast<int>(compression));
    GLuint before = 0;
    glGenTextures(1, &before);
    glBindTexture(GL_TEXTURE_2D, before);
    TextureResult result =
        LoadTextureFile(tooWide.name.c_str(), {.compression = compression, .mipmaps = true});
    EXPECT_EQ(result.status, TextureStatus::kTooLarge);
    EXPECT_EQ(result.texture, 0u);
    std::string size = std::to_string(largest);
    EXPECT_EQ(result.message, "colour.tga: " + std::to_string(largest + 1) +
                                  " x 1 is larger than this GL's largest texture, " + size + " x " +
                                  size);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), before);
    glDeleteTextures(1, &before);
  }
  // Nothing recorded: the name loads once its file fits.
  MakePictureFile(3, 2, 2);
  EXPECT_EQ(LoadTextureFile("colour.tga").status, TextureStatus::kOk);
}

TEST_F(TextureLoaderTest, ReadingFailuresSayWhyAndRecordNothing) {
  remove("missing.bmp");
  remove("photo.jpg");
  const Bytes notAPicture = {'n', 'o'};
  const Bytes pcx = PictureOf(2, 3, 2).file;
  const TextureOptions byName = {.reading = {.reader = ReaderChoice::kByName}};
  struct Case {
    TextureResult result;
    TextureStatus status;
    std::optional<ImageStatus> readerStatus;
    const char* message;
  } cases[] = {
      {LoadTextureFile("missing.bmp"), TextureStatus::kUnreadable, ImageStatus::kUnreadable,
       "missing.bmp: cannot be opened: No such file or directory"},
      {LoadTextureFile("photo.jpg", byName), TextureStatus::kUnsupportedName, std::nullopt,
       "photo.jpg: not a BMP, PCX, TGA, DDS, KTX or KTX2 name"},
      {LoadTextureFile("photo.jpg"), TextureStatus::kUnreadable, ImageStatus::kUnreadable,
       "photo.jpg: cannot be opened: No such file or directory"},
      {LoadTextureFromMemory(notAPicture.data(), notAPicture.size(), "bytes.Pcx"),
       TextureStatus::kUnreadable, ImageStatus::kDamaged,
       "bytes.Pcx: the file ends 2 bytes in, inside the PCX header"},
      {LoadTextureFromMemory(nullptr, 0, "empty.bmp"), TextureStatus::kUnreadable,
       ImageStatus::kDamaged, "empty.bmp: the file is empty"},
      {LoadTextureFromMemory(pcx.data(), pcx.size(), "p.bmp"), TextureStatus::kUnreadable,
       ImageStatus::kNotThisFormat, "p.bmp: not a BMP file (it starts as a PCX file does)"},
      {LoadTextureFromMemory(pcx.data(), pcx.size(), "p.pcx", {.reading = {.maxWidth = 2}}),
       TextureStatus::kTooLarge, ImageStatus::kTooLarge,
       "p.pcx: 3 x 2 pixels is 3 wide, over the limit of 2 (maxWidth)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.status, c.status) << c.message;
    EXPECT_EQ(c.result.readerStatus, c.readerStatus) << c.message;
    EXPECT_EQ(c.result.message, c.message);
    EXPECT_EQ(c.result.texture, 0u) << c.message;
    EXPECT_EQ(c.result.missingBytes, 0u) << c.message;
  }
  // Pictures the readers take and a texture does not: five planes, no columns.
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } unsupported[] = {
      {"five.pcx", FileBytes(PcxFile{.planes = 5, .data = {1, 2, 3, 4, 5}}),
       "five.pcx: pixels of 5 bytes have no texture format"},
      {"empty.pcx", FileBytes(PcxFile{.xMin = 1, .xMax = 0}), "empty.pcx: has no pixels"},
  };
  for (const auto& c : unsupported) {
    ASSERT_TRUE(WriteBytes(c.name, c.file));
    for (TextureCompression compression :
         {TextureCompression::kNone, TextureCompression::kEncoderFast}) {
      TextureResult refused = LoadTextureFile(c.name, {.compression = compression});
      EXPECT_EQ(refused.status, TextureStatus::kUnsupportedPixels) << c.name;
      EXPECT_EQ(refused.readerStatus, ImageStatus::kLoaded) << c.name;
      EXPECT_EQ(refused.message, c.message);
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The readers' options reach the picture: forced components, row order,
// limits, and the reader chosen by content or by format.
TEST_F(TextureLoaderTest, ReadingOptionsShapeThePicture) {
  PictureFile picture = MakePictureFile(3, 2, 2);
  size_t rowBytes = 2 * 3;
  Bytes bottomFirst = Bytes(picture.pixels.begin(), picture.pixels.end());
  TextureResult asStored = LoadTextureFile(picture.name.c_str());
  ASSERT_EQ(asStored.status, TextureStatus::kOk) << asStored.message;
  EXPECT_EQ(ReadLevel(asStored.texture, 0, GL_RGB, 12), bottomFirst);

  TextureResult flipped =
      LoadTextureFile(picture.name.c_str(), {.reading = {.rows = RowOrder::kTopFirst}});
  ASSERT_EQ(flipped.status, TextureStatus::kOk) << flipped.message;
  EXPECT_NE(flipped.texture, asStored.texture);
  Bytes topFirst(bottomFirst.begin() + rowBytes, bottomFirst.end());
  topFirst.insert(topFirst.end(), bottomFirst.begin(), bottomFirst.begin() + rowBytes);
  EXPECT_EQ(ReadLevel(flipped.texture, 0, GL_RGB, 12), topFirst);

  TextureResult widened = LoadTextureFile(picture.name.c_str(), {.reading = {.components = 4}});
  EXPECT_EQ(widened.internalFormat, static_cast<unsigned>(GL_RGBA8));

  TextureResult limited = LoadTextureFile(picture.name.c_str(), {.reading = {.maxWidth = 1}});
  EXPECT_EQ(limited.status, TextureStatus::kTooLarge);
  EXPECT_EQ(limited.message,
            picture.name + ": 2 x 2 pixels is 2 wide, over the limit of 1 (maxWidth)");

  // A name that says nothing, read by content or as a named format.
  std::string unnamed = picture.name + ".data";
  ASSERT_TRUE(WriteBytes(unnamed, picture.file));
  EXPECT_EQ(LoadTextureFile(unnamed.c_str(), {.reading = {.reader = ReaderChoice::kByName}}).status,
            TextureStatus::kUnsupportedName);
  TextureResult byContent =
      LoadTextureFile(unnamed.c_str(), {.reading = {.reader = ReaderChoice::kByContent}});
  EXPECT_EQ(byContent.status, TextureStatus::kOk) << byContent.message;
  std::string format(picture.name.end() - 3, picture.name.end());
  for (char& c : format) c = static_cast<char>(toupper(c));
  TextureResult named = LoadTextureFile(
      unnamed.c_str(), {.reading = {.reader = ReaderChoice::kNamed, .format = format.c_str()}});
  EXPECT_EQ(named.status, TextureStatus::kOk) << named.message;
  format = "x";  // the cache keeps the readers' own name of the format
  EXPECT_EQ(LoadTextureFile(unnamed.c_str(),
                            {.reading = {.reader = ReaderChoice::kNamed,
                                         .format = picture.name.c_str() + picture.name.size() - 3}})
                .texture,
            named.texture);
  remove(unnamed.c_str());
}

// The reader is chosen as ReadImage chooses it, by default by the name's
// suffix where it has one of ours, else by content; only kByName refuses a
// name unread. The classic LoadTexture goes by the name alone.
TEST_F(TextureLoaderTest, TheReaderIsChosenAsReadImageChoosesIt) {
  PictureFile picture = PictureOf(1, 3, 2);  // a BMP
  struct Case {
    ReaderChoice reader;
    TextureStatus status;
  } cases[] = {
      {ReaderChoice::kByNameOrContent, TextureStatus::kOk},
      {ReaderChoice::kByContent, TextureStatus::kOk},
      {ReaderChoice::kByName, TextureStatus::kUnsupportedName},
  };
  for (const char* name : {"picture", "picture.data", "picture.tga.1"}) {
    ASSERT_TRUE(WriteBytes(name, picture.file));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ", reader " + std::to_string(static_cast<int>(c.reader)));
      TextureOptions options = {.reading = {.reader = c.reader}};
      TextureResult results[] = {
          LoadTextureFile(name, options),
          LoadTextureFromMemory(picture.file.data(), picture.file.size(), name, options)};
      for (const TextureResult& result : results) {
        EXPECT_EQ(result.status, c.status) << result.message;
        if (c.status != TextureStatus::kOk) {
          EXPECT_EQ(result.message,
                    std::string(name) + ": not a BMP, PCX, TGA, DDS, KTX or KTX2 name");
          continue;
        }
        EXPECT_EQ(ReadLevel(result.texture, 0, GL_RED, picture.pixels.size()), picture.pixels);
      }
    }
    EXPECT_EQ(LoadTexture(name, false), 0u);
    remove(name);
  }
}

// A file cut short loads, what it lacks zero, and its result says so; every
// other result says what the reader made of its file.
TEST_F(TextureLoaderTest, AFileCutShortLoadsAndSaysWhatIsMissing) {
  const Bytes shortTga = FileBytes(TgaFile{.width = 4, .height = 2, .pixels = Bytes(3 * 5, 9)});
  ASSERT_TRUE(WriteBytes("short.tga", shortTga));
  const std::string said =
      "short.tga: the file ends early: 9 of the picture's 24 bytes are missing and left black";
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    // The second load is the first's, from the cache.
    TextureResult result = load < 2 ? LoadTextureFile("short.tga")
                                    : LoadTextureFromMemory(shortTga.data(), shortTga.size(),
                                                            "short.tga", {.mipmaps = true});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.readerStatus, ImageStatus::kCutShort);
    EXPECT_EQ(result.missingBytes, 9u);
    EXPECT_EQ(result.message, said);
    Bytes expected(24, 9);
    std::fill(expected.begin() + 15, expected.end(), 0);
    EXPECT_EQ(ReadLevel(result.texture, 0, GL_RGB, 24), expected);
  }
  PictureFile whole = MakePictureFile(3, 4, 2);
  TextureResult loaded = LoadTextureFile(whole.name.c_str());
  EXPECT_EQ(loaded.readerStatus, ImageStatus::kLoaded);
  EXPECT_EQ(loaded.missingBytes, 0u);
  EXPECT_EQ(loaded.message, "");
  // Refused before any reading: no reader's word.
  EXPECT_EQ(
      LoadTextureFile("photo.jpg", {.reading = {.reader = ReaderChoice::kByName}}).readerStatus,
      std::nullopt);
  remove("short.tga");
}

// Forced components are 0 (as stored) to 4; any other count is refused
// before a file is looked for, on both ways in.
TEST_F(TextureLoaderTest, ComponentsOutsideZeroToFourAreRefusedUnread) {
  remove("missing.bmp");
  PictureFile picture = PictureOf(3, 2, 2);
  for (int components : {-1, 5, 255}) {
    SCOPED_TRACE(components);
    TextureOptions options = {.reading = {.components = components}};
    TextureResult results[] = {
        LoadTextureFile("missing.bmp", options),
        LoadTextureFromMemory(picture.file.data(), picture.file.size(), "missing.bmp", options)};
    for (const TextureResult& result : results) {
      EXPECT_EQ(result.status, TextureStatus::kInvalidOptions);
      EXPECT_EQ(result.message, "missing.bmp: reading.components is " + std::to_string(components) +
                                    ", not 0 to 4");
      EXPECT_EQ(result.texture, 0u);
      EXPECT_EQ(result.readerStatus, std::nullopt);
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Only a regular file is read, and nothing else is waited on: a FIFO that
// no one writes, named by a load or in place of a loaded file, is refused
// at once, as a directory is.
TEST_F(TextureLoaderTest, OnlyRegularFilesAreReadAndNoneIsWaitedOn) {
  PictureFile picture = MakePictureFile(3, 2, 2);
  TextureResult loaded = LoadTextureFile(picture.name.c_str());
  ASSERT_EQ(loaded.status, TextureStatus::kOk) << loaded.message;
  UnwrittenFifo named("fifo.tga");
  ASSERT_TRUE(named.made());
  TextureResult refused;
  EXPECT_TRUE(named.ReturnsUnaided([&] { refused = LoadTextureFile("fifo.tga"); }));
  EXPECT_EQ(refused.status, TextureStatus::kUnreadable);
  EXPECT_EQ(refused.readerStatus, ImageStatus::kUnreadable);
  EXPECT_EQ(refused.message, "fifo.tga: cannot be read: not a regular file");

  UnwrittenFifo replacing(picture.name);
  ASSERT_TRUE(replacing.made());
  std::vector<TextureResult> reloaded;
  EXPECT_TRUE(replacing.ReturnsUnaided([&] { reloaded = ReloadChangedTextures(); }));
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].status, TextureStatus::kUnreadable);
  EXPECT_EQ(reloaded[0].message, picture.name + ": cannot be read: not a regular file");
  EXPECT_EQ(LevelParameter(loaded.texture, 0, GL_TEXTURE_WIDTH), 2);
  EXPECT_TRUE(replacing.ReturnsUnaided([&] { reloaded = ReloadChangedTextures(); }));
  EXPECT_TRUE(reloaded.empty());

  std::filesystem::create_directory("folder.tga");
  TextureResult folder = LoadTextureFile("folder.tga");
  EXPECT_EQ(folder.status, TextureStatus::kUnreadable);
  EXPECT_EQ(folder.message, "folder.tga: cannot be read: Is a directory");
  std::filesystem::remove("folder.tga");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureLoaderTest, UnpackStateAndBindingsAreLeftAsFound) {
  PictureFile picture = MakePictureFile(4, 5, 3);
  GLuint callersTexture = 0, callersBuffer = 0;
  glGenTextures(1, &callersTexture);
  glBindTexture(GL_TEXTURE_2D, callersTexture);
  glGenBuffers(1, &callersBuffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, callersBuffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
  const struct {
    GLenum name;
    GLint value;
  } unpack[] = {{GL_UNPACK_ALIGNMENT, 8},
                {GL_UNPACK_ROW_LENGTH, 7},
                {GL_UNPACK_SKIP_ROWS, 1},
                {GL_UNPACK_SKIP_PIXELS, 2}};
  for (const auto& state : unpack) glPixelStorei(state.name, state.value);
  for (TextureCompression compression :
       {TextureCompression::kNone, TextureCompression::kByGl, TextureCompression::kEncoderFast}) {
    SCOPED_TRACE(static_cast<int>(compression));
    TextureResult result =
        LoadTextureFile(picture.name.c_str(), {.compression = compression, .mipmaps = true});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (const auto& state : unpack) {
      GLint value = 0;
      glGetIntegerv(state.name, &value);
      EXPECT_EQ(value, state.value) << state.name;
    }
    GLint texture = 0, buffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer);
    EXPECT_EQ(static_cast<GLuint>(texture), callersTexture);
    EXPECT_EQ(static_cast<GLuint>(buffer), callersBuffer);
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (const auto& state : unpack)
    glPixelStorei(state.name, state.name == GL_UNPACK_ALIGNMENT ? 4 : 0);
  // The pixels came from memory, tightly packed, not from the caller's buffer.
  TextureResult plain = LoadTextureFile(picture.name.c_str());
  EXPECT_EQ(ReadLevel(plain.texture, 0, GL_RGBA, picture.pixels.size()), picture.pixels);
  glDeleteBuffers(1, &callersBuffer);
  glDeleteTextures(1, &callersTexture);
}

TEST_F(TextureLoaderTest, ErrorsPendingBeforeALoadArePendingAfterIt) {
  PictureFile picture = MakePictureFile(3, 4, 4);
  for (const PendingGlError& pending : kPendingGlErrors) {
    SCOPED_TRACE(pending.code);
    pending.raise();
    EXPECT_EQ(LoadTextureFile(picture.name.c_str(), {.mipmaps = true}).status, TextureStatus::kOk);
    EXPECT_EQ(glGetError(), pending.code);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

TEST_F(TextureLoaderTest, CompressedFormatsByTheGlAndByOurEncoder) {
  struct Case {
    int components;
    bool opaque;
    TextureCompression compression;
    GLenum internalFormat;
    BlockFormat blocks;  // kAutomatic: the GL's blocks
  } cases[] = {
      {1, false, TextureCompression::kByGl, GL_COMPRESSED_RED_RGTC1, BlockFormat::kAutomatic},
      {2, false, TextureCompression::kByGl, GL_COMPRESSED_RG_RGTC2, BlockFormat::kAutomatic},
      {3, false, TextureCompression::kByGl, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
       BlockFormat::kAutomatic},
      {4, false, TextureCompression::kByGl, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
       BlockFormat::kAutomatic},
      {1, false, TextureCompression::kEncoderFast, GL_COMPRESSED_RED_RGTC1, BlockFormat::kBC4},
      {2, false, TextureCompression::kEncoderFast, GL_COMPRESSED_RG_RGTC2, BlockFormat::kBC5},
      {3, false, TextureCompression::kEncoderFast, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
       BlockFormat::kBC1},
      {4, false, TextureCompression::kEncoderFast, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
       BlockFormat::kBC3},
      {4, true, TextureCompression::kEncoderFast, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
       BlockFormat::kBC1},
      {3, false, TextureCompression::kEncoderBest, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
       BlockFormat::kBC1},
      {4, false, TextureCompression::kEncoderBest, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
       BlockFormat::kBC3},
  };
  for (const Case& c : cases) {
    for (bool mipmaps : {false, true}) {
      SCOPED_TRACE(std::to_string(c.components) + " components, compression " +
                   std::to_string(static_cast<int>(c.compression)) + (mipmaps ? ", mipmaps" : ""));
      PictureFile picture = MakePictureFile(c.components, 5, 3, c.opaque);
      TextureResult result =
          LoadTextureFile(picture.name.c_str(), {.compression = c.compression, .mipmaps = mipmaps});
      ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
      EXPECT_EQ(result.internalFormat, c.internalFormat);
      EXPECT_EQ(result.levels, mipmaps ? 3 : 1);
      size_t stored = 0;
      for (int level = 0; level < result.levels; ++level) {
        EXPECT_TRUE(LevelParameter(result.texture, level, GL_TEXTURE_COMPRESSED));
        EXPECT_EQ(LevelParameter(result.texture, level, GL_TEXTURE_INTERNAL_FORMAT),
                  static_cast<GLint>(c.internalFormat));
        stored += ReadBlocks(result.texture, level).size();
      }
      EXPECT_EQ(result.bytesStored, stored);
      if (c.blocks != BlockFormat::kAutomatic) {
        CompressionOptions options;
        options.quality = c.compression == TextureCompression::kEncoderBest
                              ? CompressionQuality::kBest
                              : CompressionQuality::kFast;
        options.mipmaps = mipmaps;
        CompressionResult expected = CompressPicture(
            {picture.pixels.data(), picture.width, picture.height, picture.components}, options);
        ASSERT_EQ(expected.format, c.blocks);
        ASSERT_EQ(expected.levels.size(), static_cast<size_t>(result.levels));
        for (int level = 0; level < result.levels; ++level)
          EXPECT_EQ(ReadBlocks(result.texture, level),
                    expected.levels[static_cast<size_t>(level)].blocks)
              << "level " << level;
      }
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      ReleaseAllTextures();
    }
  }
}

TEST_F(TextureLoaderTest, MipmapsMakeTheCompleteChainWithMipmappedFilters) {
  struct Case {
    TextureFilter filter;
    GLint minFilter;
  } cases[] = {{TextureFilter::kLinear, GL_LINEAR_MIPMAP_LINEAR},
               {TextureFilter::kNearest, GL_NEAREST_MIPMAP_NEAREST}};
  PictureFile picture = MakePictureFile(3, 5, 3);
  MipmapResult below =
      MakeMipmaps({picture.pixels.data(), picture.width, picture.height, 3}, false);
  ASSERT_EQ(below.levels.size(), 2u);
  for (const Case& c : cases) {
    TextureResult result =
        LoadTextureFile(picture.name.c_str(), {.mipmaps = true, .filter = c.filter});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.levels, 3);
    EXPECT_EQ(result.bytesStored, 15u * 3 + 2 * 3 + 3);
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_MAX_LEVEL), 2);
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_MIN_FILTER), c.minFilter);
    const int sizes[][2] = {{5, 3}, {2, 1}, {1, 1}};
    for (int level = 0; level < 3; ++level) {
      EXPECT_EQ(LevelParameter(result.texture, level, GL_TEXTURE_WIDTH), sizes[level][0]);
      EXPECT_EQ(LevelParameter(result.texture, level, GL_TEXTURE_HEIGHT), sizes[level][1]);
    }
    for (int level = 1; level < 3; ++level) {
      const Bytes& expected = below.levels[static_cast<size_t>(level - 1)].pixels;
      EXPECT_EQ(ReadLevel(result.texture, level, GL_RGB, expected.size()), expected);
    }
  }
  TextureResult single = LoadTextureFile(picture.name.c_str(), {.filter = TextureFilter::kNearest});
  EXPECT_EQ(Parameter(single.texture, GL_TEXTURE_MAX_LEVEL), 0);
  EXPECT_EQ(Parameter(single.texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
}

TEST_F(TextureLoaderTest, SrgbFormatsAndGreyWidenedToColour) {
  struct Case {
    int components;
    bool opaque;
    TextureCompression compression;
    GreyAs grey;
    GLenum internalFormat;
  } cases[] = {
      {3, false, TextureCompression::kNone, GreyAs::kGrey, GL_SRGB8},
      {4, false, TextureCompression::kNone, GreyAs::kGrey, GL_SRGB8_ALPHA8},
      {3, false, TextureCompression::kByGl, GreyAs::kGrey, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT},
      {4, false, TextureCompression::kByGl, GreyAs::kGrey, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT},
      {3, false, TextureCompression::kEncoderFast, GreyAs::kGrey, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT},
      {4, false, TextureCompression::kEncoderFast, GreyAs::kGrey,
       GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT},
      {4, true, TextureCompression::kEncoderFast, GreyAs::kGrey, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT},
      {1, false, TextureCompression::kNone, GreyAs::kGrey, GL_SRGB8},
      {2, false, TextureCompression::kNone, GreyAs::kGrey, GL_SRGB8_ALPHA8},
      {1, false, TextureCompression::kEncoderFast, GreyAs::kGrey, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT},
      {2, false, TextureCompression::kEncoderFast, GreyAs::kGrey,
       GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT},
      {1, false, TextureCompression::kNone, GreyAs::kAlpha, GL_R8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " components, compression " +
                 std::to_string(static_cast<int>(c.compression)));
    PictureFile picture = MakePictureFile(c.components, 5, 3, c.opaque);
    TextureResult result = LoadTextureFile(
        picture.name.c_str(),
        {.compression = c.compression, .mipmaps = true, .srgb = true, .grey = c.grey});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.internalFormat, c.internalFormat);
    EXPECT_EQ(LevelParameter(result.texture, 0, GL_TEXTURE_INTERNAL_FORMAT),
              static_cast<GLint>(c.internalFormat));
    EXPECT_EQ(result.levels, 3);
    if (c.grey == GreyAs::kAlpha) {
      // Alpha is linear: its mipmaps are plain means.
      MipmapResult below = MakeMipmaps({picture.pixels.data(), 5, 3, 1}, false);
      EXPECT_EQ(ReadLevel(result.texture, 1, GL_RED, 2), below.levels[0].pixels);
    }
    if (c.components <= 2 && c.compression == TextureCompression::kNone &&
        c.grey == GreyAs::kGrey) {
      // Grey widened to red, green and blue alike.
      Bytes widened =
          ReadLevel(result.texture, 0, GL_RGBA, picture.pixels.size() / c.components * 4);
      for (size_t i = 0; i < picture.pixels.size() / static_cast<size_t>(c.components); ++i) {
        unsigned char grey = picture.pixels[i * static_cast<size_t>(c.components)];
        EXPECT_EQ(widened[i * 4], grey);
        EXPECT_EQ(widened[i * 4 + 2], grey);
        EXPECT_EQ(widened[i * 4 + 3], c.components == 2 ? picture.pixels[i * 2 + 1] : 255);
      }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

TEST_F(TextureLoaderTest, WrapAndFilterModes) {
  struct Case {
    TextureWrap wrap;
    TextureFilter filter;
    GLint wrapMode, filterMode;
  } cases[] = {
      {TextureWrap::kRepeat, TextureFilter::kLinear, GL_REPEAT, GL_LINEAR},
      {TextureWrap::kClampToEdge, TextureFilter::kNearest, GL_CLAMP_TO_EDGE, GL_NEAREST},
      {TextureWrap::kMirroredRepeat, TextureFilter::kLinear, GL_MIRRORED_REPEAT, GL_LINEAR},
  };
  PictureFile picture = MakePictureFile(3, 2, 2);
  for (const Case& c : cases) {
    TextureResult result =
        LoadTextureFile(picture.name.c_str(), {.wrap = c.wrap, .filter = c.filter});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_WRAP_S), c.wrapMode);
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_WRAP_T), c.wrapMode);
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_MAG_FILTER), c.filterMode);
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_MIN_FILTER), c.filterMode);
  }
}

TEST_F(TextureLoaderTest, CacheIsKeyedByNameSourceAndOptions) {
  PictureFile picture = MakePictureFile(3, 4, 4);
  TextureResult first = LoadTextureFile(picture.name.c_str());
  ASSERT_EQ(first.status, TextureStatus::kOk);
  ASSERT_EQ(remove(picture.name.c_str()), 0);
  TextureResult again = LoadTextureFile(picture.name.c_str());  // the file is not read
  EXPECT_EQ(again.texture, first.texture);
  EXPECT_EQ(again.bytesStored, first.bytesStored);
  TextureResult fromMemory =
      LoadTextureFromMemory(picture.file.data(), picture.file.size(), picture.name.c_str());
  ASSERT_EQ(fromMemory.status, TextureStatus::kOk);
  EXPECT_NE(fromMemory.texture, first.texture);
  EXPECT_EQ(LoadTextureFromMemory(nullptr, 0, picture.name.c_str()).texture, fromMemory.texture);
  WriteBytes(picture.name, picture.file);
  const TextureOptions others[] = {{.compression = TextureCompression::kByGl},
                                   {.mipmaps = true},
                                   {.srgb = true},
                                   {.wrap = TextureWrap::kClampToEdge},
                                   {.filter = TextureFilter::kNearest}};
  std::vector<unsigned int> textures = {first.texture, fromMemory.texture};
  for (const TextureOptions& options : others) {
    TextureResult other = LoadTextureFile(picture.name.c_str(), options);
    ASSERT_EQ(other.status, TextureStatus::kOk);
    for (unsigned int texture : textures) EXPECT_NE(other.texture, texture);
    textures.push_back(other.texture);
  }
  // Two users of the first texture: the second release deletes it.
  EXPECT_TRUE(ReleaseTexture(first.texture));
  EXPECT_TRUE(glIsTexture(first.texture));
  EXPECT_TRUE(ReleaseTexture(first.texture));
  EXPECT_FALSE(glIsTexture(first.texture));
  EXPECT_FALSE(ReleaseTexture(first.texture));
  TextureResult reloaded = LoadTextureFile(picture.name.c_str());
  EXPECT_EQ(reloaded.status, TextureStatus::kOk);
  EXPECT_TRUE(glIsTexture(reloaded.texture));
  // The classic LoadTexture's textures are released one by one too.
  unsigned int old = LoadTexture(picture.name.c_str(), false);
  ASSERT_NE(old, 0u);
  EXPECT_TRUE(ReleaseTexture(old));
  EXPECT_EQ(g_textureCache.count(picture.name), 0u);
  EXPECT_FALSE(glIsTexture(old));
  ReleaseAllTextures();
  for (unsigned int texture : textures) EXPECT_FALSE(glIsTexture(texture));
  EXPECT_FALSE(glIsTexture(reloaded.texture));
}

TEST_F(TextureLoaderTest, ChangedFilesAreReadAgainIntoTheSameTexture) {
  PictureFile small = MakePictureFile(3, 2, 2);
  TextureResult first = LoadTextureFile(small.name.c_str(), {.mipmaps = true});
  ASSERT_EQ(first.status, TextureStatus::kOk);
  TextureResult fromMemory =
      LoadTextureFromMemory(small.file.data(), small.file.size(), small.name.c_str());
  EXPECT_TRUE(ReloadChangedTextures().empty());
  PictureFile larger = MakePictureFile(3, 5, 3);  // the same name, a new size
  std::vector<TextureResult> reloaded = ReloadChangedTextures();
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].status, TextureStatus::kOk) << reloaded[0].message;
  EXPECT_EQ(reloaded[0].texture, first.texture);
  EXPECT_EQ(reloaded[0].width, 5);
  EXPECT_EQ(reloaded[0].levels, 3);
  EXPECT_EQ(ReadLevel(first.texture, 0, GL_RGB, larger.pixels.size()), larger.pixels);
  EXPECT_EQ(Parameter(first.texture, GL_TEXTURE_MAX_LEVEL), 2);
  EXPECT_EQ(LoadTextureFile(small.name.c_str(), {.mipmaps = true}).width, 5);
  EXPECT_TRUE(ReloadChangedTextures().empty());
  // A file that no longer reads keeps the texture it had, and is told once.
  ASSERT_TRUE(WriteBytes(small.name, {'n', 'o'}));
  reloaded = ReloadChangedTextures();
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].message, "colour.tga: the file ends 2 bytes in, inside the TGA header");
  EXPECT_EQ(LevelParameter(first.texture, 0, GL_TEXTURE_WIDTH), 5);
  EXPECT_TRUE(ReloadChangedTextures().empty());
  EXPECT_EQ(LevelParameter(fromMemory.texture, 0, GL_TEXTURE_WIDTH), 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(TextureNamesTest, EveryStatusHasItsName) {
  test::ExpectStatusNames<TextureStatus>({
      {TextureStatus::kOk, "ok"},
      {TextureStatus::kNoContext, "no-context"},
      {TextureStatus::kUnsupportedName, "unsupported-name"},
      {TextureStatus::kUnreadable, "unreadable"},
      {TextureStatus::kUnsupportedPixels, "unsupported-pixels"},
      {TextureStatus::kTooLarge, "too-large"},
      {TextureStatus::kFormatUnavailable, "format-unavailable"},
      {TextureStatus::kOutOfMemory, "out-of-memory"},
      {TextureStatus::kGlError, "gl-error"},
      {TextureStatus::kCancelled, "cancelled"},
      {TextureStatus::kInvalidOptions, "invalid-options"},
  });
}

// A result without a texture holds format 0; a GL format the loader never
// makes has no name of its own.
TEST(TextureNamesTest, FormatsByTheirGlNamesAndNoneForNoTexture) {
  const std::pair<unsigned int, const char*> cases[] = {
      {GL_RGB8, "GL_RGB8"},
      {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT"},
      {0, "none"},
      {GL_RGBA, "the format"},
  };
  for (const auto& [format, name] : cases) EXPECT_STREQ(TextureFormatName(format), name);
}

}  // namespace
}  // namespace quorvane
