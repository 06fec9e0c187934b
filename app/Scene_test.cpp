#include "Scene.h"

#include <gtest/gtest.h>
#include <quorvane/TextureManager.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "GlTestWindow.h"
#include "Glut.h"
#include "ImageFiles.h"

namespace quorvane {
namespace {

void PressKey(int key, int times) {
  for (int i = 0; i < times; ++i) SpecialKeys(key, 0, 0);
}

TEST(SpecialKeysTest, ArrowsStepInSinglePrecision) {
  struct Case {
    int key, presses;
    float x, y;
  } cases[] = {
      {GLUT_KEY_RIGHT, 10, std::nextafter(1.0f, 2.0f), 0},  // 1.00000012, not 1
      {GLUT_KEY_RIGHT, 5, 0.5f, 0},
      {GLUT_KEY_LEFT, 10, -std::nextafter(1.0f, 2.0f), 0},
      {GLUT_KEY_UP, 5, 0, 0.5f},
      {GLUT_KEY_DOWN, 5, 0, -0.5f},
      {GLUT_KEY_F1, 3, 0, 0},
      {GLUT_KEY_HOME, 3, 0, 0},
  };
  for (const Case& c : cases) {
    g_offsetX = g_offsetY = 0;
    PressKey(c.key, c.presses);
    EXPECT_EQ(g_offsetX, c.x) << "key " << c.key;
    EXPECT_EQ(g_offsetY, c.y) << "key " << c.key;
  }
  g_offsetX = g_offsetY = 0;
}

TEST(ReshapeTest, HeightZeroIsTakenAsOne) {
  Reshape(640, 0);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 640);
  EXPECT_EQ(viewport[3], 1);
  GLdouble projection[16];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  EXPECT_NEAR(projection[5] / projection[0], 640.0, 0.01);  // aspect = width / 1
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST(ReshapeTest, WidthZeroPassesUnguarded) {
  Reshape(0, 480);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 0);
  EXPECT_EQ(viewport[3], 480);
  Reshape(640, 480);
}

TEST(PrintTextureSizeTest, KilobytesInDefaultNotation) {
  struct Case {
    unsigned int bytes;
    const char* line;
  } cases[] = {
      {512, "Texture Size=0.5Kb\n"},
      {300, "Texture Size=0.292969Kb\n"},
      {0, "Texture Size=0Kb\n"},
      {2048, "Texture Size=2Kb\n"},
      {4294967295u, "Texture Size=4.1943e+06Kb\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    PrintTextureSize(c.bytes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

// Writes texture.bmp: 2 x 1 pixels, left red, right green, so that
// eye-space s picks red on one half of each unit of x and green on the other.
void WriteHalvesTexture() {
  // Red, green (blue first), 2 bytes of padding.
  ASSERT_TRUE(WriteBytes(
      "texture.bmp",
      FileBytes(BmpFile{.width = 2, .imageSize = 8, .rows = {0, 0, 255, 0, 255, 0, 0, 0}})));
}

// One frame at the given offset, each pixel as -1 for background, 1 where
// red outweighs green and 0 where green does.
struct Frame {
  std::vector<int> kind;
  double centreX;
};

Frame DrawAt(float offsetX) {
  g_offsetX = offsetX;
  Display();
  std::vector<unsigned char> rgb(640 * 480 * 3);
  // Mesa copies the back buffer to the window on a swap and leaves it as it was.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  Frame frame{std::vector<int>(640 * 480, -1), 0};
  double sumX = 0, count = 0;
  for (int i = 0; i < 640 * 480; ++i) {
    int red = rgb[3 * i], green = rgb[3 * i + 1];
    if (red + green < 24) continue;
    frame.kind[i] = red > green ? 1 : 0;
    sumX += i % 640;
    ++count;
  }
  frame.centreX = sumX / count;
  return frame;
}

// How much of `moved` shows the same colour as `rest` at the same place on
// the teapot, following the teapot's shift on screen.
double SamePattern(const Frame& rest, const Frame& moved) {
  int shift = static_cast<int>(std::lround(moved.centreX - rest.centreX));
  double same = 0, compared = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = std::max(shift, 0); x < 640 + std::min(shift, 0); ++x) {
      int before = rest.kind[y * 640 + x - shift], after = moved.kind[y * 640 + x];
      if (before < 0 || after < 0) continue;
      same += before == after;
      ++compared;
    }
  return same / compared;
}

TEST(SceneTest, PictureStaysWithTheViewerAndRepeatsEveryUnit) {
  WriteHalvesTexture();
  testing::internal::CaptureStdout();
  InitScene();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Texture Size=0.0078125Kb\n");  // one DXT1 block
  ASSERT_NE(g_textureId, 0u);
  Reshape(640, 480);
  Frame rest = DrawAt(0);
  // A whole unit moves the teapot onto the same pattern; half a unit onto
  // the other half of it, so red and green trade places on the teapot.
  EXPECT_GT(SamePattern(rest, DrawAt(std::nextafter(1.0f, 2.0f))), 0.8);
  EXPECT_LT(SamePattern(rest, DrawAt(0.5f)), 0.2);
  g_offsetX = 0;
  OnExit();
  EXPECT_TRUE(g_textureCache.empty());
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::RunTestsInGlWindow(argc, argv, Display); }
