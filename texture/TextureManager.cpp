#include <quorvane/TextureManager.h>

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
static bool HasCurrentContext() { return wglGetCurrentContext() != nullptr; }
#elif defined(__APPLE__)
#include <OpenGL/OpenGL.h>
#include <OpenGL/gl.h>
#include <OpenGL/glext.h>
static bool HasCurrentContext() { return CGLGetCurrentContext() != nullptr; }
#else
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
// GLUT and SDL make GLX contexts under X; on Wayland, or without any window
// system, they and others make EGL contexts.
static bool HasCurrentContext() {
  return glXGetCurrentContext() != nullptr || eglGetCurrentContext() != EGL_NO_CONTEXT;
}
#endif

#include <quorvane/ImageReader.h>

#include <cstdio>
#include <cstdlib>

namespace quorvane {

std::map<std::string, TextureRecord> g_textureCache;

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

static GlErrors TakeGlErrors() {
  GlErrors taken;
  for (GLenum code; taken.count < GlErrors::kMostFlags && (code = glGetError()) != GL_NO_ERROR;)
    taken.codes[taken.count++] = code;
  return taken;
}

// `texture` is a texture the manager has bound as GL_TEXTURE_2D: binding it
// to another target fails and leaves every binding as it was.
static void RaiseAgain(const GlErrors& errors, GLuint texture) {
  for (int i = 0; i < errors.count; ++i) {
    switch (errors.codes[i]) {
      case GL_INVALID_ENUM:
        glIsEnabled(GL_NONE);
        break;
      case GL_INVALID_VALUE: {
        GLuint unused = 0;
        glGenTextures(-1, &unused);
        break;
      }
      case GL_INVALID_OPERATION:
        glBindTexture(GL_TEXTURE_1D, texture);
        break;
    }
  }
}

static GLuint CreateTexture(GLenum format, const unsigned char* pixels, int width, int height,
                            bool compress) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  GLint internalFormat = static_cast<GLint>(format);
  if (compress && format == GL_RGB) internalFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
  if (compress && format == GL_RGBA) internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE,
               pixels);
  return id;
}

// With `compress`, the size the GL stores the bound texture's level 0 in, or
// 0 where it stayed uncompressed (asking an uncompressed level for its
// compressed size is an error); else the pixels' size.
static unsigned int UploadedSize(int components, int width, int height, bool compress) {
  if (!compress) return static_cast<unsigned int>(components * width * height);
  GLint compressed = GL_FALSE, sizeBytes = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
  if (compressed)
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &sizeBytes);
  return static_cast<unsigned int>(sizeBytes);
}

static GLenum PixelFormat(int components) {
  switch (components) {
    case 1:
      return GL_ALPHA;
    case 3:
      return GL_RGB;
    case 4:
      return GL_RGBA;
    default:
      return 0;
  }
}

unsigned int LoadTexture(const char* fileName, bool compress) {
  auto cached = g_textureCache.find(fileName);
  if (cached != g_textureCache.end()) {
    ++cached->second.useCount;
    return cached->second.id;
  }
  // Before the reader is chosen: without a context nothing can be loaded,
  // so no file is opened and nothing is said.
  if (!HasCurrentContext()) return 0;
  ImageReader read = ChooseImageReader(fileName);
  if (!read) {
    fputs("Unsupported image format\n", stderr);
    return 0;
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  if (!read(fileName, &pixels, &width, &height, &components)) return 0;
  GLenum format = PixelFormat(components);
  if (!format) {
    // Two-byte pixels and other plane counts have no GL format here; a
    // record without a texture would only mislead GetTextureSize.
    free(pixels);
    fputs("Unsupported image format\n", stderr);
    return 0;
  }
  GlErrors callers = TakeGlErrors();
  GLuint id = CreateTexture(format, pixels, width, height, compress);
  free(pixels);
  unsigned int sizeBytes = UploadedSize(components, width, height, compress);
  // Any error now is the upload's: a picture larger than the GL takes, or a
  // format the context lacks (GL_ALPHA in a core profile).
  bool refused = TakeGlErrors().count > 0;
  RaiseAgain(callers, id);
  if (refused) {
    glDeleteTextures(1, &id);
    return 0;
  }
  g_textureCache[fileName] = TextureRecord{id, 1, sizeBytes};
  return id;
}

unsigned int GetTextureSize(unsigned int handle) {
  for (const auto& entry : g_textureCache)
    if (entry.second.id == handle) return entry.second.sizeBytes;
  return 0;
}

void ReleaseAllTextures() {
  // GLUT may have destroyed the window, and with it the context, before the
  // exit hooks run; the textures then went with the context.
  if (HasCurrentContext()) {
    for (const auto& entry : g_textureCache) glDeleteTextures(1, &entry.second.id);
  }
  g_textureCache.clear();
}

}  // namespace quorvane
