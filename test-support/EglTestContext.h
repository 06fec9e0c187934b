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

struct EglSession {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};

// Makes an OpenGL context of `profile` current on Mesa's surfaceless EGL
// platform, which needs no X server and no window: the context has no
// default framebuffer. Returns nullptr, or what failed; EndEglSession
// releases what was made either way.
inline const char* BeginEglSession(EglProfile profile, EglSession& session) {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless"))
    return "EGL has no surfaceless platform: install Mesa's EGL (libegl-mesa0)";
  session.display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (session.display == EGL_NO_DISPLAY || !eglInitialize(session.display, &major, &minor))
    return "cannot open the surfaceless EGL display";
  // The default surface type, a window, is what this platform has none of.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglBindAPI(EGL_OPENGL_API) ||
      !eglChooseConfig(session.display, configAttributes, &config, 1, &configs) || configs == 0)
    return "EGL offers no OpenGL configuration";
  const EGLint compatibility[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  const EGLint core33[] = {EGL_CONTEXT_MAJOR_VERSION,
                           3,
                           EGL_CONTEXT_MINOR_VERSION,
                           3,
                           EGL_CONTEXT_OPENGL_PROFILE_MASK,
                           EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                           EGL_NONE};
  session.context = eglCreateContext(session.display, config, EGL_NO_CONTEXT,
                                     profile == EglProfile::kCore33 ? core33 : compatibility);
  if (session.context == EGL_NO_CONTEXT) return "cannot make the OpenGL context";
  if (!eglMakeCurrent(session.display, EGL_NO_SURFACE, EGL_NO_SURFACE, session.context))
    return "cannot make the context current without a surface";
  return nullptr;
}

inline void EndEglSession(EglSession& session) {
  if (session.display == EGL_NO_DISPLAY) return;
  eglMakeCurrent(session.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (session.context != EGL_NO_CONTEXT) eglDestroyContext(session.display, session.context);
  eglTerminate(session.display);
  eglReleaseThread();
  session = {};
}

// Runs every test with an OpenGL context of `profile` current (as
// BeginEglSession makes it). The tests run in a fresh working directory
// that is removed afterwards. Listing the tests makes no context. Returns
// what RUN_ALL_TESTS returns, or 1 when no such context can be made.
inline int RunTestsInEglContext(int argc, char** argv, EglProfile profile) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  EglSession session;
  if (const char* failure = BeginEglSession(profile, session)) {
    std::fprintf(stderr, "%s: %s (EGL error 0x%04x)\n", argv[0], failure, eglGetError());
    EndEglSession(session);
    return 1;
  }
  char dir[] = "/tmp/egl-tests-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  EndEglSession(session);
  return status;
}

}  // namespace quorvane

#endif
