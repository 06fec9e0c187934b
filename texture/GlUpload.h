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
#include <string>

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

// How a texture's levels are stored. A texture a reload may give a picture
// of another size under the same name (a file's) is respecifiable; one
// that keeps its picture (from memory) is immutable where the GL offers
// it (glTexStorage2D, OpenGL 4.2 or ARB_texture_storage), and else
// respecifiable too.
enum class Storage { kRespecifiable, kImmutableWhereOffered };

// A texture's upload in pieces, over several calls: the first makes the
// texture; each sends bands of rows, the smallest level first, so that the
// texture may be drawn, its GL_TEXTURE_BASE_LEVEL the smallest level not
// yet whole, before the largest arrives. Respecifiable storage is
// allocated in two steps, the smallest level with its bytes, then every
// other level at once, which a GL may make one allocation of the whole
// chain (Mesa does, zero-filled); immutable storage all at once.
struct StreamedUpload {
  GLuint texture = 0;       // 0 before the first piece, and after a failure
  bool immutable = false;   // made by glTexStorage2D
  int levelsAllocated = 0;  // the smallest ones
  int levelsSent = 0;       // whole levels, the smallest ones
  int rowsSent = 0;         // of the next level
  bool done = false;        // every level sent, or failed: `result` says
  TextureResult result;
};

// The bytes a background upload sends a piece: a few tenths of a
// millisecond in Mesa's software GL.
constexpr size_t kPieceBytes = size_t{128} << 10;

// The bytes of storage the next piece of `upload` allocates, before any it
// sends: what the loader weighs against the time left of its budget.
size_t NextAllocation(const PreparedTexture& prepared, const StreamedUpload& upload,
                      Storage storage);

// Sends about `pieceBytes` more of `prepared` (one step at least: a band,
// or an allocation, which counts its bytes) to the texture `into`, or to a
// new one where it is 0, which is deleted on failure; the caller's unpack
// state and bindings kept, as LoadTextureFile keeps them (TextureLoader.h).
// A piece that allocates more than `pieceBytes` sends nothing else.
void UploadPiece(const PreparedTexture& prepared, const char* name, const TextureOptions& options,
                 GLuint into, Storage storage, size_t pieceBytes, StreamedUpload& upload);

// The first error the GL raised since the last look, as a failure of `step`.
bool StepFailed(const char* name, const std::string& step, TextureResult& failure);

// Deletes the texture of an upload left unfinished.
void AbandonUpload(StreamedUpload& upload);

// Gives texture `into`, or a new one where it is 0, which is deleted again
// on failure, the levels of `prepared`; the caller's unpack state and
// bindings kept: every piece at once.
TextureResult UploadPrepared(const PreparedTexture& prepared, const char* name,
                             const TextureOptions& options, GLuint into, Storage storage);

// Both halves back to back, as the synchronous calls and the reload make a
// texture: the file into `into`, or a new texture where it is 0.
TextureResult PrepareAndUploadFile(const char* path, const TextureOptions& options, GLuint into);
TextureResult PrepareAndUploadMemory(const unsigned char* data, size_t size, const char* name,
                                     const TextureOptions& options);

}  // namespace quorvane::detail

#endif
