#include <quorvane/ImageReader.h>
#include <quorvane/TextureManager.h>

#include <cstdio>
#include <cstdlib>

#include "GlContext.h"
#include "GlUpload.h"
#include "TextureCache.h"

namespace quorvane {

unsigned int LoadTexture(const char* fileName, bool compress) {
  if (const TextureRecord* cached = detail::UseRecord(fileName)) return cached->id;
  // Before the reader is chosen: without a context nothing can be loaded,
  // so no file is opened and nothing is said.
  if (!detail::HasCurrentContext()) return 0;
  ImageReader read = ChooseImageReader(fileName);
  if (!read) {
    fputs("Unsupported image format\n", stderr);
    return 0;
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  if (!read(fileName, &pixels, &width, &height, &components)) return 0;
  GLenum format = detail::PixelFormat(components);
  if (!format) {
    // Two-byte pixels and other plane counts have no GL format here; a
    // record without a texture would only mislead GetTextureSize.
    free(pixels);
    fputs("Unsupported image format\n", stderr);
    return 0;
  }
  TextureRecord made = detail::UploadPicture(format, pixels, width, height, components, compress);
  free(pixels);
  if (made.id) detail::AddRecord(fileName, made);
  return made.id;
}

unsigned int GetTextureSize(unsigned int handle) { return detail::RecordedSize(handle); }

void ReleaseAllTextures() { detail::ReleaseAllCached(); }

}  // namespace quorvane
