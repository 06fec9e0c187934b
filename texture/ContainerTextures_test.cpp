// DDS, KTX and KTX2 files through the texture manager, in every context.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <quorvane/TextureContainer.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ContainerFiles.h"
#include "ImageFiles.h"
#include "PendingGlErrors.h"
#include "PictureFiles.h"

namespace quorvane {
namespace {

// The manager keeps the textures it loads, so they are released after each test, also when an
// ASSERT has ended it early.
class ContainerTextureTest : public testing::Test {
 protected:
  void TearDown() override { ReleaseAllTextures(); }
};

using File = std::vector<unsigned char>;

// A refused write is reported with the writer's message, but the test goes on with the bytes there
// are.
File Written(const MadeTexture& made, ContainerKind kind, bool ddsDx10 = false) {
  ContainerWriteResult written = WriteContainer(made.view, {.kind = kind, .ddsDx10 = ddsDx10});
  EXPECT_EQ(written.status, ContainerWriteStatus::kWritten) << written.message;
  return written.bytes;
}

// The container reader's own view of the file: what the texture must hold.
struct Stored {
  ContainerResult read;
  // Reads straight from memory, without the texture manager, so that the tests compare the
  // manager's work with the container library's own.
  explicit Stored(const File& file, ContainerOutput output = ContainerOutput::kBlocks,
                  TextureRows rows = TextureRows::kBottomFirst)
      : read(ReadContainer(ContainerSource::Memory(file.data(), file.size(), "stored"),
                           {.output = output, .pixelRows = rows})) {}
  // The reader's buffer belongs to whoever called it and is released with free, so a copy of this
  // struct would free it twice; hence no copies.
  ~Stored() { free(read.data); }
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;
  // A level's every layer and face, one after another.
  File Level(int level) const {
    const unsigned char* first = read.Image(level, 0, 0);
    // Counts on a level's images lying one after another from layer 0, face 0. The widening to 64
    // bits comes before the products: 3 layers of 6 faces of 16 bytes make 288.
    uint64_t bytes = read.levels[level].imageBytes * uint64_t(read.facts.layers) * read.facts.faces;
    return File(first, first + bytes);
  }
  File Image(int level, int face) const {
    // Layer 0 is enough here: a plain cube map has one layer, and arrays are compared by whole
    // levels.
    const unsigned char* image = read.Image(level, 0, face);
    return File(image, image + read.levels[level].imageBytes);
  }
};

bool HasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))), name) == 0)
      return true;
  return false;
}

bool HasCubeMapArrays() {
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  // The same rule as ContainerGlOfCurrentContext's, so the tests expect cube map arrays exactly
  // where the loader accepts them.
  return major >= 4 || HasExtension("GL_ARB_texture_cube_map_array");
}

// What the bound texture's image `image` (the target, or a cube face)
// holds at `level`: its blocks, or its pixels in `pixelFormat`.
File ReadBack(GLenum image, int level, bool blocks, GLenum pixelFormat, size_t pixelBytes) {
  // Rows come back without padding, as the reader gives them. At the default of 4, a row of three
  // RGB pixels, 9 bytes, would take 12 and overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (blocks) {
    GLint size = 0;
    glGetTexLevelParameteriv(image, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    File read(static_cast<size_t>(size));
    glGetCompressedTexImage(image, level, read.data());
    return read;
  }
  // glGetTexImage is given no size, so pixelBytes must cover all it writes: every layer for an
  // array target, one face for a cube map's.
  File read(pixelBytes);
  glGetTexImage(image, level, pixelFormat, GL_UNSIGNED_BYTE, read.data());
  return read;
}

// Whether each byte of `got` lies within `tolerance` of `expected`'s.
testing::AssertionResult Near(const File& got, const File& expected, int tolerance) {
  if (got.size() != expected.size())
    return testing::AssertionFailure() << got.size() << " bytes, not " << expected.size();
  // The bytes are widened to int before subtracting, so 3 against 5 gives -2 and a distance of 2,
  // not a wrapped 254. The first byte out of reach ends the search.
  for (size_t i = 0; i < got.size(); ++i)
    if (abs(got[i] - expected[i]) > tolerance)
      return testing::AssertionFailure()
             << "byte " << i << " is " << int(got[i]) << ", not " << int(expected[i]);
  return testing::AssertionSuccess();
}

// Every level, layer and face of the texture equal to the file's, each
// byte within `tolerance`.
void ExpectHoldsTheFile(const TextureResult& result, const Stored& stored, bool blocks,
                        GLenum pixelFormat, int tolerance = 0) {
  const ContainerFacts& facts = stored.read.facts;
  // An ASSERT leaves this function, not the test that called it. A wrong level count stops here,
  // since levels that one side lacks could not be compared.
  ASSERT_EQ(result.levels, facts.levels);
  glBindTexture(result.target, result.texture);
  for (int level = 0; level < facts.levels; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    // A cube map is read a face at a time, because glGetTexImage takes no whole cube. The six face
    // targets are consecutive numbers from POSITIVE_X. Arrays, cube map arrays too, come back
    // whole.
    if (result.target == GL_TEXTURE_CUBE_MAP) {
      for (int face = 0; face < 6; ++face)
        EXPECT_TRUE(Near(ReadBack(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(face), level, blocks,
                                  pixelFormat, stored.read.levels[level].imageBytes),
                         stored.Image(level, face), tolerance))
            << "face " << face;
    } else {
      File whole = stored.Level(level);
      EXPECT_TRUE(Near(ReadBack(result.target, level, blocks, pixelFormat, whole.size()), whole,
                       tolerance));
    }
  }
  glBindTexture(result.target, 0);
}

TEST_F(ContainerTextureTest, EachContainerLoadsAsStoredWithItsTargetLevelsAndLayers) {
  // Made takes width, height, levels, layers and faces. 16 x 8 halves to 8 x 4, 4 x 2, 2 x 1 and 1
  // x 1, so five levels are the full chain, while the 12 x 12 BC4 stops at two of its four.
  MadeTexture bc1 = Made(TextureFormat::kBC1, 16, 8, 5, 1, 1);
  MadeTexture bc3Cube = Made(TextureFormat::kBC3, 8, 8, 4, 1, 6);
  MadeTexture bc1Array = Made(TextureFormat::kBC1, 8, 4, 4, 3, 1);
  MadeTexture bc4 = Made(TextureFormat::kBC4, 12, 12, 2, 1, 1);
  MadeTexture oneLayer = Made(TextureFormat::kBC4, 8, 8, 1, 1, 1);
  // One layer, but marked as an array: its KTX2 file must still become a GL_TEXTURE_2D_ARRAY,
  // which IsArray decides by the flag and not the count.
  oneLayer.view.array = true;
  MadeTexture bc5Array = Made(TextureFormat::kBC5, 4, 4, 3, 2, 1);
  MadeTexture rgba = Made(TextureFormat::kR8G8B8A8, 5, 3, 3, 1, 1);
  MadeTexture bgraCube = Made(TextureFormat::kB8G8R8A8, 4, 4, 1, 1, 6);
  // Three RGB pixels make a row of 9 bytes, no multiple of 4, so tightly packed rows would be
  // misread at the GL's default unpack alignment.
  MadeTexture rgbArray = Made(TextureFormat::kR8G8B8, 3, 3, 2, 2, 1);
  MadeTexture srgb = Made(TextureFormat::kBC3, 8, 8, 1, 1, 1, true);
  MadeTexture bc1CubeArray = Made(TextureFormat::kBC1, 8, 8, 3, 2, 6);
  MadeTexture rgbaCubeArray = Made(TextureFormat::kR8G8B8A8, 2, 2, 2, 3, 6);
  // KTX 1: BC1 of three levels; an RGBA cube map, rows padded to 4 bytes.
  File ktx1Blocks =
      Ktx1(false, 0, 0, 0x83F0, 8, 8, 0, 1, 3, "", {File(32, 7), File(8, 9), File(8, 11)});
  // Six faces of 2 x 2 pixels at 4 bytes each, 16 bytes a face.
  File ktx1Cube = Ktx1(false, 0x1401, 0x1908, 0x8058, 2, 2, 0, 6, 1, "", {File(6 * 16, 5)});
  // What each file must become. The same BC1 blocks are expected as the RGBA form from a DDS and
  // the RGB form from a KTX2, because bc1Alpha differs between them in the reader's facts.
  struct Case {
    const char* name;
    File file;
    unsigned int target;
    unsigned int internalFormat;
    int layers, faces;
    bool blocks;
    // 0 where blocks is true, as ReadBack then asks for the compressed bytes and ignores it.
    GLenum pixelFormat;
  } cases[] = {
      {"dds-bc1.dds", Written(bc1, ContainerKind::kDds), GL_TEXTURE_2D,
       GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 1, 1, true, 0},
      {"ktx2-bc1.ktx2", Written(bc1, ContainerKind::kKtx2), GL_TEXTURE_2D,
       GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1, 1, true, 0},
      {"cube.dds", Written(bc3Cube, ContainerKind::kDds), GL_TEXTURE_CUBE_MAP,
       GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 1, 6, true, 0},
      {"cube.ktx2", Written(bc3Cube, ContainerKind::kKtx2), GL_TEXTURE_CUBE_MAP,
       GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 1, 6, true, 0},
      {"array.dds", Written(bc1Array, ContainerKind::kDds), GL_TEXTURE_2D_ARRAY,
       GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 3, 1, true, 0},
      {"array.ktx2", Written(bc1Array, ContainerKind::kKtx2), GL_TEXTURE_2D_ARRAY,
       GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 1, true, 0},
      {"bc4.dds", Written(bc4, ContainerKind::kDds, true), GL_TEXTURE_2D, GL_COMPRESSED_RED_RGTC1,
       1, 1, true, 0},
      {"one-layer.ktx2", Written(oneLayer, ContainerKind::kKtx2), GL_TEXTURE_2D_ARRAY,
       GL_COMPRESSED_RED_RGTC1, 1, 1, true, 0},
      {"bc5-array.ktx2", Written(bc5Array, ContainerKind::kKtx2), GL_TEXTURE_2D_ARRAY,
       GL_COMPRESSED_RG_RGTC2, 2, 1, true, 0},
      {"rgba.ktx2", Written(rgba, ContainerKind::kKtx2), GL_TEXTURE_2D, GL_RGBA8, 1, 1, false,
       GL_RGBA},
      {"bgra-cube.dds", Written(bgraCube, ContainerKind::kDds), GL_TEXTURE_CUBE_MAP, GL_RGBA8, 1, 6,
       false, GL_BGRA},
      {"rgb-array.ktx2", Written(rgbArray, ContainerKind::kKtx2), GL_TEXTURE_2D_ARRAY, GL_RGB8, 2,
       1, false, GL_RGB},
      {"srgb.ktx2", Written(srgb, ContainerKind::kKtx2), GL_TEXTURE_2D,
       GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 1, 1, true, 0},
      {"blocks.ktx", ktx1Blocks, GL_TEXTURE_2D, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1, 1, true, 0},
      {"cube.ktx", ktx1Cube, GL_TEXTURE_CUBE_MAP, GL_RGBA8, 1, 6, false, GL_RGBA},
      {"cube-array.dds", Written(bc1CubeArray, ContainerKind::kDds), GL_TEXTURE_CUBE_MAP_ARRAY,
       GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 2, 6, true, 0},
      {"cube-array.ktx2", Written(bc1CubeArray, ContainerKind::kKtx2), GL_TEXTURE_CUBE_MAP_ARRAY,
       GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 2, 6, true, 0},
      {"rgba-cube-array.ktx2", Written(rgbaCubeArray, ContainerKind::kKtx2),
       GL_TEXTURE_CUBE_MAP_ARRAY, GL_RGBA8, 3, 6, false, GL_RGBA},
  };
  for (const Case& c : cases) {
    // Refused where the GL lacks them: the refusal's own test.
    if (c.target == GL_TEXTURE_CUBE_MAP_ARRAY && !HasCubeMapArrays()) continue;
    ASSERT_TRUE(WriteBytes(c.name, c.file));
    Stored stored(c.file);
    ASSERT_TRUE(stored.read.Loaded()) << stored.read.message;
    for (bool fromMemory : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fromMemory ? " from memory" : " from its file"));
      TextureResult result = fromMemory
                                 ? LoadTextureFromMemory(c.file.data(), c.file.size(), c.name)
                                 : LoadTextureFile(c.name);
      ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
      EXPECT_EQ(result.message, "");
      EXPECT_EQ(result.target, c.target);
      EXPECT_EQ(result.internalFormat, c.internalFormat)
          << TextureFormatName(result.internalFormat);
      EXPECT_EQ(result.width, int(stored.read.facts.width));
      EXPECT_EQ(result.height, int(stored.read.facts.height));
      EXPECT_EQ(result.layers, c.layers);
      EXPECT_EQ(result.faces, c.faces);
      EXPECT_EQ(result.rows, stored.read.facts.rows);
      EXPECT_FALSE(result.decodedOnCpu);
      EXPECT_EQ(result.bytesStored, stored.read.bytes);
      EXPECT_EQ(result.containerStatus, ContainerStatus::kLoaded);
      EXPECT_EQ(result.readerStatus, ImageStatus::kLoaded);
      ExpectHoldsTheFile(result, stored, c.blocks, c.pixelFormat);
      glBindTexture(c.target, result.texture);
      GLint baseLevel = -1, maxLevel = -1;
      glGetTexParameteriv(c.target, GL_TEXTURE_BASE_LEVEL, &baseLevel);
      glGetTexParameteriv(c.target, GL_TEXTURE_MAX_LEVEL, &maxLevel);
      glBindTexture(c.target, 0);
      EXPECT_EQ(baseLevel, 0);
      // A chain that ends early is incomplete to the GL unless the maximum level says so: for the
      // two levels of the 12 x 12 BC4 it must be 1, where a new texture has 1000.
      EXPECT_EQ(maxLevel, result.levels - 1);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      // The file load and the memory load use one name, so the first texture goes before the
      // second is asked for.
      ReleaseAllTextures();
    }
  }
}

TEST_F(ContainerTextureTest, ChosenByNameOrByContent) {
  File dds = Written(Made(TextureFormat::kBC1, 8, 8, 1, 1, 1), ContainerKind::kDds);
  // A picture and no container, used to show what happens when name and content disagree.
  PictureFile bmp = PictureOf(3, 4, 4);
  // kByNameOrContent goes by a container's suffix before the bytes, so the picture named tex.ktx2
  // is refused, though its content would load. Under kByContent the same bytes load from
  // picture.dat.
  struct Case {
    const char* name;
    const File* file;
    ReaderChoice reader;
    TextureStatus status;
    unsigned int target;
    const char* message;
  } cases[] = {
      {"upper.DDS", &dds, ReaderChoice::kByName, TextureStatus::kOk, GL_TEXTURE_2D, ""},
      {"no-suffix", &dds, ReaderChoice::kByNameOrContent, TextureStatus::kOk, GL_TEXTURE_2D, ""},
      {"any.bin", &dds, ReaderChoice::kByContent, TextureStatus::kOk, GL_TEXTURE_2D, ""},
      {"tex.ktx2", &bmp.file, ReaderChoice::kByNameOrContent, TextureStatus::kUnreadable, 0,
       "tex.ktx2: not a DDS, KTX or KTX2 file"},
      {"picture.dat", &bmp.file, ReaderChoice::kByContent, TextureStatus::kOk, GL_TEXTURE_2D, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteBytes(c.name, *c.file));
    for (bool fromMemory : {false, true}) {
      TextureOptions options = {.reading = {.reader = c.reader}};
      TextureResult result =
          fromMemory ? LoadTextureFromMemory(c.file->data(), c.file->size(), c.name, options)
                     : LoadTextureFile(c.name, options);
      EXPECT_EQ(result.status, c.status) << result.message;
      EXPECT_EQ(result.message, c.message);
      if (c.status == TextureStatus::kOk) {
        EXPECT_EQ(result.target, c.target);
        // A DDS holds its rows top first; a picture goes up bottom first.
        EXPECT_EQ(result.rows, c.file == &dds ? TextureRows::kTopFirst : TextureRows::kBottomFirst);
      }
      // Set for whatever went to the container reader: the three DDS loads and the refused
      // tex.ktx2. The picture read by content took the other way and leaves it empty.
      EXPECT_EQ(result.containerStatus.has_value(),
                c.file == &dds || c.status != TextureStatus::kOk);
      ReleaseAllTextures();
    }
  }
}

TEST_F(ContainerTextureTest, DamagedContainersAreRefusedWithTheReadersWordAndLeaveNothing) {
  File whole = Written(Made(TextureFormat::kBC1, 16, 16, 5, 1, 1), ContainerKind::kKtx2);
  // The front of the file stays whole, so it still counts as KTX2, but 40 bytes of its end are
  // missing.
  File cut(whole.begin(), whole.end() - 40);
  File badDds = Written(Made(TextureFormat::kBC1, 16, 16, 1, 1, 1), ContainerKind::kDds);
  // The first four bytes are left alone, so the file is still taken for a DDS and found damaged,
  // not taken for something else.
  badDds[4] = 7;  // the header's size, 124
  File cubeArray = Written(Made(TextureFormat::kBC1, 4, 4, 1, 2, 6), ContainerKind::kKtx2);
  struct Case {
    const char* name;
    File file;
    TextureStatus status;
  };
  std::vector<Case> cases = {
      {"cut.ktx2", cut, TextureStatus::kUnreadable},
      {"bad.dds", badDds, TextureStatus::kUnreadable},
  };
  // Run by CTest once more in a GL without them (MESA_GL_VERSION_OVERRIDE).
  if (!HasCubeMapArrays())
    cases.push_back({"cube-array.ktx2", cubeArray, TextureStatus::kUnsupportedPixels});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteBytes(c.name, c.file));
    ContainerResult read =
        ReadContainer(ContainerSource::Memory(c.file.data(), c.file.size(), c.name));
    // The status and the message are all that is needed from here on; free takes null, so a
    // refused read needs no test.
    free(read.data);
    TextureResult result = LoadTextureFile(c.name);
    EXPECT_EQ(result.status, c.status) << result.message;
    EXPECT_EQ(result.texture, 0u);
    // Loaded here means the file is fine and CheckShape refused it, so the message is the loader's
    // own.
    if (read.Loaded()) {
      EXPECT_EQ(result.message,
                std::string(c.name) +
                    ": a cube map array, which this GL lacks (GL_ARB_texture_cube_map_array)");
    } else {
      EXPECT_EQ(result.message, read.message);
      EXPECT_EQ(result.containerStatus, read.status);
      EXPECT_EQ(result.readerStatus, ImageStatus::kDamaged);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

// Run by CTest once more in a context whose GL lacks BPTC and S3TC
// (MESA_EXTENSION_OVERRIDE), where the blocks are decoded.
TEST_F(ContainerTextureTest, AFormatTheGlLacksIsDecodedOnTheCpuAndSaysSo) {
  MadeTexture bc7 = Made(TextureFormat::kBC7, 8, 8, 4, 1, 1);
  MadeTexture bc1Cube = Made(TextureFormat::kBC1, 4, 4, 3, 1, 6);
  MadeTexture bc3Array = Made(TextureFormat::kBC3, 8, 4, 2, 2, 1);
  struct Case {
    const char* name;
    File file;
    const char* extension;
    unsigned int blocksFormat;
    unsigned int pixelsFormat;
    GLenum pixelFormat;
  } cases[] = {
      {"bc7.ktx2", Written(bc7, ContainerKind::kKtx2), "GL_ARB_texture_compression_bptc",
       GL_COMPRESSED_RGBA_BPTC_UNORM, GL_RGBA8, GL_RGBA},
      // A DDS's BC1 may be transparent, a KTX2's says whether it is.
      {"bc1-cube.dds", Written(bc1Cube, ContainerKind::kDds), "GL_EXT_texture_compression_s3tc",
       GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_RGBA8, GL_RGBA},
      {"bc1-cube.ktx2", Written(bc1Cube, ContainerKind::kKtx2), "GL_EXT_texture_compression_s3tc",
       GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_RGB8, GL_RGB},
      {"bc3-array.ktx2", Written(bc3Array, ContainerKind::kKtx2), "GL_EXT_texture_compression_s3tc",
       GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA8, GL_RGBA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteBytes(c.name, c.file));
    // Asked of the GL at run time, so one test covers both contexts: with the extension the blocks
    // stay, without it they are decoded.
    bool lacks = !HasExtension(c.extension);
    TextureResult result = LoadTextureFile(c.name);
    ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
    EXPECT_EQ(result.decodedOnCpu, lacks);
    // The pixels in the blocks' own row order.
    Stored pixels(c.file, ContainerOutput::kPixels, TextureRows::kTopFirst);
    ASSERT_TRUE(pixels.read.Loaded()) << pixels.read.message;
    // The texture then holds blocks but is read back as pixels, so the GL decodes them and the two
    // decoders are compared.
    if (!lacks) {
      EXPECT_EQ(result.internalFormat, c.blocksFormat);
      EXPECT_EQ(result.message, "");
      // The GL's own decode of the blocks is the CPU's, alpha and all; Mesa
      // rounds a three-colour block's middle colour up, where we round down.
      ExpectHoldsTheFile(result, pixels, false, c.pixelFormat, 1);
      continue;
    }
    EXPECT_EQ(result.internalFormat, c.pixelsFormat);
    EXPECT_EQ(result.message, std::string(c.name) + ": this GL lacks " +
                                  TextureFormatName(c.blocksFormat) + "; decoded on the CPU to " +
                                  TextureFormatName(c.pixelsFormat));
    // No tolerance here: the pixels uploaded come from the decoder that made the expected ones, so
    // they match byte for byte.
    ExpectHoldsTheFile(result, pixels, false, c.pixelFormat);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

TEST_F(ContainerTextureTest, UnpackStateBindingsAndPendingErrorsAreKeptForEveryTarget) {
  File cube = Written(Made(TextureFormat::kBC1, 4, 4, 1, 1, 6), ContainerKind::kKtx2);
  File array = Written(Made(TextureFormat::kR8G8B8A8, 4, 4, 1, 2, 1), ContainerKind::kKtx2);
  File cubeArray = Written(Made(TextureFormat::kBC1, 4, 4, 1, 2, 6), ContainerKind::kKtx2);
  std::vector<const File*> files = {&cube, &array};
  if (HasCubeMapArrays()) files.push_back(&cubeArray);
  // The caller's own textures, one bound to each target the loads use. A load that binds its own
  // and forgets the old one shows up as a changed name.
  GLuint mine[4] = {};
  glGenTextures(4, mine);
  glBindTexture(GL_TEXTURE_2D, mine[0]);
  glBindTexture(GL_TEXTURE_CUBE_MAP, mine[1]);
  glBindTexture(GL_TEXTURE_2D_ARRAY, mine[2]);
  if (HasCubeMapArrays()) glBindTexture(GL_TEXTURE_CUBE_MAP_ARRAY, mine[3]);
  // Values unlike the GL's defaults of 4 and 0. A row length of 3 would also skew the 4 x 4 pixel
  // upload if the loader did not set its own.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
  for (const PendingGlError& pending : kPendingGlErrors) {
    for (const File* file : files) {
      pending.raise();
      TextureResult result = LoadTextureFromMemory(file->data(), file->size(), "t.ktx2");
      ASSERT_EQ(result.status, TextureStatus::kOk) << result.message;
      // The caller's error must still be waiting, and nothing behind it: a second error would be
      // the load's own.
      EXPECT_EQ(glGetError(), pending.code);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      GLint bound[4] = {}, alignment = 0, rowLength = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[0]);
      glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound[1]);
      glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &bound[2]);
      if (HasCubeMapArrays()) glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, &bound[3]);
      glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
      glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
      for (int i = 0; i < (HasCubeMapArrays() ? 4 : 3); ++i)
        EXPECT_EQ(GLuint(bound[i]), mine[i]) << i;
      EXPECT_EQ(alignment, 8);
      EXPECT_EQ(rowLength, 3);
      ReleaseAllTextures();
    }
  }
  // Back to the GL's defaults, as this state belongs to the context and would outlast the test.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Deleting a bound texture also sets its binding back to 0, so no unbinding is needed.
  glDeleteTextures(4, mine);
}

// A file reloaded as a texture of another target: the name cannot take
// it, and the texture bound to that target is the caller's, untouched.
TEST_F(ContainerTextureTest, AReloadOfAnotherTargetFailsAndTouchesNoOtherTexture) {
  File flat = Written(Made(TextureFormat::kBC1, 8, 8, 1, 1, 1), ContainerKind::kDds);
  // Two levels, so that an upload of it would set the maximum level to 1 and could be told from a
  // new texture's 1000.
  File cube = Written(Made(TextureFormat::kBC1, 8, 8, 2, 1, 6), ContainerKind::kDds);
  ASSERT_TRUE(WriteBytes("changes.dds", flat));
  TextureResult first = LoadTextureFile("changes.dds");
  ASSERT_EQ(first.status, TextureStatus::kOk) << first.message;
  GLuint mine = 0;
  glGenTextures(1, &mine);
  glBindTexture(GL_TEXTURE_CUBE_MAP, mine);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  ASSERT_TRUE(WriteBytes("changes.dds", cube));
  std::vector<TextureResult> reloaded = ReloadChangedTextures();
  ASSERT_EQ(reloaded.size(), 1u);
  // A GL texture keeps the target it was first bound to. This one began as GL_TEXTURE_2D, so
  // binding it as a cube map is an invalid operation and leaves the earlier binding in place.
  EXPECT_EQ(reloaded[0].status, TextureStatus::kGlError);
  EXPECT_EQ(reloaded[0].message, "changes.dds: binding the texture failed with GL error 0x0502");
  GLint bound = 0, filter = 0, maxLevel = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &filter);
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  EXPECT_EQ(GLuint(bound), mine);
  EXPECT_EQ(filter, GL_NEAREST);
  // The initial value. Had the load gone on after the failed bind, its settings would have landed
  // on the caller's cube map, which is what was bound.
  EXPECT_EQ(maxLevel, 1000);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glDeleteTextures(1, &mine);
}

}  // namespace
}  // namespace quorvane
