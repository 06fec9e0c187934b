#include <quorvane/ImageReader.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "GlState.h"
#include "LoadedTextures.h"
#include "TexturePreparation.h"

namespace quorvane {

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

// The unpack state and bindings the upload changes, as the caller had them.
class SavedUnpackState {
 public:
  SavedUnpackState() {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
  }
  // Tightly packed rows from client memory.
  static void SetForUpload() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  void Restore() const {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows_);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
  }

 private:
  GLint alignment_ = 4, rowLength_ = 0, skipRows_ = 0, skipPixels_ = 0, unpackBuffer_ = 0,
        texture_ = 0;
};

GLint WrapMode(TextureWrap wrap) {
  switch (wrap) {
    case TextureWrap::kClampToEdge:
      return GL_CLAMP_TO_EDGE;
    case TextureWrap::kMirroredRepeat:
      return GL_MIRRORED_REPEAT;
    default:
      return GL_REPEAT;
  }
}

GLint MinFilter(TextureFilter filter, bool mipmaps) {
  if (filter == TextureFilter::kNearest) return mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
  return mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
}

// The first error the GL raised since the last look, as a failure of `step`.
bool StepFailed(const char* name, const std::string& step, TextureResult& failure) {
  GlErrors errors = TakeGlErrors();
  if (errors.count == 0) return false;
  char code[16];
  snprintf(code, sizeof code, "0x%04x", errors.codes[0]);
  switch (errors.codes[0]) {
    case GL_INVALID_ENUM:
      failure = Failure(TextureStatus::kFormatUnavailable, name,
                        "this GL does not offer " + step + " (GL_INVALID_ENUM)");
      break;
    case GL_OUT_OF_MEMORY:
      failure = Failure(TextureStatus::kOutOfMemory, name, "the GL is out of memory for " + step);
      break;
    default:
      failure = Failure(TextureStatus::kGlError, name, step + " failed with GL error " + code);
  }
  return true;
}

// Gives texture `id` `prepared`'s levels, checking each step.
void Upload(GLuint id, const char* name, const TextureOptions& options,
            const PreparedTexture& prepared, TextureResult& result) {
  const Layout& layout = prepared.layout;
  SavedUnpackState::SetForUpload();
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapMode(options.wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapMode(options.wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                  options.filter == TextureFilter::kNearest ? GL_NEAREST : GL_LINEAR);
  int levels = static_cast<int>(prepared.levels.size());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinFilter(options.filter, levels > 1));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  if (StepFailed(name, "the texture's parameters", result)) return;
  if (layout.swizzled) {
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, layout.swizzle);
    if (StepFailed(name, "texture swizzles", result)) return;
  }
  const std::string format = TextureFormatName(prepared.internalFormat);
  size_t stored = 0;
  for (int level = 0; level < levels; ++level) {
    const UploadLevel& up = prepared.levels[static_cast<size_t>(level)];
    if (prepared.blocks) {
      glCompressedTexImage2D(GL_TEXTURE_2D, level, prepared.internalFormat, up.width, up.height, 0,
                             static_cast<GLsizei>(up.size), up.bytes);
    } else {
      glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(prepared.internalFormat), up.width,
                   up.height, 0, layout.pixelFormat, GL_UNSIGNED_BYTE, up.bytes);
    }
    if (StepFailed(name, format, result)) return;
    GLint compressed = GL_FALSE, compressedBytes = 0;
    if (options.compression == TextureCompression::kByGl)
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED, &compressed);
    if (compressed)
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE,
                               &compressedBytes);
    stored += compressed ? static_cast<size_t>(compressedBytes) : up.size;
  }
  result.status = TextureStatus::kOk;
  result.texture = id;
  result.width = prepared.levels[0].width;
  result.height = prepared.levels[0].height;
  result.internalFormat = prepared.internalFormat;
  result.levels = levels;
  result.bytesStored = stored;
}

// Both halves back to back, as the synchronous calls and the reload make a texture.
TextureResult ReadFileTexture(const char* path, const TextureOptions& options, GLuint into) {
  PreparedTexture prepared;
  TextureResult result = PrepareFile(path, options, LimitsOfCurrentGl(0), prepared);
  if (result.status != TextureStatus::kOk) return result;
  return UploadPrepared(prepared, path, options, into);
}

TextureResult MemoryTexture(const unsigned char* data, size_t size, const char* name,
                            const TextureOptions& options) {
  PreparedTexture prepared;
  TextureResult result =
      PrepareFromMemory(data, size, name, options, LimitsOfCurrentGl(0), prepared);
  if (result.status != TextureStatus::kOk) return result;
  return UploadPrepared(prepared, name, options, 0);
}

}  // namespace

const char* TextureFormatName(unsigned int format) {
  switch (format) {
    case GL_R8:
      return "GL_R8";
    case GL_RG8:
      return "GL_RG8";
    case GL_RGB8:
      return "GL_RGB8";
    case GL_RGBA8:
      return "GL_RGBA8";
    case GL_SRGB8:
      return "GL_SRGB8";
    case GL_SRGB8_ALPHA8:
      return "GL_SRGB8_ALPHA8";
    case GL_COMPRESSED_RED_RGTC1:
      return "GL_COMPRESSED_RED_RGTC1";
    case GL_COMPRESSED_RG_RGTC2:
      return "GL_COMPRESSED_RG_RGTC2";
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
      return "GL_COMPRESSED_RGB_S3TC_DXT1_EXT";
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT";
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
      return "GL_COMPRESSED_SRGB_S3TC_DXT1_EXT";
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
      return "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT";
    case GL_NONE:
      return "none";
    default:
      return "the format";
  }
}

const char* StatusName(TextureStatus status) {
  switch (status) {
    case TextureStatus::kOk:
      return "ok";
    case TextureStatus::kNoContext:
      return "no-context";
    case TextureStatus::kUnsupportedName:
      return "unsupported-name";
    case TextureStatus::kUnreadable:
      return "unreadable";
    case TextureStatus::kUnsupportedPixels:
      return "unsupported-pixels";
    case TextureStatus::kTooLarge:
      return "too-large";
    case TextureStatus::kFormatUnavailable:
      return "format-unavailable";
    case TextureStatus::kOutOfMemory:
      return "out-of-memory";
    case TextureStatus::kGlError:
      return "gl-error";
    case TextureStatus::kCancelled:
      return "cancelled";
    case TextureStatus::kInvalidOptions:
      return "invalid-options";
  }
  return "unknown";
}

FileStamp StampOf(const char* path) {
  std::error_code failed;
  FileStamp stamp;
  stamp.written = std::filesystem::last_write_time(path, failed);
  stamp.size = std::filesystem::file_size(path, failed);
  return stamp;
}

PreparationLimits LimitsOfCurrentGl(int compressionThreads) {
  PreparationLimits limits;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.largestTexture);
  limits.compressionThreads = compressionThreads;
  return limits;
}

TextureResult UploadPrepared(const PreparedTexture& prepared, const char* name,
                             const TextureOptions& options, GLuint into) {
  SavedUnpackState saved;
  GlErrors callers = TakeGlErrors();
  GLuint id = into;
  if (!into) glGenTextures(1, &id);
  TextureResult result;
  Upload(id, name, options, prepared, result);
  result.readerStatus = prepared.readerStatus;
  result.missingBytes = prepared.missingBytes;
  if (result.status == TextureStatus::kOk) result.message = prepared.readerMessage;
  saved.Restore();
  RaiseAgain(callers, id);
  if (result.status != TextureStatus::kOk && !into) glDeleteTextures(1, &id);
  return result;
}

const TextureResult* FindCached(const char* name, bool fromMemory, const TextureOptions& options) {
  LoadedTexture* loaded = CachedEntry(name, fromMemory, options);
  if (!loaded) return nullptr;
  ++loaded->users;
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

uint64_t ReleaseCount() { return g_releases.load(); }

TextureResult LoadTextureFile(const char* path, const TextureOptions& asked) {
  if (!path) return Failure(TextureStatus::kUnsupportedName, "(null)", "no name");
  try {
    TextureOptions options = WithLastingFormat(asked);
    if (const TextureResult* cached = FindCached(path, false, options)) return *cached;
    TextureResult refusal;
    if (RefusedUnread(path, options, HasCurrentContext(), refusal)) return refusal;
    // Before the read: a file written during it counts as changed.
    FileStamp stamp = StampOf(path);
    return Remember(path, false, options, ReadFileTexture(path, options, 0), stamp);
  } catch (const std::bad_alloc&) {
    return Failure(TextureStatus::kOutOfMemory, path, "out of memory");
  }
}

TextureResult LoadTextureFromMemory(const unsigned char* data, size_t size, const char* name,
                                    const TextureOptions& asked) {
  if (!name) return Failure(TextureStatus::kUnsupportedName, "(null)", "no name");
  try {
    TextureOptions options = WithLastingFormat(asked);
    if (const TextureResult* cached = FindCached(name, true, options)) return *cached;
    TextureResult refusal;
    if (RefusedUnread(name, options, HasCurrentContext(), refusal)) return refusal;
    return Remember(name, true, options, MemoryTexture(data, size, name, options));
  } catch (const std::bad_alloc&) {
    return Failure(TextureStatus::kOutOfMemory, name, "out of memory");
  }
}

bool ReleaseTexture(unsigned int texture) {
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

std::vector<TextureResult> ReloadChangedTextures() {
  std::vector<TextureResult> reloaded;
  if (!HasCurrentContext()) return reloaded;
  for (LoadedTexture& loaded : g_loaded) {
    if (loaded.fromMemory) continue;
    FileStamp stamp = StampOf(loaded.name.c_str());
    if (stamp == loaded.stamp) continue;
    loaded.stamp = stamp;
    try {
      reloaded.push_back(
          ReadFileTexture(loaded.name.c_str(), loaded.options, loaded.result.texture));
    } catch (const std::bad_alloc&) {
      reloaded.push_back(
          Failure(TextureStatus::kOutOfMemory, loaded.name.c_str(), "out of memory"));
    }
    if (reloaded.back().status == TextureStatus::kOk) loaded.result = reloaded.back();
  }
  return reloaded;
}

void ReleaseLoadedTextures(bool deleteTextures) {
  if (deleteTextures) {
    for (const LoadedTexture& loaded : g_loaded) glDeleteTextures(1, &loaded.result.texture);
  }
  std::lock_guard<std::mutex> changing(g_loadedLock);
  g_loaded.clear();
  ++g_releases;
}

}  // namespace quorvane
