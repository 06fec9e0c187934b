#ifndef QUORVANE_TEXTURE_GLSTATE_H
#define QUORVANE_TEXTURE_GLSTATE_H

// What the texture manager's two ways in share: the GL headers of each
// window system, whether a context is current, the keeping of a caller's
// pending GL errors, and the release of every texture.

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h declares what GL/gl.h needs, so it comes first.
// clang-format off
#include <windows.h>
#include <GL/gl.h>
#include <GL/glext.h>
// clang-format on
#elif defined(__APPLE__)
#include <OpenGL/OpenGL.h>
#include <OpenGL/gl.h>
#include <OpenGL/glext.h>
#else
// The calls after OpenGL 1.1 (glCompressedTexImage2D, glBindBuffer), which
// Linux's libGL and libOpenGL export.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES
#endif
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace quorvane {

// On Linux a GLX or an EGL context: GLUT and SDL make GLX contexts under X;
// on Wayland, or without any window system, they and others make EGL ones.
bool HasCurrentContext();

// The GL keeps an error until it is read, and reading it clears it: Mesa
// keeps one error flag, which holds the first error, and other GLs may keep
// several. So the manager takes the errors a caller left pending before its
// own calls, to tell its own errors from the caller's, and raises each
// again afterwards with a call that fails with the same code and changes
// nothing. Only the codes of a wrong argument or a wrong state have such a
// call; any other pending code (GL_OUT_OF_MEMORY, a stack or framebuffer
// error) is taken and lost.
struct GlErrors {
  // A lost context may answer every read with an error.
  static constexpr int kMostFlags = 8;
  GLenum codes[kMostFlags] = {};
  int count = 0;
};

GlErrors TakeGlErrors();

// `texture` is a texture the manager has bound as GL_TEXTURE_2D at least
// once: binding it to another target fails and leaves every binding as it
// was.
void RaiseAgain(const GlErrors& errors, GLuint texture);

// Deletes the second way's textures (TextureLoader.h), with
// `deleteTextures` (a context is current), and forgets them all: for
// ReleaseAllTextures.
void ReleaseLoadedTextures(bool deleteTextures);

}  // namespace quorvane

#endif
