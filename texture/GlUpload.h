#ifndef QUORVANE_TEXTURE_GLUPLOAD_H
#define QUORVANE_TEXTURE_GLUPLOAD_H

// Every GL call that makes a texture, for both ways in, on the thread whose
// context is current. Each keeps the caller's pending GL errors: the GL
// keeps an error until it is read, and reading it clears it, so the caller's
// are taken before the upload, to tell its errors from the caller's, and
// raised again afterwards by calls that fail with the same code and change
// nothing (GL_INVALID_ENUM, _VALUE and _OPERATION; any other is lost).

#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <cstddef>

#include "GlContext.h"
#include "TexturePreparation.h"

namespace quorvane::detail {

// LoadTexture's GL format for pixels of `components`: GL_ALPHA, GL_RGB or
// GL_RGBA for 1, 3 or 4; else 0.
GLenum PixelFormat(int components);

// LoadTexture's texture of `pixels` in `format`: repeated, linear, with
// `compress` stored S3TC where the format is RGB or RGBA, the unpack
// alignment left 1 and the texture bound. The record of its first user and
// the bytes the GL stores; a record of texture 0 where the GL refused it
// (too large, or a format the context lacks), which leaves no texture.
TextureRecord UploadPicture(GLenum format, const unsigned char* pixels, int width, int height,
                            int components, bool compress);

// The limits of the current context, for PrepareFile and PrepareFromMemory.
PreparationLimits LimitsOfCurrentGl(int compressionThreads);

// Gives texture `into`, or a new one where it is 0, which is deleted again
// on failure, the levels of `prepared`; the caller's unpack state and
// bindings kept, as LoadTextureFile keeps them (TextureLoader.h).
TextureResult UploadPrepared(const PreparedTexture& prepared, const char* name,
                             const TextureOptions& options, GLuint into);

// Both halves back to back, as the synchronous calls and the reload make a
// texture: the file into `into`, or a new texture where it is 0.
TextureResult PrepareAndUploadFile(const char* path, const TextureOptions& options, GLuint into);
TextureResult PrepareAndUploadMemory(const unsigned char* data, size_t size, const char* name,
                                     const TextureOptions& options);

}  // namespace quorvane::detail

#endif
