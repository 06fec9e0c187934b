#ifndef QUORVANE_TEXTURE_LOADEDTEXTURES_H
#define QUORVANE_TEXTURE_LOADEDTEXTURES_H

// The GL half of the second way (TextureLoader.cpp): the upload of what the
// CPU half prepared, and the cache of the textures made, which the
// synchronous calls and the background loader share. Every function here
// but IsCached and ReleaseCount is for the thread whose context is current.

#include <quorvane/TextureLoader.h>

#include <cstdint>
#include <filesystem>

#include "TexturePreparation.h"

namespace quorvane {

// When a file was last written, and its size: what tells a changed file.
struct FileStamp {
  std::filesystem::file_time_type written;
  uintmax_t size = 0;

  bool operator==(const FileStamp&) const = default;
};

// Any thread: no GL.
FileStamp StampOf(const char* path);

// The limits of the current context, for PrepareFile and PrepareFromMemory.
PreparationLimits LimitsOfCurrentGl(int compressionThreads);

// Gives texture `into`, or a new one where it is 0, which is deleted again
// on failure, the levels of `prepared`; the caller's unpack state,
// bindings and pending errors kept, as LoadTextureFile keeps them.
TextureResult UploadPrepared(const PreparedTexture& prepared, const char* name,
                             const TextureOptions& options, GLuint into);

// The cached texture of that name, source and options, with one more user
// counted; null where there is none.
const TextureResult* FindCached(const char* name, bool fromMemory, const TextureOptions& options);

// Any thread: whether FindCached would find it now. Counts no user.
bool IsCached(const char* name, bool fromMemory, const TextureOptions& options);

// Records a texture made, with one user, where `result` is kOk; returns `result`.
TextureResult Remember(const char* name, bool fromMemory, const TextureOptions& options,
                       const TextureResult& result, const FileStamp& stamp = {});

// Any thread: how many times ReleaseAllTextures has run, so that a load
// begun before a release makes no texture after it.
uint64_t ReleaseCount();

}  // namespace quorvane

#endif
