#ifndef QUORVANE_TEST_SUPPORT_DRAWNTEXTURE_H
#define QUORVANE_TEST_SUPPORT_DRAWNTEXTURE_H

// A texture drawn, as a program draws it: a triangle over a framebuffer
// of its own, each pixel shaded by a GLSL 3.30 expression of the sampler
// `picture` (so in a compatibility and a 3.3 core context alike), and the
// pixels read back. A texture the GL finds incomplete reads (0, 0, 0, 1).
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES
#endif
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// RGBA bytes, bottom row first; the GL state it changes put back to the
// defaults.
inline std::vector<unsigned char> ShadedPixels(GLuint texture, int width, int height,
                                               const std::string& colour) {
  const char* vertex =
      "#version 330 core\n"
      "void main() {\n"
      "  vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
      "  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);\n"
      "}\n";
  const std::string fragment =
      "#version 330 core\n"
      "uniform sampler2D picture;\n"
      "out vec4 colour;\n"
      "void main() { colour = " +
      colour + "; }\n";
  GLuint program = glCreateProgram();
  for (auto [type, source] :
       {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment.c_str()}}) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_TRUE(linked);
  GLuint framebuffer = 0, target = 0, vertexArray = 0;
  glGenRenderbuffers(1, &target);
  glBindRenderbuffer(GL_RENDERBUFFER, target);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glViewport(0, 0, width, height);
  glUseProgram(program);
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  std::vector<unsigned char> pixels(static_cast<size_t>(width * height * 4));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vertexArray);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &target);
  glDeleteProgram(program);
  return pixels;
}

// The texture drawn small, 4 x 4 for all of it, which samples its
// smallest levels as filtering chooses them.
inline std::vector<unsigned char> DrawnSmall(GLuint texture) {
  return ShadedPixels(texture, 4, 4, "texture(picture, gl_FragCoord.xy / 4.0)");
}

}  // namespace quorvane

#endif
