#ifndef QUORVANE_TEST_PENDINGGLERRORS_H
#define QUORVANE_TEST_PENDINGGLERRORS_H

// For glUniform1i (OpenGL 2.0), with which a test raises an error as a caller would.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES
#endif
#include <GL/gl.h>
#include <GL/glext.h>

namespace quorvane {

// An error a caller may leave pending, and a call that raises it and
// changes nothing else.
struct PendingGlError {
  GLenum code;
  void (*raise)();
};

inline const PendingGlError kPendingGlErrors[] = {
    {GL_INVALID_ENUM, [] { glTexParameteri(GL_TEXTURE_2D, GL_NONE, 0); }},
    {GL_INVALID_VALUE, [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 3); }},
    {GL_INVALID_OPERATION, [] { glUniform1i(0, 0); }},  // no program in use
};

}  // namespace quorvane

#endif
