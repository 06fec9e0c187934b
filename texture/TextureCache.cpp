/*
 * Keeps two lists of textures, each entry with a count of users: records by file name in
 * g_textureCache, and results by name, source and options in g_loaded. A lookup that hits adds a
 * user, a release takes one away, and the last release drops the entry and, with a context
 * current, deletes the GL texture. A load looks up first and records afterwards, since neither
 * AddRecord nor Remember counts a user on an entry already there. g_loadedLock covers adding to
 * and removing from g_loaded, not changes to users, stamps or results, which IsCached does not
 * read.
 */
#include "TextureCache.h"

#include <atomic>
#include <mutex>
#include <new>

#include "GlContext.h"
#include "GlUpload.h"
#include "TexturePreparation.h"

namespace quorvane {

std::map<std::string, TextureRecord> g_textureCache;

namespace detail {

namespace {

struct LoadedTexture {
  std::string name;
  bool fromMemory;
  TextureOptions options;
  TextureResult result;
  int users;
  FileStamp stamp;  // as read, for a file
};

// Changed on the GL thread only; entries are added and removed there under
// the lock, which IsCached takes on any other thread.
std::vector<LoadedTexture> g_loaded;
std::mutex g_loadedLock;
std::atomic<uint64_t> g_releases{0};

LoadedTexture* CachedEntry(const char* name, bool fromMemory, const TextureOptions& options) {
  for (LoadedTexture& loaded : g_loaded)
    if (loaded.name == name && loaded.fromMemory == fromMemory && loaded.options == options)
      return &loaded;
  return nullptr;
}

}  // namespace

const TextureRecord* UseRecord(const char* fileName) {
  if (!fileName) return nullptr;  // no reader takes it, so it has no record
  auto cached = g_textureCache.find(fileName);
  if (cached == g_textureCache.end()) return nullptr;
  ++cached->second.useCount;
  // Points into a map node, so it stays valid while other records come and go, until this one is
  // erased.
  return &cached->second;
}

void AddRecord(const char* fileName, const TextureRecord& record) {
  g_textureCache[fileName] = record;
}

unsigned int RecordedSize(unsigned int texture) {
  for (const auto& entry : g_textureCache)
    if (entry.second.id == texture) return entry.second.sizeBytes;
  return 0;
}

FileStamp StampOf(const char* path) {
  std::error_code failed;
  FileStamp stamp;
  // The overloads that take an error code report failure through it: a missing file gets the
  // earliest time and the largest size, so its removal or return shows as a change.
  stamp.written = std::filesystem::last_write_time(path, failed);
  stamp.size = std::filesystem::file_size(path, failed);
  return stamp;
}

const TextureResult* FindCached(const char* name, bool fromMemory, const TextureOptions& options) {
  LoadedTexture* loaded = CachedEntry(name, fromMemory, options);
  if (!loaded) return nullptr;
  ++loaded->users;
  // Points into a vector, which the next Remember may move: copy it at once.
  return &loaded->result;
}

bool IsCached(const char* name, bool fromMemory, const TextureOptions& options) {
  std::lock_guard<std::mutex> reading(g_loadedLock);
  return CachedEntry(name, fromMemory, options) != nullptr;
}

TextureResult Remember(const char* name, bool fromMemory, const TextureOptions& options,
                       const TextureResult& result, const FileStamp& stamp) {
  if (result.status == TextureStatus::kOk) {
    std::lock_guard<std::mutex> changing(g_loadedLock);
    g_loaded.push_back(LoadedTexture{name, fromMemory, options, result, 1, stamp});
  }
  return result;
}

// Without a context the count still falls and the entry still goes; just the GL deletion is left
// out.
bool ReleaseCached(unsigned int texture) {
  bool current = HasCurrentContext();
  for (auto loaded = g_loaded.begin(); loaded != g_loaded.end(); ++loaded) {
    if (loaded->result.texture != texture) continue;
    if (--loaded->users == 0) {
      if (current) glDeleteTextures(1, &texture);
      std::lock_guard<std::mutex> changing(g_loadedLock);
      g_loaded.erase(loaded);
    }
    return true;
  }
  for (auto entry = g_textureCache.begin(); entry != g_textureCache.end(); ++entry) {
    if (entry->second.id != texture) continue;
    if (--entry->second.useCount == 0) {
      if (current) glDeleteTextures(1, &texture);
      g_textureCache.erase(entry);
    }
    return true;
  }
  return false;
}

void ReleaseAllCached() {
  // GLUT may have destroyed the window, and with it the context, before the
  // exit hooks run; the textures then went with the context.
  bool current = HasCurrentContext();
  if (current) {
    for (const auto& entry : g_textureCache) glDeleteTextures(1, &entry.second.id);
    for (const LoadedTexture& loaded : g_loaded) glDeleteTextures(1, &loaded.result.texture);
  }
  g_textureCache.clear();
  std::lock_guard<std::mutex> changing(g_loadedLock);
  g_loaded.clear();
  ++g_releases;
}

std::vector<TextureResult> ReloadChangedFiles() {
  std::vector<TextureResult> reloaded;
  if (!HasCurrentContext()) return reloaded;
  for (LoadedTexture& loaded : g_loaded) {
    if (loaded.fromMemory) continue;
    FileStamp stamp = StampOf(loaded.name.c_str());
    if (stamp == loaded.stamp) continue;
    // Noted before the attempt, so that a file that fails to load is reported once and not tried
    // again until it changes.
    loaded.stamp = stamp;
    try {
      reloaded.push_back(
          PrepareAndUploadFile(loaded.name.c_str(), loaded.options, loaded.result.texture));
    } catch (const std::bad_alloc&) {
      reloaded.push_back(
          Failure(TextureStatus::kOutOfMemory, loaded.name.c_str(), "out of memory"));
    }
    // After a failure the entry goes on describing the picture loaded before it.
    if (reloaded.back().status == TextureStatus::kOk) loaded.result = reloaded.back();
  }
  return reloaded;
}

uint64_t ReleaseCount() { return g_releases.load(); }

}  // namespace detail

}  // namespace quorvane
