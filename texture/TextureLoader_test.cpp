// For the calls after OpenGL 1.1 (glGetCompressedTexImage, glBindBuffer).
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <algorithm>
#include <cmath>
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

// "not a BMP, PCX, TGA, DDS, KTX or KTX2 name", with every format this
// build reads, as the readers list their suffixes, and the containers.
std::string NotOurName(const std::string& name) {
  // ReadImageSuffixes sets `count` to the length of its list. The suffixes keep its order, each
  // but the first goes in after a comma, and all are in capitals, so "bmp" and "pcx" give "BMP,
  // PCX".
  size_t count = 0;
  const char* const* suffixes = ReadImageSuffixes(&count);
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    list += i > 0 ? ", " : "";
    for (const char* c = suffixes[i]; *c; ++c) list += static_cast<char>(toupper(*c));
  }
  return name + ": not a " + list + ", DDS, KTX or KTX2 name";
}

// Runs in every context, compatibility and core, GLX and EGL.
class TextureLoaderTest : public testing::Test {
 protected:
  // The tests write the same few file names over and over, and the cache goes by name and options,
  // not by content. Without this a test could be handed the texture of an earlier one instead of
  // loading its own file. It runs after a failed ASSERT too.
  void TearDown() override { ReleaseAllTextures(); }
};

// Writes the picture into the working directory and returns it with its name, file bytes and
// pixels, the pixels being what the tests compare against. The name does not depend on the size:
// two pictures of 3 components are both "colour.tga", the second replacing the first, which the
// size limit and reload tests count on.
PictureFile MakePictureFile(int components, int width, int height, bool opaque = false) {
  PictureFile made = PictureOf(components, width, height, opaque);
  EXPECT_TRUE(WriteBytes(made.name, made.file));
  return made;
}

// Leaves `texture` bound, which ReadBlocks relies on. `value` starts at 0 because a GL query that
// fails writes nothing.
GLint LevelParameter(GLuint texture, int level, GLenum name) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &value);
  return value;
}

// Leaves `texture` bound, as LevelParameter does, so a test that checks the caller's binding must
// query it before calling either.
GLint Parameter(GLuint texture, GLenum name) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

// `size` must be the whole level's bytes in `format`, since the GL writes the level without being
// told the room there is. Pack alignment 1 keeps the rows tight: at the default of 4, a row of 5
// RGB pixels would take 16 bytes instead of 15 and overrun the buffer. The alignment stays 1
// afterwards, and the texture stays bound.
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
  // Reads from the texture that LevelParameter has just bound, into a buffer of the size the GL
  // itself gave for the level.
  glGetCompressedTexImage(GL_TEXTURE_2D, level, blocks.data());
  return blocks;
}

// Indexed by the number of components, 1 to 4; the 0 at the front just makes the index fit.
const GLenum kPixelFormats[] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};

// At 5 x 3 the rows are 5, 10, 15 and 20 bytes for 1 to 4 components, and the first three are no
// multiple of 4. An upload that left the unpack alignment at its default of 4 would skew every row
// after the first, and the comparison of pixels would show it.
TEST_F(TextureLoaderTest, EveryComponentCountAtAnOddSizeWithItsSwizzle) {
  struct Case {
    int components;
    GreyAs grey;
    GLenum internalFormat;
    // What red, green, blue and alpha are each taken from, in that order. {GL_RED, GL_RED, GL_RED,
    // GL_GREEN} makes a two-component texture read as grey with its alpha.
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
    // One byte a component and no padding: 5 x 3 pixels of 3 components are 45 bytes.
    EXPECT_EQ(result.bytesStored, picture.pixels.size());
    EXPECT_EQ(LevelParameter(result.texture, 0, GL_TEXTURE_INTERNAL_FORMAT),
              static_cast<GLint>(c.internalFormat));
    // The swizzle is not applied to what glGetTexImage reads.
    EXPECT_EQ(ReadLevel(result.texture, 0, kPixelFormats[c.components], picture.pixels.size()),
              picture.pixels);
    GLint swizzle[4] = {};
    // Asks about the texture that ReadLevel left bound.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(swizzle[i], c.swizzle[i]) << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

// What a shader reads from each texel of a texture, swizzle applied:
// red, green, blue and alpha, bottom row first.
Bytes ReadThroughShader(GLuint texture, int width, int height) {
  // A fragment's centre lies at a half, so (2.5, 1.5) becomes texel (2, 1). texelFetch takes that
  // texel as it is, with no filter or wrap mode involved, which lets the result be compared texel
  // by texel.
  return ShadedPixels(texture, width, height, "texelFetch(picture, ivec2(gl_FragCoord.xy), 0)");
}

// Compares what a shader sees with what the texture stores. The expected colour is worked out from
// the stored bytes, not from the source picture, so what compression loses does not count as a
// failure and the swizzle alone is judged.
TEST_F(TextureLoaderTest, ShadersReadGreyThroughTheSwizzle) {
  struct Case {
    int components;
    GreyAs grey;
    TextureCompression compression;
    // The format asked for; `blocks` below is the one expected. They differ where kAutomatic is
    // asked for with the encoder: one component then gives BC4 and two give BC5.
    BlockFormat encoderFormat;
    BlockFormat blocks;  // kAutomatic: pixels
  } cases[] = {
      {1, GreyAs::kGrey, TextureCompression::kNone, BlockFormat::kAutomatic,
       BlockFormat::kAutomatic},
      {1, GreyAs::kAlpha, TextureCompression::kNone, BlockFormat::kAutomatic,
       BlockFormat::kAutomatic},
      {2, GreyAs::kGrey, TextureCompression::kNone, BlockFormat::kAutomatic,
       BlockFormat::kAutomatic},
      {1, GreyAs::kGrey, TextureCompression::kEncoderFast, BlockFormat::kAutomatic,
       BlockFormat::kBC4},
      {2, GreyAs::kGrey, TextureCompression::kEncoderFast, BlockFormat::kAutomatic,
       BlockFormat::kBC5},
      // Formats chosen that keep more or fewer components than the picture has.
      {1, GreyAs::kGrey, TextureCompression::kEncoderFast, BlockFormat::kBC7, BlockFormat::kBC7},
      {1, GreyAs::kAlpha, TextureCompression::kEncoderFast, BlockFormat::kBC7, BlockFormat::kBC7},
      {2, GreyAs::kGrey, TextureCompression::kEncoderFast, BlockFormat::kBC7, BlockFormat::kBC7},
      {2, GreyAs::kGrey, TextureCompression::kEncoderFast, BlockFormat::kBC3, BlockFormat::kBC3},
      {2, GreyAs::kGrey, TextureCompression::kEncoderFast, BlockFormat::kBC4, BlockFormat::kBC4},
      {1, GreyAs::kGrey, TextureCompression::kEncoderFast, BlockFormat::kBC5, BlockFormat::kBC5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " components, compression " +
                 std::to_string(static_cast<int>(c.compression)) + ", blocks " +
                 std::to_string(static_cast<int>(c.blocks)) +
                 (c.grey == GreyAs::kAlpha ? ", as alpha" : ""));
    PictureFile picture = MakePictureFile(c.components, 5, 3);
    TextureResult result = LoadTextureFile(
        picture.name.c_str(),
        {.compression = c.compression, .encoderFormat = c.encoderFormat, .grey = c.grey});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    // What the texture holds, unswizzled: the picture, or its blocks decoded.
    Bytes stored = picture.pixels;
    // How many bytes to step from pixel to pixel in `stored`. A grey picture put in a format of
    // more components decodes to more bytes a pixel than the picture had.
    int storedComponents = c.components;
    if (c.blocks != BlockFormat::kAutomatic) {
      Bytes blocks = ReadBlocks(result.texture, 0);
      ASSERT_TRUE(DecodeBlocks(c.blocks, 5, 3, blocks.data(), blocks.size(), stored));
      storedComponents = DecodedComponents(c.blocks);
    }
    Bytes seen = ReadThroughShader(result.texture, 5, 3);
    for (size_t i = 0; i < 15; ++i) {
      // Grey is the first stored component whatever the format, since the wider formats repeat it
      // in the others.
      unsigned char grey = stored[i * static_cast<size_t>(storedComponents)];
      // The picture's alpha, where the blocks kept it.
      unsigned char alpha = 255;
      // Two conditions for an alpha to expect: the picture had one, and the blocks decode to an
      // even number of components, of which alpha is the last. For BC5 that is byte 1 of 2, for
      // BC3 and BC7 byte 3 of 4. BC4 decodes to grey alone, so the alpha stays 255.
      if (c.components == 2 && storedComponents % 2 == 0)
        alpha = stored[i * static_cast<size_t>(storedComponents) + storedComponents - 1];
      // As alpha, the one stored component moves to the alpha channel and the colours read 0.
      Bytes expected =
          c.grey == GreyAs::kAlpha ? Bytes{0, 0, 0, grey} : Bytes{grey, grey, grey, alpha};
      // The shader takes compressed texels as Mesa's sampler decodes them,
      // which rounds where DecodeBlocks rounds down.
      int tolerance = c.blocks == BlockFormat::kAutomatic ? 0 : 1;
      for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(seen[i * 4 + k], expected[k], tolerance) << "pixel " << i << " channel " << k;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

// One pixel over the limit of the context the test runs in, whatever that limit is. A height of 1
// keeps the file small: with a limit of 16384 it holds 16385 x 3 = 49155 bytes of pixels.
TEST_F(TextureLoaderTest, OverTheSizeLimitFailsWithTheReasonAndLeavesNothing) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  PictureFile tooWide = MakePictureFile(3, largest + 1, 1);
  for (TextureCompression compression :
       {TextureCompression::kNone, TextureCompression::kByGl, TextureCompression::kEncoderFast}) {
    SCOPED_TRACE(static_cast<int>(compression));
    // A texture bound by the caller, so that a failed load that unbinds it, or leaves another in
    // its place, shows in the query below.
    GLuint before = 0;
    glGenTextures(1, &before);
    glBindTexture(GL_TEXTURE_2D, before);
    // Asked for with mipmaps and in three compressions, so that the refusal is the same on each
    // path.
    TextureResult result =
        LoadTextureFile(tooWide.name.c_str(), {.compression = compression, .mipmaps = true});
    EXPECT_EQ(result.status, TextureStatus::kTooLarge);
    EXPECT_EQ(result.texture, 0u);
    std::string size = std::to_string(largest);
    // The message gives the picture's size and then the limit, both taken from this context.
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

// Each failure must carry four things that agree: the texture status, the reader's own status
// where a reader ran, the exact message, and texture 0 with no missing bytes.
TEST_F(TextureLoaderTest, ReadingFailuresSayWhyAndRecordNothing) {
  // Leftovers of an earlier run would turn "No such file or directory" into some other outcome.
  remove("missing.bmp");
  remove("photo.gif");
  const Bytes notAPicture = {'n', 'o'};
  const Bytes pcx = PictureOf(2, 3, 2).file;
  const TextureOptions byName = {.reading = {.reader = ReaderChoice::kByName}};
  struct Case {
    // The loads run while the table is being initialised, in the order written, so the loop below
    // just compares finished results.
    TextureResult result;
    TextureStatus status;
    // Empty where the name was refused before a reader ran. "photo.gif" shows both: by name there
    // is no reader's word, while with the default choice the file is looked for and the reader
    // reports it unreadable.
    std::optional<ImageStatus> readerStatus;
    std::string message;
  } cases[] = {
      {LoadTextureFile("missing.bmp"), TextureStatus::kUnreadable, ImageStatus::kUnreadable,
       "missing.bmp: cannot be opened: No such file or directory"},
      {LoadTextureFile("photo.gif", byName), TextureStatus::kUnsupportedName, std::nullopt,
       NotOurName("photo.gif")},
      {LoadTextureFile("photo.gif"), TextureStatus::kUnreadable, ImageStatus::kUnreadable,
       "photo.gif: cannot be opened: No such file or directory"},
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
  // PCX counts its columns as xMax - xMin + 1, so the second file has 0 - 1 + 1 = 0 of them. The
  // first has 5 planes of one byte each, and so 5 bytes a pixel.
  for (const auto& c : unsupported) {
    ASSERT_TRUE(WriteBytes(c.name, c.file));
    for (TextureCompression compression :
         {TextureCompression::kNone, TextureCompression::kEncoderFast}) {
      TextureResult refused = LoadTextureFile(c.name, {.compression = compression});
      EXPECT_EQ(refused.status, TextureStatus::kUnsupportedPixels) << c.name;
      // The reader succeeded and the refusal came after it, so its status stays kLoaded beside a
      // failed texture status.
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
  // A 2 x 2 picture of 3 components is 12 bytes, in two rows of 6.
  size_t rowBytes = 2 * 3;
  Bytes bottomFirst = Bytes(picture.pixels.begin(), picture.pixels.end());
  TextureResult asStored = LoadTextureFile(picture.name.c_str());
  ASSERT_EQ(asStored.status, TextureStatus::kOk) << asStored.message;
  EXPECT_EQ(ReadLevel(asStored.texture, 0, GL_RGB, 12), bottomFirst);

  TextureResult flipped =
      LoadTextureFile(picture.name.c_str(), {.reading = {.rows = RowOrder::kTopFirst}});
  ASSERT_EQ(flipped.status, TextureStatus::kOk) << flipped.message;
  // Row order is part of the cache key. Were it left out, this load would return the first
  // texture, still bottom row first.
  EXPECT_NE(flipped.texture, asStored.texture);
  // The same two rows in the other order: bytes 6 to 11, then bytes 0 to 5.
  Bytes topFirst(bottomFirst.begin() + rowBytes, bottomFirst.end());
  topFirst.insert(topFirst.end(), bottomFirst.begin(), bottomFirst.begin() + rowBytes);
  EXPECT_EQ(ReadLevel(flipped.texture, 0, GL_RGB, 12), topFirst);

  // The file has 3 components; asking for 4 makes the reader add an alpha, and the texture's
  // format follows what was read, not what the file holds.
  TextureResult widened = LoadTextureFile(picture.name.c_str(), {.reading = {.components = 4}});
  EXPECT_EQ(widened.internalFormat, static_cast<unsigned>(GL_RGBA8));

  // The reader's limit, here 1 for a picture 2 wide, gives the same status as the GL's own limit;
  // the message tells which one it was.
  TextureResult limited = LoadTextureFile(picture.name.c_str(), {.reading = {.maxWidth = 1}});
  EXPECT_EQ(limited.status, TextureStatus::kTooLarge);
  EXPECT_EQ(limited.message,
            picture.name + ": 2 x 2 pixels is 2 wide, over the limit of 1 (maxWidth)");

  // A name that says nothing, read by content or as a named format.
  std::string unnamed = picture.name + ".data";
  // The same bytes under a name ending in ".data", so the name cannot tell the format and the
  // outcome depends on `reader` alone.
  ASSERT_TRUE(WriteBytes(unnamed, picture.file));
  EXPECT_EQ(LoadTextureFile(unnamed.c_str(), {.reading = {.reader = ReaderChoice::kByName}}).status,
            TextureStatus::kUnsupportedName);
  TextureResult byContent =
      LoadTextureFile(unnamed.c_str(), {.reading = {.reader = ReaderChoice::kByContent}});
  EXPECT_EQ(byContent.status, TextureStatus::kOk) << byContent.message;
  // The last three letters of the picture's name in capitals, "TGA" for "colour.tga", which also
  // shows that a format's name is taken in any case.
  std::string format(picture.name.end() - 3, picture.name.end());
  for (char& c : format) c = static_cast<char>(toupper(c));
  TextureResult named = LoadTextureFile(
      unnamed.c_str(), {.reading = {.reader = ReaderChoice::kNamed, .format = format.c_str()}});
  EXPECT_EQ(named.status, TextureStatus::kOk) << named.message;
  // Overwrites the buffer that `format` pointed to in the load above. A cache entry still pointing
  // into it would now hold "x", and the next load would miss.
  format = "x";  // the cache keeps the readers' own name of the format
  // The format is given from other memory and in small letters this time, and must still find the
  // texture that "TGA" made.
  EXPECT_EQ(LoadTextureFile(unnamed.c_str(),
                            {.reading = {.reader = ReaderChoice::kNamed,
                                         .format = picture.name.c_str() + picture.name.size() - 3}})
                .texture,
            named.texture);
  remove(unnamed.c_str());
}

// Every suffix the readers list, those longer than three letters ("jpeg")
// too, passes kByName's check of the name in any case, and the file is
// read: a PCX so named is the named reader's to refuse.
TEST_F(TextureLoaderTest, EverySuffixOfTheReadersPassesTheNameCheck) {
  // The bytes are a PCX whatever name they are given, so a name that passes the check ends in
  // success for "pcx" and in the reader's refusal for the others. Either way the status is not
  // kUnsupportedName, which is how the name check is told apart from the reading.
  const Bytes pcx = PictureOf(2, 3, 2).file;
  size_t count = 0;
  const char* const* suffixes = ReadImageSuffixes(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = std::string("picture.") + suffixes[i];
    // The whole name goes to capitals, as in "PICTURE.PCX", while the readers' list is compared as
    // they write it.
    for (char& c : name) c = static_cast<char>(toupper(c));
    TextureResult result = LoadTextureFromMemory(pcx.data(), pcx.size(), name.c_str(),
                                                 {.reading = {.reader = ReaderChoice::kByName}});
    EXPECT_NE(result.status, TextureStatus::kUnsupportedName) << result.message;
    EXPECT_EQ(result.status == TextureStatus::kOk, std::string(suffixes[i]) == "pcx")
        << result.message;
    // A suffix is the end after a dot: "picturepcx" and "picture.xpcx" name no reader.
    for (const std::string& unnamed :
         {std::string("picture") + suffixes[i], std::string("picture.x") + suffixes[i]}) {
      // The bytes would load if a reader were chosen, so kUnsupportedName can come from the name
      // alone.
      TextureResult refused = LoadTextureFromMemory(pcx.data(), pcx.size(), unnamed.c_str(),
                                                    {.reading = {.reader = ReaderChoice::kByName}});
      EXPECT_EQ(refused.status, TextureStatus::kUnsupportedName) << unnamed;
    }
  }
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
  // No dot at all, a suffix that is not ours, and one of ours that is not at the end: three ways
  // for a name to say nothing of the format.
  for (const char* name : {"picture", "picture.data", "picture.tga.1"}) {
    ASSERT_TRUE(WriteBytes(name, picture.file));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ", reader " + std::to_string(static_cast<int>(c.reader)));
      TextureOptions options = {.reading = {.reader = c.reader}};
      // Both ways in take the same name and options, and the source is part of the cache key, so
      // neither can return the other's texture.
      TextureResult results[] = {
          LoadTextureFile(name, options),
          LoadTextureFromMemory(picture.file.data(), picture.file.size(), name, options)};
      for (const TextureResult& result : results) {
        EXPECT_EQ(result.status, c.status) << result.message;
        if (c.status != TextureStatus::kOk) {
          EXPECT_EQ(result.message, NotOurName(name));
          // A refused load has no texture to read back.
          continue;
        }
        EXPECT_EQ(ReadLevel(result.texture, 0, GL_RED, picture.pixels.size()), picture.pixels);
      }
    }
    // The same file, whose content is a good BMP, is refused here, since the classic call has no
    // choice by content to fall back on.
    EXPECT_EQ(LoadTexture(name, false), 0u);
    remove(name);
  }
}

// A file cut short loads, what it lacks zero, and its result says so; every
// other result says what the reader made of its file.
TEST_F(TextureLoaderTest, AFileCutShortLoadsAndSaysWhatIsMissing) {
  // 4 x 2 pixels of 3 bytes need 24 bytes and the file holds 15, five whole pixels, so 24 - 15 = 9
  // are missing. Every byte present is 9, which makes the swap from TGA's blue, green, red order
  // invisible in the comparison below.
  const Bytes shortTga = FileBytes(TgaFile{.width = 4, .height = 2, .pixels = Bytes(3 * 5, 9)});
  ASSERT_TRUE(WriteBytes("short.tga", shortTga));
  const std::string said =
      "short.tga: the file ends early: 9 of the picture's 24 bytes are missing and left black";
  // Three rounds: a load of the file, the same load answered by the cache, and a load from memory
  // with mipmaps. The cached answer must repeat the warning and the missing count, as a later
  // caller has no other way to learn of them.
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    // The second load is the first's, from the cache.
    TextureResult result = load < 2 ? LoadTextureFile("short.tga")
                                    : LoadTextureFromMemory(shortTga.data(), shortTga.size(),
                                                            "short.tga", {.mipmaps = true});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    // The status is kOk and the reader's is kCutShort: a short file is a success with a remark,
    // and a caller that looks at `status` alone will not notice it.
    EXPECT_EQ(result.readerStatus, ImageStatus::kCutShort);
    EXPECT_EQ(result.missingBytes, 9u);
    EXPECT_EQ(result.message, said);
    Bytes expected(24, 9);
    // The 15 bytes that were read keep their 9; bytes 15 to 23 are the missing ones and read 0.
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
      LoadTextureFile("photo.gif", {.reading = {.reader = ReaderChoice::kByName}}).readerStatus,
      std::nullopt);
  remove("short.tga");
}

// Forced components are 0 (as stored) to 4; any other count is refused
// before a file is looked for, on both ways in.
TEST_F(TextureLoaderTest, ComponentsOutsideZeroToFourAreRefusedUnread) {
  // With no such file, a load that looked for it before checking the options would answer
  // kUnreadable instead of kInvalidOptions.
  remove("missing.bmp");
  PictureFile picture = PictureOf(3, 2, 2);
  // -1 and 5 lie just outside the two ends of the range 0 to 4.
  for (int components : {-1, 5, 255}) {
    SCOPED_TRACE(components);
    TextureOptions options = {.reading = {.components = components}};
    // The bytes given from memory are a good picture, so nothing but the option can be the reason
    // for the refusal.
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
  // Opening a FIFO for reading normally blocks until someone opens it for writing. A load that
  // simply opened whatever the name led to would hang the GL thread, and a reload would do the
  // same for a file replaced since.
  PictureFile picture = MakePictureFile(3, 2, 2);
  TextureResult loaded = LoadTextureFile(picture.name.c_str());
  ASSERT_EQ(loaded.status, TextureStatus::kOk) << loaded.message;
  UnwrittenFifo named("fifo.tga");
  ASSERT_TRUE(named.made());
  TextureResult refused;
  // The load runs inside the call that judges whether it came back, and leaves its result in
  // `refused` for the checks below.
  EXPECT_TRUE(named.ReturnsUnaided([&] { refused = LoadTextureFile("fifo.tga"); }));
  EXPECT_EQ(refused.status, TextureStatus::kUnreadable);
  EXPECT_EQ(refused.readerStatus, ImageStatus::kUnreadable);
  EXPECT_EQ(refused.message, "fifo.tga: cannot be read: not a regular file");

  // Puts a FIFO at the path of a file already loaded, so its stamp no longer matches and the
  // reload takes it for a changed file.
  UnwrittenFifo replacing(picture.name);
  ASSERT_TRUE(replacing.made());
  std::vector<TextureResult> reloaded;
  EXPECT_TRUE(replacing.ReturnsUnaided([&] { reloaded = ReloadChangedTextures(); }));
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].status, TextureStatus::kUnreadable);
  EXPECT_EQ(reloaded[0].message, picture.name + ": cannot be read: not a regular file");
  // The failed reload leaves the texture with its old picture, 2 wide.
  EXPECT_EQ(LevelParameter(loaded.texture, 0, GL_TEXTURE_WIDTH), 2);
  // The first attempt has recorded the new stamp, failure or not, so a second reload finds nothing
  // changed and returns an empty list.
  EXPECT_TRUE(replacing.ReturnsUnaided([&] { reloaded = ReloadChangedTextures(); }));
  EXPECT_TRUE(reloaded.empty());

  // A directory is refused with the system's own words, where the FIFO got "not a regular file".
  std::filesystem::create_directory("folder.tga");
  TextureResult folder = LoadTextureFile("folder.tga");
  EXPECT_EQ(folder.status, TextureStatus::kUnreadable);
  EXPECT_EQ(folder.message, "folder.tga: cannot be read: Is a directory");
  std::filesystem::remove("folder.tga");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The caller's state is set to values that would spoil an upload, and then each load must both
// succeed in spite of them and put them back.
TEST_F(TextureLoaderTest, UnpackStateAndBindingsAreLeftAsFound) {
  PictureFile picture = MakePictureFile(4, 5, 3);
  GLuint callersTexture = 0, callersBuffer = 0;
  glGenTextures(1, &callersTexture);
  glBindTexture(GL_TEXTURE_2D, callersTexture);
  glGenBuffers(1, &callersBuffer);
  // While a buffer is bound here the GL takes the pixel pointer of an upload as an offset into
  // that buffer, so the loader has to unbind it before sending pixels from memory.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, callersBuffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
  // None of these is the GL's default (4 for the alignment, 0 for the rest), so a loader that
  // reset them to the defaults instead of restoring them would be caught.
  const struct {
    GLenum name;
    GLint value;
  } unpack[] = {{GL_UNPACK_ALIGNMENT, 8},
                {GL_UNPACK_ROW_LENGTH, 7},
                {GL_UNPACK_SKIP_ROWS, 1},
                {GL_UNPACK_SKIP_PIXELS, 2}};
  for (const auto& state : unpack) glPixelStorei(state.name, state.value);
  // Pixels, the GL's compression and blocks made by our encoder go to the GL by different calls,
  // so each path has to keep the state by itself.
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
  // Back to the defaults before going on, because the context outlives this block and the reads
  // and uploads that follow expect them.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (const auto& state : unpack)
    glPixelStorei(state.name, state.name == GL_UNPACK_ALIGNMENT ? 4 : 0);
  // The pixels came from memory, tightly packed, not from the caller's buffer.
  TextureResult plain = LoadTextureFile(picture.name.c_str());
  EXPECT_EQ(ReadLevel(plain.texture, 0, GL_RGBA, picture.pixels.size()), picture.pixels);
  glDeleteBuffers(1, &callersBuffer);
  glDeleteTextures(1, &callersTexture);
}

// An error the caller left unread must neither make the load fail nor be lost by it.
TEST_F(TextureLoaderTest, ErrorsPendingBeforeALoadArePendingAfterIt) {
  PictureFile picture = MakePictureFile(3, 4, 4);
  for (const PendingGlError& pending : kPendingGlErrors) {
    SCOPED_TRACE(pending.code);
    pending.raise();
    // Must be kOk: a loader that did not take the pending error first would find it after its own
    // upload and report a failure that was not its own.
    EXPECT_EQ(LoadTextureFile(picture.name.c_str(), {.mipmaps = true}).status, TextureStatus::kOk);
    // The first read gives the caller's code back and the second finds nothing, so the error was
    // raised again once and the upload added none.
    EXPECT_EQ(glGetError(), pending.code);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Without this the next round would be answered from the cache, with no upload to try the new
    // error on.
    ReleaseAllTextures();
  }
}

// Covers both makers of blocks. For the GL's own, the format, the level count and the size are
// checked; for our encoder's, the blocks on the GL must also equal those of a direct
// CompressPicture call, byte for byte.
TEST_F(TextureLoaderTest, CompressedFormatsByTheGlAndByOurEncoder) {
  struct Case {
    int components;
    // A picture of 4 components whose alpha is opaque throughout. The encoder then drops to BC1,
    // as the row with `true` shows, since there is no alpha worth storing.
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
      // 5 x 3 halves to 2 x 1 and then 1 x 1, each side rounded down and kept at 1 or more: three
      // levels.
      EXPECT_EQ(result.levels, mipmaps ? 3 : 1);
      size_t stored = 0;
      for (int level = 0; level < result.levels; ++level) {
        EXPECT_TRUE(LevelParameter(result.texture, level, GL_TEXTURE_COMPRESSED));
        EXPECT_EQ(LevelParameter(result.texture, level, GL_TEXTURE_INTERNAL_FORMAT),
                  static_cast<GLint>(c.internalFormat));
        // The sizes come from the GL, not from a formula. For DXT1, at 8 bytes a block of 4 x 4, 5
        // x 3 takes two blocks and each smaller level one: 16 + 8 + 8 = 32 bytes.
        stored += ReadBlocks(result.texture, level).size();
      }
      EXPECT_EQ(result.bytesStored, stored);
      if (c.blocks != BlockFormat::kAutomatic) {
        // The format is left at its default here, so that the encoder's automatic choice is tested
        // as well; `expected.format` must then be the one in the table.
        CompressionOptions options;
        options.quality = c.compression == TextureCompression::kEncoderBest
                              ? CompressionQuality::kBest
                              : CompressionQuality::kFast;
        options.mipmaps = mipmaps;
        CompressionResult expected = CompressPicture(
            {picture.pixels.data(), picture.width, picture.height, picture.components}, options);
        ASSERT_EQ(expected.format, c.blocks);
        // Asserted and not just expected, since the loop below indexes expected.levels by the
        // texture's level number.
        ASSERT_EQ(expected.levels.size(), static_cast<size_t>(result.levels));
        for (int level = 0; level < result.levels; ++level)
          EXPECT_EQ(ReadBlocks(result.texture, level),
                    expected.levels[static_cast<size_t>(level)].blocks)
              << "level " << level;
      }
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      // The cases share file names, and some share options too: the opaque and the transparent
      // picture of 4 components would otherwise be one cache entry.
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
  // MakeMipmaps returns the levels below the picture and not the picture itself, hence 2 where the
  // texture has 3. Level n of the texture is below.levels[n - 1].
  ASSERT_EQ(below.levels.size(), 2u);
  for (const Case& c : cases) {
    TextureResult result =
        LoadTextureFile(picture.name.c_str(), {.mipmaps = true, .filter = c.filter});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.levels, 3);
    // 5 x 3, 2 x 1 and 1 x 1 pixels at 3 bytes each: 45 + 6 + 3 = 54.
    EXPECT_EQ(result.bytesStored, 15u * 3 + 2 * 3 + 3);
    // The GL's default maximum is 1000. Set to the last level there is, it tells the GL where the
    // chain ends, and nothing further is looked for.
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_MAX_LEVEL), 2);
    EXPECT_EQ(Parameter(result.texture, GL_TEXTURE_MIN_FILTER), c.minFilter);
    const int sizes[][2] = {{5, 3}, {2, 1}, {1, 1}};
    for (int level = 0; level < 3; ++level) {
      EXPECT_EQ(LevelParameter(result.texture, level, GL_TEXTURE_WIDTH), sizes[level][0]);
      EXPECT_EQ(LevelParameter(result.texture, level, GL_TEXTURE_HEIGHT), sizes[level][1]);
    }
    for (int level = 1; level < 3; ++level) {
      // `level` starts at 1 because level 0 is the picture itself; the shift by one picks the
      // matching entry of `below`.
      const Bytes& expected = below.levels[static_cast<size_t>(level - 1)].pixels;
      EXPECT_EQ(ReadLevel(result.texture, level, GL_RGB, expected.size()), expected);
    }
  }
  // With a single level the minifying filter must not be a mipmapped one, so it is plain
  // GL_NEAREST, and the maximum level is 0.
  TextureResult single = LoadTextureFile(picture.name.c_str(), {.filter = TextureFilter::kNearest});
  EXPECT_EQ(Parameter(single.texture, GL_TEXTURE_MAX_LEVEL), 0);
  EXPECT_EQ(Parameter(single.texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
}

// The GL's core sRGB formats have three or four components, so grey is widened: one component
// becomes sRGB colour, two become sRGB colour with alpha. Grey taken as alpha is not a colour, so
// it stays in GL_R8 even though `srgb` is set.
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
      // Level 1 of a 5 x 3 picture is 2 x 1, so two bytes of one component. The second argument of
      // MakeMipmaps is false for means taken without the sRGB curve.
      EXPECT_EQ(ReadLevel(result.texture, 1, GL_RED, 2), below.levels[0].pixels);
    }
    // Just the uncompressed grey cases can be compared exactly: blocks lose precision, and the
    // kAlpha case was not widened.
    if (c.components <= 2 && c.compression == TextureCompression::kNone &&
        c.grey == GreyAs::kGrey) {
      // Grey widened to red, green and blue alike.
      Bytes widened =
          ReadLevel(result.texture, 0, GL_RGBA, picture.pixels.size() / c.components * 4);
      for (size_t i = 0; i < picture.pixels.size() / static_cast<size_t>(c.components); ++i) {
        unsigned char grey = picture.pixels[i * static_cast<size_t>(c.components)];
        EXPECT_EQ(widened[i * 4], grey);
        EXPECT_EQ(widened[i * 4 + 2], grey);
        // The second component becomes the alpha; a picture with none reads back as 255, fully
        // opaque.
        EXPECT_EQ(widened[i * 4 + 3], c.components == 2 ? picture.pixels[i * 2 + 1] : 255);
      }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

// Without mipmaps, minifying and magnifying use the same filter, so one expected value serves
// both; likewise one wrap mode serves both directions.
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
  // With the file gone, the next load can succeed from the cache alone.
  ASSERT_EQ(remove(picture.name.c_str()), 0);
  TextureResult again = LoadTextureFile(picture.name.c_str());  // the file is not read
  EXPECT_EQ(again.texture, first.texture);
  EXPECT_EQ(again.bytesStored, first.bytesStored);
  TextureResult fromMemory =
      LoadTextureFromMemory(picture.file.data(), picture.file.size(), picture.name.c_str());
  ASSERT_EQ(fromMemory.status, TextureStatus::kOk);
  // The same name given from memory is a texture of its own: the source is part of the key.
  EXPECT_NE(fromMemory.texture, first.texture);
  // Null data with no size would fail if it were read. Getting the texture back shows that a hit
  // does not look at the bytes.
  EXPECT_EQ(LoadTextureFromMemory(nullptr, 0, picture.name.c_str()).texture, fromMemory.texture);
  // The file is needed again, since every set of options below misses the cache and has to read
  // it.
  WriteBytes(picture.name, picture.file);
  // Each entry differs from the defaults and from the other entries in at least one option. An
  // option left out of the comparison of TextureOptions would make two of them share a texture,
  // and the loop below would find the repeated name.
  const TextureOptions others[] = {
      {.compression = TextureCompression::kByGl},
      {.mipmaps = true},
      {.srgb = true},
      {.wrap = TextureWrap::kClampToEdge},
      {.filter = TextureFilter::kNearest},
      {.compression = TextureCompression::kEncoderFast},
      {.compression = TextureCompression::kEncoderFast, .encoderFormat = BlockFormat::kBC7},
      {.compression = TextureCompression::kEncoderFast, .encoderLevel = 4},
      {.compression = TextureCompression::kEncoderFast,
       .encoderFormat = BlockFormat::kBC7,
       .encoderLevel = 4},
      {.mipmaps = true, .mipmapOptions = {.filter = MipmapFilter::kKaiser}},
      {.mipmaps = true, .mipmapOptions = {.filter = MipmapFilter::kLanczos3}},
      {.mipmaps = true, .mipmapOptions = {.filter = MipmapFilter::kMitchell}},
      {.mipmaps = true, .mipmapOptions = {.edge = MipmapEdge::kWrap}},
      {.mipmaps = true, .mipmapOptions = {.srgb = true}},
      {.mipmaps = true, .mipmapOptions = {.alphaWeighted = true}},
      {.mipmaps = true, .mipmapOptions = {.premultipliedOutput = true}},
      {.mipmaps = true, .mipmapOptions = {.alphaTestReference = 0.5f}},
      {.mipmaps = true, .mipmapOptions = {.normalMap = true}}};
  std::vector<unsigned int> textures = {first.texture, fromMemory.texture};
  for (const TextureOptions& options : others) {
    TextureResult other = LoadTextureFile(picture.name.c_str(), options);
    ASSERT_EQ(other.status, TextureStatus::kOk);
    // Compared with every texture so far and not just the first, so that two sets of options
    // confused with each other are caught as well.
    for (unsigned int texture : textures) EXPECT_NE(other.texture, texture);
    textures.push_back(other.texture);
  }
  // Two users of the first texture: the second release deletes it.
  EXPECT_TRUE(ReleaseTexture(first.texture));
  // One of its two users is left, so the texture must still exist.
  EXPECT_TRUE(glIsTexture(first.texture));
  EXPECT_TRUE(ReleaseTexture(first.texture));
  EXPECT_FALSE(glIsTexture(first.texture));
  // Its entry went with the second release, so the name is unknown now and the answer is false.
  EXPECT_FALSE(ReleaseTexture(first.texture));
  // Read from the file again, since the entry is gone. The GL may hand out the freed name a second
  // time, so the check is that a texture exists and not that its name is new.
  TextureResult reloaded = LoadTextureFile(picture.name.c_str());
  EXPECT_EQ(reloaded.status, TextureStatus::kOk);
  EXPECT_TRUE(glIsTexture(reloaded.texture));
  // The classic LoadTexture's textures are released one by one too.
  unsigned int old = LoadTexture(picture.name.c_str(), false);
  ASSERT_NE(old, 0u);
  EXPECT_TRUE(ReleaseTexture(old));
  // The record has to go along with the GL texture; otherwise the next LoadTexture would hand out
  // a deleted name.
  EXPECT_EQ(g_textureCache.count(picture.name), 0u);
  EXPECT_FALSE(glIsTexture(old));
  ReleaseAllTextures();
  // Covers the textures that still had a user: ReleaseAllTextures deletes whatever the counts say.
  for (unsigned int texture : textures) EXPECT_FALSE(glIsTexture(texture));
  EXPECT_FALSE(glIsTexture(reloaded.texture));
}

// Our encoder's blocks in the format chosen, BC7 among them, as
// CompressPicture makes them with the same options, every level read back.
TEST_F(TextureLoaderTest, TheEncodersFormatIsTheOneChosen) {
  struct Case {
    int components;
    BlockFormat format;
    TextureCompression compression;
    // The encoder's effort. -1 names none and leaves it to `compression`; a number overrides that,
    // as in the row that pairs kEncoderBest with kFastLevel.
    int level;
    bool srgb;
    GLenum internalFormat;
  } cases[] = {
      {3, BlockFormat::kBC7, TextureCompression::kEncoderFast, -1, false,
       GL_COMPRESSED_RGBA_BPTC_UNORM},
      {4, BlockFormat::kBC7, TextureCompression::kEncoderFast, -1, false,
       GL_COMPRESSED_RGBA_BPTC_UNORM},
      {4, BlockFormat::kBC7, TextureCompression::kEncoderBest, -1, false,
       GL_COMPRESSED_RGBA_BPTC_UNORM},
      {4, BlockFormat::kBC7, TextureCompression::kEncoderFast, 4, false,
       GL_COMPRESSED_RGBA_BPTC_UNORM},
      {3, BlockFormat::kBC7, TextureCompression::kEncoderFast, -1, true,
       GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM},
      {4, BlockFormat::kBC7, TextureCompression::kEncoderBest, -1, true,
       GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM},
      {3, BlockFormat::kBC3, TextureCompression::kEncoderFast, -1, false,
       GL_COMPRESSED_RGBA_S3TC_DXT5_EXT},
      {4, BlockFormat::kBC1, TextureCompression::kEncoderFast, -1, true,
       GL_COMPRESSED_SRGB_S3TC_DXT1_EXT},
      {4, BlockFormat::kBC5, TextureCompression::kEncoderFast, -1, false, GL_COMPRESSED_RG_RGTC2},
      {3, BlockFormat::kBC4, TextureCompression::kEncoderBest, -1, false, GL_COMPRESSED_RED_RGTC1},
      // Levels of effort, the one the compression names or another.
      {3, BlockFormat::kAutomatic, TextureCompression::kEncoderFast, kFastestLevel, false,
       GL_COMPRESSED_RGB_S3TC_DXT1_EXT},
      {3, BlockFormat::kAutomatic, TextureCompression::kEncoderFast, kBestLevel, false,
       GL_COMPRESSED_RGB_S3TC_DXT1_EXT},
      {4, BlockFormat::kAutomatic, TextureCompression::kEncoderBest, 3, false,
       GL_COMPRESSED_RGBA_S3TC_DXT5_EXT},
      {4, BlockFormat::kAutomatic, TextureCompression::kEncoderBest, kFastLevel, true,
       GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT},
  };
  for (const Case& c : cases) {
    for (bool mipmaps : {false, true}) {
      SCOPED_TRACE(std::to_string(c.components) + " components, format " +
                   std::to_string(static_cast<int>(c.format)) + ", level " +
                   std::to_string(c.level) + (c.srgb ? ", sRGB" : "") +
                   (mipmaps ? ", mipmaps" : ""));
      // 9 x 6 is no multiple of 4 either way, so level 0 is 3 x 2 blocks with the last column and
      // one row partly filled.
      PictureFile picture = MakePictureFile(c.components, 9, 6);
      TextureResult result = LoadTextureFile(picture.name.c_str(), {.compression = c.compression,
                                                                    .encoderFormat = c.format,
                                                                    .encoderLevel = c.level,
                                                                    .mipmaps = mipmaps,
                                                                    .srgb = c.srgb});
      ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
      EXPECT_EQ(result.internalFormat, c.internalFormat);
      // 9 x 6, 4 x 3, 2 x 1 and 1 x 1.
      EXPECT_EQ(result.levels, mipmaps ? 4 : 1);
      // The same choices in the encoder's own terms. Comparing its blocks with the texture's shows
      // that each option reached the encoder and that the upload changed nothing.
      CompressionOptions options;
      options.format = c.format;
      options.quality = c.compression == TextureCompression::kEncoderBest
                            ? CompressionQuality::kBest
                            : CompressionQuality::kFast;
      options.level = c.level;
      options.mipmaps = mipmaps;
      options.srgb = c.srgb;
      CompressionResult expected = CompressPicture(
          {picture.pixels.data(), picture.width, picture.height, picture.components}, options);
      ASSERT_EQ(expected.levels.size(), static_cast<size_t>(result.levels));
      size_t stored = 0;
      for (int level = 0; level < result.levels; ++level) {
        EXPECT_EQ(LevelParameter(result.texture, level, GL_TEXTURE_INTERNAL_FORMAT),
                  static_cast<GLint>(c.internalFormat));
        Bytes blocks = ReadBlocks(result.texture, level);
        EXPECT_EQ(blocks, expected.levels[static_cast<size_t>(level)].blocks) << "level " << level;
        // For BC7, at 16 bytes a block, the chain is 6 + 1 + 1 + 1 blocks: 96 + 16 + 16 + 16 = 144
        // bytes.
        stored += blocks.size();
      }
      EXPECT_EQ(result.bytesStored, stored);
      EXPECT_STREQ(TextureFormatName(result.internalFormat),
                   c.internalFormat == GL_COMPRESSED_RGBA_BPTC_UNORM
                       ? "GL_COMPRESSED_RGBA_BPTC_UNORM"
                   : c.internalFormat == GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM
                       ? "GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM"
                       : TextureFormatName(c.internalFormat));
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      ReleaseAllTextures();
    }
  }
}

// BPTC is part of OpenGL from 4.2 on; before that it is there if the extension is listed. The list
// is read entry by entry with glGetStringi, because a core context refuses the single string of
// glGetString(GL_EXTENSIONS).
bool GlOffersBptc() {
  GLint major = 0, minor = 0, count = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major > 4 || (major == 4 && minor >= 2)) return true;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    if (name && std::string(name) == "GL_ARB_texture_compression_bptc") return true;
  }
  return false;
}

// Where the GL lacks BPTC, BC7 fails as every format the GL lacks does,
// leaving nothing; CTest runs it with Mesa's BPTC taken away.
TEST_F(TextureLoaderTest, Bc7WithoutBptcIsUnavailable) {
  // On a GL that has the format there is no failure to look at, so the test is skipped and not
  // passed.
  if (GlOffersBptc()) GTEST_SKIP() << "this GL offers BPTC";
  PictureFile picture = MakePictureFile(4, 6, 5);
  // Run with one level and with a chain, as a refusal must leave no texture and no pending error
  // in either case.
  for (bool mipmaps : {false, true}) {
    TextureResult result =
        LoadTextureFile(picture.name.c_str(), {.compression = TextureCompression::kEncoderFast,
                                               .encoderFormat = BlockFormat::kBC7,
                                               .mipmaps = mipmaps});
    EXPECT_EQ(result.status, TextureStatus::kFormatUnavailable);
    EXPECT_EQ(result.message, picture.name +
                                  ": this GL does not offer GL_COMPRESSED_RGBA_BPTC_UNORM "
                                  "(GL_INVALID_ENUM)");
    EXPECT_EQ(result.texture, 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  // Nothing cached: the same name loads in a format the GL has.
  EXPECT_EQ(LoadTextureFile(picture.name.c_str(), {.compression = TextureCompression::kEncoderFast})
                .status,
            TextureStatus::kOk);
}

// A BC7 texture is drawn as its blocks decode.
TEST_F(TextureLoaderTest, ShadersReadBc7AsItsBlocksDecode) {
  // 6 x 5 pixels take 2 x 2 blocks, of which three are partly filled, so the cut at the picture's
  // edges is drawn as well.
  PictureFile picture = MakePictureFile(4, 6, 5);
  TextureResult result = LoadTextureFile(
      picture.name.c_str(),
      {.compression = TextureCompression::kEncoderFast, .encoderFormat = BlockFormat::kBC7});
  ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
  Bytes blocks = ReadBlocks(result.texture, 0), decoded;
  ASSERT_TRUE(DecodeBlocks(BlockFormat::kBC7, 6, 5, blocks.data(), blocks.size(), decoded));
  // Bytes from the shader and from DecodeBlocks are both 4 a pixel with the bottom row first, so
  // they compare index by index. The tolerance of 1 allows for different rounding in the two
  // decoders.
  Bytes seen = ReadThroughShader(result.texture, 6, 5);
  ASSERT_EQ(seen.size(), decoded.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], decoded[i], 1) << i;
}

// Every filter's levels, and the other ways of making them, are
// MakeMipmaps' with the same options, uncompressed; our encoder's are
// CompressPicture's, and the GL's its compression of those levels.
TEST_F(TextureLoaderTest, MipmapOptionsMakeEveryLevelOnEveryPath) {
  // The plain box filter has to stay first: it equals the default options, and its levels fill
  // `boxLevels`, which the later cases are compared with.
  const MipmapOptions cases[] = {
      {.filter = MipmapFilter::kBox},
      {.filter = MipmapFilter::kKaiser},
      {.filter = MipmapFilter::kLanczos3},
      {.filter = MipmapFilter::kMitchell},
      {.filter = MipmapFilter::kKaiser, .edge = MipmapEdge::kWrap},
      {.filter = MipmapFilter::kLanczos3, .srgb = true},
      {.filter = MipmapFilter::kMitchell, .alphaWeighted = true},
      {.filter = MipmapFilter::kBox, .alphaWeighted = true, .alphaTestReference = 0.5f},
      {.filter = MipmapFilter::kMitchell, .premultipliedOutput = true},
      {.filter = MipmapFilter::kLanczos3, .srgb = true, .premultipliedOutput = true},
  };
  // Levels of whole blocks, down to 4 x 4, for the GL's compression.
  PictureFile picture = MakePictureFile(4, 16, 16);
  PictureView view = {picture.pixels.data(), picture.width, picture.height, 4};
  std::vector<Bytes> boxLevels;
  for (const MipmapOptions& mipmapOptions : cases) {
    SCOPED_TRACE("filter " + std::to_string(static_cast<int>(mipmapOptions.filter)) + ", edge " +
                 std::to_string(static_cast<int>(mipmapOptions.edge)) +
                 (mipmapOptions.srgb ? ", sRGB" : "") +
                 (mipmapOptions.alphaWeighted ? ", alpha weighted" : ""));
    MipmapResult below = MakeMipmaps(view, mipmapOptions);
    // 16 x 16 has 8, 4, 2 and 1 below it, so four levels here and five in the texture.
    ASSERT_EQ(below.levels.size(), 4u);
    TextureResult plain =
        LoadTextureFile(picture.name.c_str(), {.mipmaps = true, .mipmapOptions = mipmapOptions});
    ASSERT_EQ(plain.status, TextureStatus::kOk) << plain.message;
    ASSERT_EQ(plain.levels, 5);
    EXPECT_EQ(plain.premultiplied, mipmapOptions.premultipliedOutput);
    // Every level's pixels, the picture's premultiplied as the ones below.
    std::vector<PictureLevel> levels = {{picture.width, picture.height, picture.pixels}};
    if (mipmapOptions.premultipliedOutput)
      levels = PremultiplyAlpha(view, mipmapOptions.srgb).levels;
    // `levels` now runs in the texture's own order, level 0 first, whether that is the picture as
    // read or its premultiplied form.
    levels.insert(levels.end(), below.levels.begin(), below.levels.end());
    for (int level = 0; level < 5; ++level) {
      const Bytes& expected = levels[static_cast<size_t>(level)].pixels;
      EXPECT_EQ(ReadLevel(plain.texture, level, GL_RGBA, expected.size()), expected)
          << "level " << level;
    }
    // True for the first case alone. The later ones must differ from what is kept here, except
    // those that weight or premultiply by alpha, which are left out of that comparison.
    if (mipmapOptions == MipmapOptions{}) {
      for (const PictureLevel& level : below.levels) boxLevels.push_back(level.pixels);
    } else if (!mipmapOptions.alphaWeighted && !mipmapOptions.premultipliedOutput) {
      // Not the box's levels: the options were not lost on the way.
      EXPECT_NE(ReadLevel(plain.texture, 1, GL_RGBA, boxLevels[0].size()), boxLevels[0]);
    }

    CompressionOptions compression;
    compression.mipmaps = true;
    compression.mipmapOptions = mipmapOptions;
    // The encoder makes its own chain from the same view and options, so equal blocks mean the
    // mipmap options reached it through the loader.
    CompressionResult blocks = CompressPicture(view, compression);
    TextureResult encoded =
        LoadTextureFile(picture.name.c_str(), {.compression = TextureCompression::kEncoderFast,
                                               .mipmaps = true,
                                               .mipmapOptions = mipmapOptions});
    ASSERT_EQ(encoded.status, TextureStatus::kOk) << encoded.message;
    ASSERT_EQ(blocks.levels.size(), static_cast<size_t>(encoded.levels));
    for (int level = 0; level < encoded.levels; ++level)
      EXPECT_EQ(ReadBlocks(encoded.texture, level),
                blocks.levels[static_cast<size_t>(level)].blocks)
          << "level " << level;

    TextureResult byGl =
        LoadTextureFile(picture.name.c_str(), {.compression = TextureCompression::kByGl,
                                               .mipmaps = true,
                                               .mipmapOptions = mipmapOptions});
    ASSERT_EQ(byGl.status, TextureStatus::kOk) << byGl.message;
    // The GL's compression of the levels, made here, but for those smaller
    // than a block, past whose edges Mesa's compressor reads.
    GLuint scratch = 0;
    // The expected blocks come from the same GL: each level is compressed on its own as level 0 of
    // a scratch texture and then read back, which avoids relying on what any one driver's
    // compressor puts out.
    glGenTextures(1, &scratch);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Levels 0 to 2 are 16, 8 and 4 pixels wide, all whole blocks; 2 x 2 and 1 x 1 are left out.
    for (int level = 0; level < 3; ++level) {
      const PictureLevel& made = levels[static_cast<size_t>(level)];
      // Bound again in each round, because ReadBlocks below binds both textures and leaves one of
      // them bound.
      glBindTexture(GL_TEXTURE_2D, scratch);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, made.width, made.height, 0,
                   GL_RGBA, GL_UNSIGNED_BYTE, made.pixels.data());
      EXPECT_EQ(ReadBlocks(byGl.texture, level), ReadBlocks(scratch, 0)) << "level " << level;
    }
    // Back to the GL's default, as the next case's loads and whatever follows share this context.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDeleteTextures(1, &scratch);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseAllTextures();
  }
}

// A picture of unit vectors becomes x and y alone, its levels
// renormalised; a shader reads (x, y, 0, 1) and rebuilds z.
TEST_F(TextureLoaderTest, NormalMapsAreUploadedAsXAndY) {
  const int width = 8, height = 6;
  Bytes normals;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // x runs from -3.5/8 to 3.5/8 and y from -2.5/8 to 2.5/8, so the sum of their squares stays
      // below 0.3 and z is real and positive, at least about 0.84. That matters for the shader
      // below, which can rebuild a positive z alone.
      double nx = (x - 3.5) / 8, ny = (y - 2.5) / 8, nz = std::sqrt(1 - nx * nx - ny * ny);
      // Maps -1 to 1 onto 0 to 255, rounded to the nearest: -0.4375 gives 0.5625 x 127.5 = 71.7,
      // stored as 72.
      for (double v : {nx, ny, nz})
        normals.push_back(static_cast<unsigned char>(std::lround((v + 1) * 127.5)));
    }
  }
  // TGA stores blue first, so the first and third bytes of each pixel change places for the file.
  // `normals` keeps x, y, z, which is the order the reader should give back.
  Bytes bgr = normals;
  for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  ASSERT_TRUE(WriteBytes("normals.tga",
                         FileBytes(TgaFile{.width = width, .height = height, .pixels = bgr})));
  const MipmapOptions normalMap = {.filter = MipmapFilter::kKaiser, .normalMap = true};
  // Made from all three components, as renormalising a level needs z; z is dropped afterwards, by
  // xAndY here and by the loader on its side.
  MipmapResult below = MakeMipmaps({normals.data(), width, height, 3}, normalMap);
  ASSERT_EQ(below.levels.size(), 3u);
  // Keeps the first two of every three bytes: x, y, z, x, y, z becomes x, y, x, y.
  auto xAndY = [](const Bytes& pixels) {
    Bytes kept;
    for (size_t i = 0; i < pixels.size(); i += 3)
      kept.insert(kept.end(), {pixels[i], pixels[i + 1]});
    return kept;
  };
  struct Case {
    TextureCompression compression;
    GLenum internalFormat;
  } cases[] = {
      {TextureCompression::kNone, GL_RG8},
      {TextureCompression::kByGl, GL_COMPRESSED_RG_RGTC2},
      {TextureCompression::kEncoderFast, GL_COMPRESSED_RG_RGTC2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.compression));
    TextureResult result = LoadTextureFile(
        "normals.tga", {.compression = c.compression, .mipmaps = true, .mipmapOptions = normalMap});
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.internalFormat, c.internalFormat);
    ASSERT_EQ(result.levels, 4);
    EXPECT_FALSE(result.premultiplied);
    GLint swizzle[4] = {};
    glBindTexture(GL_TEXTURE_2D, result.texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // Two components usually mean grey with alpha, swizzled to match. Here they are x and y, so
    // the swizzle must be the identity, or the shader would find x in green and blue and y in
    // alpha.
    const GLint identity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(swizzle[i], identity[i]) << i;
    // 48 pixels of two bytes are 96. Where the texture is compressed the GL decodes it for this
    // read, so `stored` is what the shader should see in every case.
    Bytes stored = ReadLevel(result.texture, 0, GL_RG, normals.size() / 3 * 2);
    if (c.compression == TextureCompression::kNone) {
      EXPECT_EQ(stored, xAndY(normals));
      for (int level = 1; level < 4; ++level) {
        Bytes expected = xAndY(below.levels[static_cast<size_t>(level - 1)].pixels);
        EXPECT_EQ(ReadLevel(result.texture, level, GL_RG, expected.size()), expected)
            << "level " << level;
      }
    }
    if (c.compression == TextureCompression::kEncoderFast) {
      // No format is named: a normal map by itself has to make the encoder choose BC5, its
      // two-component format.
      CompressionResult expected = CompressPicture({normals.data(), width, height, 3},
                                                   {.mipmaps = true, .mipmapOptions = normalMap});
      ASSERT_EQ(expected.format, BlockFormat::kBC5);
      for (int level = 0; level < 4; ++level)
        EXPECT_EQ(ReadBlocks(result.texture, level),
                  expected.levels[static_cast<size_t>(level)].blocks)
            << "level " << level;
    }
    // The shader line of TextureLoader.h rebuilds a unit vector.
    const std::string texel = "texelFetch(picture, ivec2(gl_FragCoord.xy), 0)";
    const std::string xy = "(" + texel + ".rg * 2.0 - 1.0)";
    // Red, green and blue pass through as sampled, and alpha carries the length of the rebuilt
    // vector (x, y, z). That puts both checks in one drawing. max keeps the root real where
    // rounding or compression pushes x and y beyond length 1.
    Bytes seen = ShadedPixels(result.texture, width, height,
                              "vec4(" + texel + ".rgb, length(vec3(" + xy +
                                  ", sqrt(max(0.0, 1.0 - dot(" + xy + ", " + xy + "))))))");
    for (size_t i = 0; i < static_cast<size_t>(width * height); ++i) {
      EXPECT_NEAR(seen[i * 4], stored[i * 2], 1) << i;
      EXPECT_NEAR(seen[i * 4 + 1], stored[i * 2 + 1], 1) << i;
      EXPECT_EQ(seen[i * 4 + 2], 0) << i;
      // A unit vector gives 255; 253 leaves room for rounding in the shader and on the way to a
      // byte.
      EXPECT_GE(seen[i * 4 + 3], 253) << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  // Grey has no vectors.
  PictureFile grey = MakePictureFile(1, 4, 4);
  TextureResult refused =
      LoadTextureFile(grey.name.c_str(), {.mipmapOptions = {.normalMap = true}});
  EXPECT_EQ(refused.status, TextureStatus::kUnsupportedPixels);
  EXPECT_EQ(refused.message, "grey.bmp: a normal map needs 3 or 4 components a pixel, not 1");
  remove("normals.tga");
}

// Premultiplied colours on every path, level 0 too, and the result says
// so; a picture without alpha has nothing to premultiply.
TEST_F(TextureLoaderTest, PremultipliedOutputTakesEveryLevelAndIsSaid) {
  // The levels are compared with PremultiplyAlpha for level 0 and with MakeMipmaps for those
  // below, as two different functions make them and both have to agree on the form of the alpha.
  PictureFile picture = MakePictureFile(4, 9, 6);
  PictureView view = {picture.pixels.data(), picture.width, picture.height, 4};
  for (bool srgb : {false, true}) {
    SCOPED_TRACE(srgb ? "sRGB" : "linear");
    MipmapOptions mipmapOptions = {.filter = MipmapFilter::kMitchell, .premultipliedOutput = true};
    // `srgb` is set on the texture here and not in mipmapOptions, so the loader has to carry it
    // over to the mipmaps by itself.
    TextureResult plain = LoadTextureFile(
        picture.name.c_str(), {.mipmaps = true, .mipmapOptions = mipmapOptions, .srgb = srgb});
    ASSERT_EQ(plain.status, TextureStatus::kOk) << plain.message;
    EXPECT_TRUE(plain.premultiplied);
    MipmapResult levelZero = PremultiplyAlpha(view, srgb);
    ASSERT_EQ(levelZero.levels.size(), 1u);
    EXPECT_EQ(ReadLevel(plain.texture, 0, GL_RGBA, picture.pixels.size()),
              levelZero.levels[0].pixels);
    // A direct call to MakeMipmaps knows nothing of the texture's options, so the expected levels
    // need the flag set by hand.
    mipmapOptions.srgb = srgb;
    MipmapResult below = MakeMipmaps(view, mipmapOptions);
    for (int level = 1; level < plain.levels; ++level) {
      const Bytes& expected = below.levels[static_cast<size_t>(level - 1)].pixels;
      EXPECT_EQ(ReadLevel(plain.texture, level, GL_RGBA, expected.size()), expected)
          << "level " << level;
    }
    for (TextureCompression compression :
         {TextureCompression::kByGl, TextureCompression::kEncoderFast}) {
      TextureResult compressed = LoadTextureFile(
          picture.name.c_str(),
          {.compression = compression, .mipmapOptions = mipmapOptions, .srgb = srgb});
      ASSERT_EQ(compressed.status, TextureStatus::kOk) << compressed.message;
      // Blocks are not compared here. What counts is that the result says so on the compressed
      // paths too, as whoever draws the texture must choose the blending to suit.
      EXPECT_TRUE(compressed.premultiplied);
    }
  }
  // Level 0 alone is premultiplied too.
  TextureResult single =
      LoadTextureFile(picture.name.c_str(), {.mipmapOptions = {.premultipliedOutput = true}});
  // No mipmaps were asked for, and yet an option of theirs applies: premultiplying concerns the
  // picture itself and not just the levels made from it.
  EXPECT_TRUE(single.premultiplied);
  EXPECT_EQ(ReadLevel(single.texture, 0, GL_RGBA, picture.pixels.size()),
            PremultiplyAlpha(view, false).levels[0].pixels);
  // The reader's premultiplied alpha is said as well; no alpha, no premultiplying.
  TextureResult read =
      LoadTextureFile(picture.name.c_str(), {.reading = {.alpha = AlphaForm::kPremultiplied}});
  EXPECT_TRUE(read.premultiplied);
  // The default is straight alpha, though the same file has just been loaded premultiplied. The
  // alpha form is part of the key, so that entry is not found.
  EXPECT_FALSE(LoadTextureFile(picture.name.c_str()).premultiplied);
  PictureFile colour = MakePictureFile(3, 4, 4);
  TextureResult opaque = LoadTextureFile(
      colour.name.c_str(), {.mipmaps = true, .mipmapOptions = {.premultipliedOutput = true}});
  ASSERT_EQ(opaque.status, TextureStatus::kOk) << opaque.message;
  // The option was set, but three components hold no alpha. The flag tells what was done to the
  // pixels and not what was asked, and the pixels are the file's own.
  EXPECT_FALSE(opaque.premultiplied);
  EXPECT_EQ(ReadLevel(opaque.texture, 0, GL_RGB, colour.pixels.size()), colour.pixels);
}

// Options out of range or at odds are refused before anything is read.
TEST_F(TextureLoaderTest, OptionsAtOddsAreRefusedUnread) {
  // As with the forced components, a missing file would give another status if it were looked for
  // first.
  remove("missing.tga");
  // Each row has one thing wrong: a value outside its enumeration or range, or two options that
  // cannot go together. The casts make enumeration values that have no enumerator, such as 9 for
  // BlockFormat.
  const struct {
    TextureOptions options;
    const char* reason;
  } cases[] = {
      {{.compression = TextureCompression::kEncoderFast,
        .encoderFormat = static_cast<BlockFormat>(9)},
       "encoderFormat is 9, not a BlockFormat"},
      {{.encoderFormat = BlockFormat::kBC7},
       "encoderFormat BC7 is for our encoder's compression, kEncoderFast or kEncoderBest"},
      {{.compression = TextureCompression::kByGl, .encoderFormat = BlockFormat::kBC1},
       "encoderFormat BC1 is for our encoder's compression, kEncoderFast or kEncoderBest"},
      {{.compression = TextureCompression::kEncoderBest,
        .encoderFormat = BlockFormat::kBC5,
        .srgb = true},
       "encoderFormat BC5 has no sRGB form"},
      {{.compression = TextureCompression::kEncoderFast,
        .encoderFormat = BlockFormat::kBC4,
        .srgb = true},
       "encoderFormat BC4 has no sRGB form"},
      {{.compression = TextureCompression::kEncoderBest, .encoderLevel = 9},
       "encoderLevel is 9, not -1 to 8"},
      {{.compression = TextureCompression::kEncoderFast, .encoderLevel = -2},
       "encoderLevel is -2, not -1 to 8"},
      {{.compression = TextureCompression::kByGl, .encoderLevel = 3},
       "encoderLevel 3 is for our encoder's compression, kEncoderFast or kEncoderBest"},
      {{.mipmapOptions = {.filter = static_cast<MipmapFilter>(4)}},
       "mipmapOptions.filter is 4, not a MipmapFilter"},
      {{.mipmapOptions = {.edge = static_cast<MipmapEdge>(-1)}},
       "mipmapOptions.edge is -1, not a MipmapEdge"},
      {{.mipmapOptions = {.normalMap = true}, .srgb = true},
       "a normal map (mipmapOptions.normalMap) is not sRGB"},
      {{.mipmapOptions = {.premultipliedOutput = true},
        .reading = {.alpha = AlphaForm::kPremultiplied}},
       "mipmapOptions.premultipliedOutput takes straight alpha, and reading.alpha is "
       "kPremultiplied"},
  };
  // A good picture for the loads from memory, so that the options alone can be refused.
  PictureFile picture = PictureOf(4, 2, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TextureResult results[] = {
        LoadTextureFile("missing.tga", c.options),
        LoadTextureFromMemory(picture.file.data(), picture.file.size(), "missing.tga", c.options)};
    for (const TextureResult& result : results) {
      EXPECT_EQ(result.status, TextureStatus::kInvalidOptions);
      EXPECT_EQ(result.message, std::string("missing.tga: ") + c.reason);
      EXPECT_EQ(result.texture, 0u);
      // Empty, since no reader was started.
      EXPECT_EQ(result.readerStatus, std::nullopt);
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Follows one texture through an unchanged file, a larger picture and an unreadable one, with a
// texture from memory of the same name beside it that must not change.
TEST_F(TextureLoaderTest, ChangedFilesAreReadAgainIntoTheSameTexture) {
  PictureFile small = MakePictureFile(3, 2, 2);
  TextureResult first = LoadTextureFile(small.name.c_str(), {.mipmaps = true});
  ASSERT_EQ(first.status, TextureStatus::kOk);
  TextureResult fromMemory =
      LoadTextureFromMemory(small.file.data(), small.file.size(), small.name.c_str());
  // Nothing was written since the loads, so the stamps agree and no file is read.
  EXPECT_TRUE(ReloadChangedTextures().empty());
  PictureFile larger = MakePictureFile(3, 5, 3);  // the same name, a new size
  std::vector<TextureResult> reloaded = ReloadChangedTextures();
  // One entry and not two: the texture from memory shares the name but has no file to go back to.
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].status, TextureStatus::kOk) << reloaded[0].message;
  // The GL name must stay the same, because callers keep the number and are not told of the
  // reload; the new picture goes into the texture they already use.
  EXPECT_EQ(reloaded[0].texture, first.texture);
  EXPECT_EQ(reloaded[0].width, 5);
  EXPECT_EQ(reloaded[0].levels, 3);
  EXPECT_EQ(ReadLevel(first.texture, 0, GL_RGB, larger.pixels.size()), larger.pixels);
  // It was 1 for the 2 x 2 picture, which has two levels. Left at that, the third level of the 5 x
  // 3 picture would go unused.
  EXPECT_EQ(Parameter(first.texture, GL_TEXTURE_MAX_LEVEL), 2);
  // Answered from the cache, whose stored result has to be the reloaded one, width included.
  EXPECT_EQ(LoadTextureFile(small.name.c_str(), {.mipmaps = true}).width, 5);
  EXPECT_TRUE(ReloadChangedTextures().empty());
  // A file that no longer reads keeps the texture it had, and is told once.
  ASSERT_TRUE(WriteBytes(small.name, {'n', 'o'}));
  reloaded = ReloadChangedTextures();
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].message, "colour.tga: the file ends 2 bytes in, inside the TGA header");
  // The unreadable file cost nothing: the texture still has the 5 x 3 picture.
  EXPECT_EQ(LevelParameter(first.texture, 0, GL_TEXTURE_WIDTH), 5);
  // Told once: the stamp of the bad file was noted, so it is left alone until it is written again.
  EXPECT_TRUE(ReloadChangedTextures().empty());
  EXPECT_EQ(LevelParameter(fromMemory.texture, 0, GL_TEXTURE_WIDTH), 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Needs no context and so no fixture. The names are fixed text that callers may print or compare,
// so changing one breaks this list on purpose.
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
  // GL_RGBA is a pixel format without a size, while the loader's results hold sized ones such as
  // GL_RGBA8, so it gets the general words. The 0 is GL_NONE.
  const std::pair<unsigned int, const char*> cases[] = {
      {GL_RGB8, "GL_RGB8"},
      {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT"},
      {GL_COMPRESSED_RGBA_BPTC_UNORM, "GL_COMPRESSED_RGBA_BPTC_UNORM"},
      {GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, "GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM"},
      {0, "none"},
      {GL_RGBA, "the format"},
  };
  // EXPECT_STREQ compares the characters; comparing the pointers would depend on where the
  // compiler puts equal literals.
  for (const auto& [format, name] : cases) EXPECT_STREQ(TextureFormatName(format), name);
}

}  // namespace
}  // namespace quorvane
