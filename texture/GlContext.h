#ifndef QUORVANE_TEXTURE_GLCONTEXT_H
#define QUORVANE_TEXTURE_GLCONTEXT_H

// The GL headers of each window system, and whether a context is current.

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

namespace quorvane::detail {

// On Linux a GLX or an EGL context: GLUT and SDL make GLX contexts under X;
// on Wayland, or without any window system, they and others make EGL ones.
bool HasCurrentContext();

}  // namespace quorvane::detail

#endif
