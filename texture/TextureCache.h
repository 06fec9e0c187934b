#ifndef QUORVANE_TEXTURE_TEXTURECACHE_H
#define QUORVANE_TEXTURE_TEXTURECACHE_H

// The textures made and their users, for both APIs: the classic
// LoadTexture's, by file name (g_textureCache, TextureManager.h), and the
// options API's, by name, source and options, which the synchronous calls
// and the background loader share; their release and the options API's
// reload. The two never
// share a texture. Every function here but StampOf, IsCached and
// ReleaseCount is for the thread whose context is current.

#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorvane::detail {

// LoadTexture's record of that name, with one more user counted; null
// where there is none.
const TextureRecord* UseRecord(const char* fileName);

// Records the texture LoadTexture made.
void AddRecord(const char* fileName, const TextureRecord& record);

// GetTextureSize: the size recorded for a texture LoadTexture made; 0 for
// any other.
unsigned int RecordedSize(unsigned int texture);

// When a file was last written, and its size: what tells a changed file.
struct FileStamp {
  std::filesystem::file_time_type written;
  uintmax_t size = 0;

  bool operator==(const FileStamp&) const = default;
};

// Any thread: no GL.
FileStamp StampOf(const char* path);

// The cached texture of that name, source and options, with one more user
// counted; null where there is none.
const TextureResult* FindCached(const char* name, bool fromMemory, const TextureOptions& options);

// Any thread: whether FindCached would find it now. Counts no user.
bool IsCached(const char* name, bool fromMemory, const TextureOptions& options);

// Records a texture made, with one user, where `result` is kOk; returns `result`.
TextureResult Remember(const char* name, bool fromMemory, const TextureOptions& options,
                       const TextureResult& result, const FileStamp& stamp = {});

// ReleaseTexture, ReleaseAllTextures and ReloadChangedTextures, as their
// headers say.
bool ReleaseCached(unsigned int texture);
void ReleaseAllCached();
std::vector<TextureResult> ReloadChangedFiles();

// Any thread: how many times ReleaseAllCached has run, so that a load begun
// before a release makes no texture after it.
uint64_t ReleaseCount();

}  // namespace quorvane::detail

#endif
