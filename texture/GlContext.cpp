/*
 * Asks the platform's own API whether the calling thread has a current GL context.
 */
#include "GlContext.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <EGL/egl.h>
#include <GL/glx.h>
#endif

namespace quorvane::detail {

bool HasCurrentContext() {
#if defined(_WIN32)
  return wglGetCurrentContext() != nullptr;
#elif defined(__APPLE__)
  return CGLGetCurrentContext() != nullptr;
#else
  // EGL is asked only when GLX reports none.
  return glXGetCurrentContext() != nullptr || eglGetCurrentContext() != EGL_NO_CONTEXT;
#endif
}

}  // namespace quorvane::detail
