/*
 * Finds whether a GL context is current, and moves pending GL errors into an array and back out
 * through calls that fail on purpose.
 */
#include "GlState.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <EGL/egl.h>
#include <GL/glx.h>
#endif

namespace quorvane {

bool HasCurrentContext() {
#if defined(_WIN32)
  return wglGetCurrentContext() != nullptr;
#elif defined(__APPLE__)
  return CGLGetCurrentContext() != nullptr;
#else
  return glXGetCurrentContext() != nullptr || eglGetCurrentContext() != EGL_NO_CONTEXT;
#endif
}

GlErrors TakeGlErrors() {
  GlErrors taken;
  // The count is tested first, so a full array ends the loop before glGetError clears one error
  // more.
  for (GLenum code; taken.count < GlErrors::kMostFlags && (code = glGetError()) != GL_NO_ERROR;)
    taken.codes[taken.count++] = code;
  return taken;
}

void RaiseAgain(const GlErrors& errors, GLuint texture) {
  for (int i = 0; i < errors.count; ++i) {
    switch (errors.codes[i]) {
      case GL_INVALID_ENUM:
        glIsEnabled(GL_NONE);
        break;
      case GL_INVALID_VALUE: {
        GLuint unused = 0;
        // A negative count fails and makes no names.
        glGenTextures(-1, &unused);
        break;
      }
      case GL_INVALID_OPERATION:
        glBindTexture(GL_TEXTURE_1D, texture);
        break;
    }
  }
}

}  // namespace quorvane
