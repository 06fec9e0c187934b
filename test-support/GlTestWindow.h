#ifndef QUORVANE_TEST_GLTESTWINDOW_H
#define QUORVANE_TEST_GLTESTWINDOW_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Glut.h"

namespace quorvane {

// Runs every test with the GL context of a mapped 640 x 480 GLUT window
// current, in a fresh working directory that is removed afterwards. Listing
// the tests needs no window, so that CTest finds them without a display.
inline int RunTestsInGlWindow(int argc, char** argv, void (*display)()) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "%s: needs an X server for its GL window, and DISPLAY is not set\n",
                 argv[0]);
    return 1;
  }
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(640, 480);
  glutCreateWindow("tests");
  glutDisplayFunc(display);
#ifdef FREEGLUT
  // Let the window be mapped, so that what is drawn lands in real pixels.
  for (int i = 0; i < 20; ++i) glutMainLoopEvent();
#endif
  char dir[] = "/tmp/gl-tests-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return status;
}

}  // namespace quorvane

#endif
