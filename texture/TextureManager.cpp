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
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
static bool HasCurrentContext() { return glXGetCurrentContext() != nullptr; }
#endif

#include <quorvane/ImageReader.h>

#include <cstdio>
#include <cstdlib>

namespace quorvane {

std::map<std::string, TextureRecord> g_textureCache;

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
  GLuint id = CreateTexture(format, pixels, width, height, compress);
  GLint sizeBytes = 0;
  if (compress)
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &sizeBytes);
  else
    sizeBytes = components * width * height;
  free(pixels);
  g_textureCache[fileName] = TextureRecord{id, 1, static_cast<unsigned int>(sizeBytes)};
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
