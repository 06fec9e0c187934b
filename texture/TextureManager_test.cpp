// For glUniform1i (OpenGL 2.0), with which a test raises an error as a caller would.
#define GL_GLEXT_PROTOTYPES
#include <gtest/gtest.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>
#include <unistd.h>

#include "EglTestContext.h"
#include "GlTestWindow.h"
#include "ImageFiles.h"
#include "PendingGlErrors.h"

// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <GL/freeglut.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Makes no context current while it lives, then the test's context again:
// the GLUT window's GLX context or the surfaceless EGL one.
class NoContextCurrent {
 public:
  NoContextCurrent() {
    if (eglContext_ != EGL_NO_CONTEXT)
      EXPECT_TRUE(eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    else
      EXPECT_TRUE(glXMakeCurrent(glxDisplay_, None, nullptr));
  }
  ~NoContextCurrent() {
    if (eglContext_ != EGL_NO_CONTEXT)
      EXPECT_TRUE(eglMakeCurrent(eglDisplay_, eglDraw_, eglRead_, eglContext_));
    else
      EXPECT_TRUE(glXMakeCurrent(glxDisplay_, glxDrawable_, glxContext_));
  }

 private:
  EGLDisplay eglDisplay_ = eglGetCurrentDisplay();
  EGLSurface eglDraw_ = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface eglRead_ = eglGetCurrentSurface(EGL_READ);
  EGLContext eglContext_ = eglGetCurrentContext();
  Display* glxDisplay_ = glXGetCurrentDisplay();
  GLXDrawable glxDrawable_ = glXGetCurrentDrawable();
  GLXContext glxContext_ = glXGetCurrentContext();
};

// The texture bound to GL_TEXTURE_2D, 0 for none.
unsigned int BoundTexture() {
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  return static_cast<unsigned int>(bound);
}

// TextureManagerTest runs in compatibility contexts, CoreProfileTest in a
// core-profile one, EveryProfileTest in both (see main).
class TextureManagerTest : public testing::Test {
 protected:
  void TearDown() override { ReleaseAllTextures(); }
};
class CoreProfileTest : public TextureManagerTest {};
class EveryProfileTest : public TextureManagerTest {};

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
  for (const char* name : {"ab", "image.jpg", "image", "", static_cast<const char*>(nullptr)}) {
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
    EXPECT_EQ(BoundTexture(), id) << c.name;
    // The alpha texture is not asked for a compressed size it has not got.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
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
  {
    NoContextCurrent none;
    ReleaseAllTextures();
    EXPECT_TRUE(g_textureCache.empty());
  }
  EXPECT_TRUE(glIsTexture(id));
  glDeleteTextures(1, &id);
}

TEST_F(TextureManagerTest, LoadWithoutCurrentContextRecordsNothing) {
  WriteFile("early.bmp", SolidBmp(4, 4, 24));
  {
    NoContextCurrent none;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadTexture("early.bmp", true), 0u);
    // Nothing is judged without a context, the name neither.
    EXPECT_EQ(LoadTexture("early.jpg", true), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(g_textureCache.empty());
  }
  unsigned int id = LoadTexture("early.bmp", true);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(glIsTexture(id));
  EXPECT_EQ(GetTextureSize(id), 8u);  // one DXT1 block
  {
    NoContextCurrent none;
    EXPECT_EQ(LoadTexture("early.bmp", true), id);  // a cached name needs no context
  }
  EXPECT_EQ(g_textureCache.at("early.bmp").useCount, 2);
}

// The options API (TextureLoader.h), here beside NoContextCurrent.
TEST_F(EveryProfileTest, LoadTextureFileWithoutCurrentContextReadsNothing) {
  WriteFile("early.bmp", SolidBmp(4, 4, 24));
  TextureResult cached = LoadTextureFile("early.bmp");
  ASSERT_EQ(cached.status, TextureStatus::kOk);
  NoContextCurrent none;
  TextureResult refused = LoadTextureFile("early.bmp", {.mipmaps = true});
  EXPECT_EQ(refused.status, TextureStatus::kNoContext);
  EXPECT_EQ(refused.message, "early.bmp: no GL context is current");
  EXPECT_EQ(LoadTextureFile("early.bmp").texture, cached.texture);  // a cached one needs none
  EXPECT_TRUE(ReleaseTexture(cached.texture));
}

TEST_F(TextureManagerTest, PixelsWithoutAGlFormatAreRefusedAndNotCached) {
  // Two planes: two-byte pixels.
  WriteFile("two.pcx", FileBytes(PcxFile{.planes = 2, .data = {0x10, 0x20}}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadTexture("two.pcx", true), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported image format\n");
  EXPECT_TRUE(g_textureCache.empty());
}

TEST_F(EveryProfileTest, PicturesTheGlRefusesLeaveNoTextureNoRecordAndNoError) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  ASSERT_LT(largest, 20000) << "this GL would take the pictures";
  // Pictures larger than the GL takes (GL_INVALID_VALUE), each beside a
  // picture of the same kind that it takes.
  struct Case {
    const char* name;
    Bytes refused, taken;
  } cases[] = {
      // 18 bytes: the header alone; the reader gives the missing pixels as zeros.
      {"wide.tga", FileBytes(TgaFile{.width = 65535, .height = 2, .depth = 32}),
       FileBytes(TgaFile{})},
      {"wide.bmp", SolidBmp(20000, 1, 24), SolidBmp(1, 1, 24)},
      {"tall.bmp", SolidBmp(1, 20000, 24), SolidBmp(1, 1, 24)},
  };
  for (const Case& c : cases) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (compress ? " compressed" : ""));
      WriteFile(c.name, c.refused);
      EXPECT_EQ(LoadTexture(c.name, compress), 0u);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_TRUE(g_textureCache.empty());
      EXPECT_EQ(BoundTexture(), 0u);  // deleting the texture unbound it
      // Nothing recorded: the name loads once its file fits.
      WriteFile(c.name, c.taken);
      unsigned int id = LoadTexture(c.name, compress);
      EXPECT_NE(id, 0u);
      EXPECT_EQ(BoundTexture(), id);
      ReleaseAllTextures();
    }
  }
}

TEST_F(EveryProfileTest, ErrorsPendingBeforeALoadArePendingAfterIt) {
  struct Load {
    const char* name;
    Bytes file;
    bool compress, taken;
  } loads[] = {
      {"plain.bmp", SolidBmp(4, 4, 24), false, true},
      {"dxt5.bmp", SolidBmp(4, 4, 32), true, true},
      {"wide.bmp", SolidBmp(20000, 1, 24), true, false},
  };
  for (const Load& load : loads) {
    WriteFile(load.name, load.file);
    for (const PendingGlError& pending : kPendingGlErrors) {
      SCOPED_TRACE(std::string(load.name) + " after error " + std::to_string(pending.code));
      pending.raise();
      EXPECT_EQ(LoadTexture(load.name, load.compress) != 0, load.taken);
      EXPECT_EQ(glGetError(), pending.code);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      ReleaseAllTextures();
    }
  }
}

TEST_F(CoreProfileTest, GreyPicturesAreRefusedAsTheProfileHasNoAlphaTextures) {
  struct Case {
    const char* name;
    int bits;
    bool compress;
    unsigned int sizeBytes;  // 0: refused
  } cases[] = {
      {"grey.bmp", 8, false, 0},
      {"grey-compressed.bmp", 8, true, 0},
      {"colour.bmp", 24, false, 192},
      {"dxt1.bmp", 24, true, 32},  // 2 x 2 blocks of 8 bytes
  };
  for (const Case& c : cases) {
    WriteFile(c.name, SolidBmp(8, 8, c.bits));
    unsigned int id = LoadTexture(c.name, c.compress);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    if (c.sizeBytes == 0) {
      EXPECT_EQ(id, 0u) << c.name;
      EXPECT_EQ(g_textureCache.count(c.name), 0u) << c.name;
    } else {
      ASSERT_NE(id, 0u) << c.name;
      EXPECT_EQ(GetTextureSize(id), c.sizeBytes) << c.name;
    }
  }
  EXPECT_EQ(g_textureCache.size(), 2u);
}

// Leaves out the suites of the other kind of context, whatever the command
// line chose to run.
void LeaveOut(const char* suites) {
  std::string filter = GTEST_FLAG_GET(filter);
  filter += filter.find('-') == std::string::npos ? "-" : ":";
  GTEST_FLAG_SET(filter, filter + suites);
}

}  // namespace
}  // namespace quorvane

// --context=glx (the default): the GLUT window's context, under X;
// --context=egl or egl-core: a surfaceless EGL context, compatibility or
// 3.3 core profile, without X.
int main(int argc, char** argv) {
  // Here for the filter; the runners' own call then changes nothing.
  testing::InitGoogleTest(&argc, argv);
  const char* context = "glx";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--context=", 10) == 0) context = argv[i] + 10;
  }
  if (std::strcmp(context, "egl-core") == 0) {
    quorvane::LeaveOut("TextureManagerTest.*");
    return quorvane::RunTestsInEglContext(argc, argv, quorvane::EglProfile::kCore33);
  }
  quorvane::LeaveOut("CoreProfileTest.*");
  if (std::strcmp(context, "egl") == 0)
    return quorvane::RunTestsInEglContext(argc, argv, quorvane::EglProfile::kCompatibility);
  if (std::strcmp(context, "glx") == 0) return quorvane::RunTestsInGlWindow(argc, argv, [] {});
  std::fprintf(stderr, "%s: --context is glx, egl or egl-core, not %s\n", argv[0], context);
  return 2;
}
