#include <quorvane/ImageReader.h>
#include <quorvane/TextureManager.h>

#include <cstdio>
#include <cstdlib>

#include "GlState.h"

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
  bool current = HasCurrentContext();
  if (current) {
    for (const auto& entry : g_textureCache) glDeleteTextures(1, &entry.second.id);
  }
  g_textureCache.clear();
  ReleaseLoadedTextures(current);
}

}  // namespace quorvane
