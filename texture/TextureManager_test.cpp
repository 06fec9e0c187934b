#include <gtest/gtest.h>
#include <quorvane/TextureManager.h>
#include <unistd.h>

#include "GlTestWindow.h"
#include "ImageFiles.h"

// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <GL/freeglut.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// An uncompressed bottom-up BMP of one colour: 24 or 32 bits, or 8 bits
// over the grey ramp (a one-component picture).
Bytes SolidBmp(int32_t width, int32_t height, uint16_t bits) {
  return FileBytes(BmpFile{.width = width,
                           .height = height,
                           .bits = bits,
                           .palette = bits == 8 ? GreyRamp(4) : Bytes(),
                           .rows = Bytes(BmpRowBytes(width, bits) * height, 0x80)});
}

void WriteFile(const std::string& name, const Bytes& bytes) {
  FILE* file = fopen(name.c_str(), "wb");
  ASSERT_TRUE(file);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

class TextureManagerTest : public testing::Test {
 protected:
  void TearDown() override { ReleaseAllTextures(); }
};

TEST_F(TextureManagerTest, CacheHitReturnsSameTextureWithoutOpeningTheFile) {
  WriteFile("cached.bmp", SolidBmp(4, 4, 24));
  unsigned int first = LoadTexture("cached.bmp", true);
  ASSERT_NE(first, 0u);
  ASSERT_EQ(remove("cached.bmp"), 0);
  EXPECT_EQ(LoadTexture("cached.bmp", true), first);
  EXPECT_EQ(g_textureCache.at("cached.bmp").useCount, 2);
  EXPECT_EQ(g_textureCache.size(), 1u);
}

TEST_F(TextureManagerTest, NamesDifferingInCaseAreThreeTextures) {
  for (const char* name : {"IMAGE.BMP", "image.Bmp", "image.bmp"})
    WriteFile(name, SolidBmp(2, 2, 24));
  unsigned int a = LoadTexture("IMAGE.BMP", false);
  unsigned int b = LoadTexture("image.Bmp", false);
  unsigned int c = LoadTexture("image.bmp", false);
  EXPECT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_EQ(g_textureCache.size(), 3u);
}

TEST_F(TextureManagerTest, EveryReaderIsChosenByTheNameInAnyCase) {
  struct Case {
    const char* name;
    Bytes file;
    unsigned char red, green, blue;
  } cases[] = {
      // Three planes of one literal byte each.
      {"x.PCX", FileBytes(PcxFile{.planes = 3, .data = {0x10, 0x20, 0x30}}), 0x10, 0x20, 0x30},
      {"x.Tga", FileBytes(TgaFile{.pixels = {0x30, 0x20, 0x10}}), 0x10, 0x20, 0x30},
      {"photobmp", SolidBmp(1, 1, 24), 0x80, 0x80, 0x80},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.file);
    unsigned int id = LoadTexture(c.name, false);
    ASSERT_NE(id, 0u) << c.name;
    unsigned char texel[3] = {0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texel);
    EXPECT_EQ(texel[0], c.red) << c.name;
    EXPECT_EQ(texel[1], c.green) << c.name;
    EXPECT_EQ(texel[2], c.blue) << c.name;
    EXPECT_EQ(GetTextureSize(id), 3u) << c.name;
  }
}

TEST_F(TextureManagerTest, RefusedNamesSayUnsupportedOnStandardError) {
  for (const char* name : {"ab", "image.jpg", "image", ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadTexture(name, true), 0u) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported image format\n") << name;
  }
  EXPECT_TRUE(g_textureCache.empty());
}

TEST_F(TextureManagerTest, FailedReadCachesNothingAndAddsNoMessage) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadTexture("missing.bmp", true), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(g_textureCache.empty());
  WriteFile("missing.bmp", SolidBmp(1, 1, 24));
  EXPECT_NE(LoadTexture("missing.bmp", true), 0u);
  remove("missing.bmp");
}

TEST_F(TextureManagerTest, SizesFollowTheUploadedFormat) {
  struct Case {
    const char* name;
    int width, height, bits;
    bool compress;
    unsigned int sizeBytes;
  } cases[] = {
      {"plain24.bmp", 16, 16, 24, false, 768},
      {"dxt1.bmp", 64, 64, 24, true, 2048},  // 4 x 4 blocks of 8 bytes
      {"dxt5.bmp", 64, 64, 32, true, 4096},  // 4 x 4 blocks of 16 bytes
      {"plain32.bmp", 5, 3, 32, false, 60},
      {"grey.bmp", 8, 8, 8, true, 0},  // an alpha texture stays uncompressed
      {"grey-plain.bmp", 8, 8, 8, false, 64},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, SolidBmp(c.width, c.height, c.bits));
    unsigned int id = LoadTexture(c.name, c.compress);
    ASSERT_NE(id, 0u) << c.name;
    EXPECT_EQ(GetTextureSize(id), c.sizeBytes) << c.name;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<unsigned int>(bound), id) << c.name;
  }
  EXPECT_EQ(GetTextureSize(0), 0u);
}

TEST_F(TextureManagerTest, CompressIsNotPartOfTheKey) {
  WriteFile("key.bmp", SolidBmp(64, 64, 24));
  unsigned int id = LoadTexture("key.bmp", false);
  EXPECT_EQ(LoadTexture("key.bmp", true), id);
  EXPECT_EQ(GetTextureSize(id), 64u * 64 * 3);
  GLint compressed = 1;
  glBindTexture(GL_TEXTURE_2D, id);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
  EXPECT_EQ(compressed, GL_FALSE);
}

TEST_F(TextureManagerTest, ReleaseDeletesTexturesAndReloadMakesANewOne) {
  WriteFile("again.bmp", SolidBmp(4, 4, 24));
  unsigned int first = LoadTexture("again.bmp", true);
  ASSERT_TRUE(glIsTexture(first));
  ReleaseAllTextures();
  EXPECT_TRUE(g_textureCache.empty());
  EXPECT_FALSE(glIsTexture(first));
  unsigned int second = LoadTexture("again.bmp", true);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(g_textureCache.at("again.bmp").useCount, 1);
}

TEST_F(TextureManagerTest, ReleaseWithoutCurrentContextCallsNoGlAndEmptiesTheCache) {
  WriteFile("kept.bmp", SolidBmp(4, 4, 24));
  unsigned int id = LoadTexture("kept.bmp", true);
  Display* display = glXGetCurrentDisplay();
  GLXDrawable drawable = glXGetCurrentDrawable();
  GLXContext context = glXGetCurrentContext();
  ASSERT_TRUE(glXMakeCurrent(display, None, nullptr));
  ReleaseAllTextures();
  EXPECT_TRUE(g_textureCache.empty());
  ASSERT_TRUE(glXMakeCurrent(display, drawable, context));
  EXPECT_TRUE(glIsTexture(id));
  glDeleteTextures(1, &id);
}

TEST_F(TextureManagerTest, PixelsWithoutAGlFormatAreRefusedAndNotCached) {
  // Two planes: two-byte pixels.
  WriteFile("two.pcx", FileBytes(PcxFile{.planes = 2, .data = {0x10, 0x20}}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadTexture("two.pcx", true), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported image format\n");
  EXPECT_TRUE(g_textureCache.empty());
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::RunTestsInGlWindow(argc, argv, [] {});
}
