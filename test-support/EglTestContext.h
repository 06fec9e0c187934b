#ifndef QUORVANE_TEST_EGLTESTCONTEXT_H
#define QUORVANE_TEST_EGLTESTCONTEXT_H

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quorvane {

enum class EglProfile {
  kCompatibility,  // the newest compatibility context the driver makes
  kCore33,         // OpenGL 3.3, core profile
};

// Runs every test with an OpenGL context of `profile` current on Mesa's
// surfaceless EGL platform, which needs no X server and no window: the
// context has no default framebuffer. The tests run in a fresh working
// directory that is removed afterwards. Listing the tests makes no context.
// Returns what RUN_ALL_TESTS returns, or 1 when no such context can be made.
inline int RunTestsInEglContext(int argc, char** argv, EglProfile profile) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s: %s (EGL error 0x%04x)\n", argv[0], what, eglGetError());
    return 1;
  };
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless"))
    return fail("EGL has no surfaceless platform: install Mesa's EGL (libegl-mesa0)");
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    return fail("cannot open the surfaceless EGL display");
  // The default surface type, a window, is what this platform has none of.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglBindAPI(EGL_OPENGL_API) ||
      !eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs == 0)
    return fail("EGL offers no OpenGL configuration");
  const EGLint compatibility[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  const EGLint core33[] = {EGL_CONTEXT_MAJOR_VERSION,
                           3,
                           EGL_CONTEXT_MINOR_VERSION,
                           3,
                           EGL_CONTEXT_OPENGL_PROFILE_MASK,
                           EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                           EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT,
                                        profile == EglProfile::kCore33 ? core33 : compatibility);
  if (context == EGL_NO_CONTEXT) return fail("cannot make the OpenGL context");
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    return fail("cannot make the context current without a surface");
  char dir[] = "/tmp/egl-tests-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglTerminate(display);
  eglReleaseThread();
  return status;
}

}  // namespace quorvane

#endif
