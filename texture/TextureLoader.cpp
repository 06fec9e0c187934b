/*
 * Loads textures from files or from memory through a shared cache, and gives the printable names
 * of formats and statuses. Both loads run in the same order: settle the options, look in the
 * cache, refuse what can be refused without reading, then prepare, upload and remember. The
 * settled options are the ones both looked up and remembered, so a repeated call finds its entry.
 * Failures come back as results, running out of memory included, and Remember does not cache them.
 * Reload and release pass straight on to the cache.
 */
#include <quorvane/TextureLoader.h>

#include <new>

#include "GlContext.h"
#include "GlUpload.h"
#include "TextureCache.h"
#include "TexturePreparation.h"

namespace quorvane {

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
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
      return "GL_COMPRESSED_RGBA_S3TC_DXT1_EXT";
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
      return "GL_COMPRESSED_RGBA_S3TC_DXT3_EXT";
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
      return "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT";
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT:
      return "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT";
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
      return "GL_COMPRESSED_SRGB_S3TC_DXT1_EXT";
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
      return "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT";
    case GL_COMPRESSED_RGBA_BPTC_UNORM:
      return "GL_COMPRESSED_RGBA_BPTC_UNORM";
    case GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM:
      return "GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM";
    // GL_NONE is 0, the format held by a result that has no texture.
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
  // Reached by a value that is no enumerator; with no default above, a compiler can warn of an
  // enumerator left out.
  return "unknown";
}

const char* StatusName(CacheUse use) {
  switch (use) {
    case CacheUse::kNotAsked:
      return "not-asked";
    case CacheUse::kNotKept:
      return "not-kept";
    case CacheUse::kRead:
      return "read";
    case CacheUse::kWritten:
      return "written";
    case CacheUse::kRebuilt:
      return "rebuilt";
    case CacheUse::kUnwritable:
      return "unwritable";
    case CacheUse::kUnavailable:
      return "unavailable";
  }
  return "unknown";
}

TextureResult LoadTextureFile(const char* path, const TextureOptions& asked) {
  // Checked first, since the name is both the cache key and the start of the messages.
  if (!path) return detail::Failure(TextureStatus::kUnsupportedName, "(null)", "no name");
  try {
    TextureOptions options = detail::WithLastingFormat(asked);
    // A hit comes before the context check and the file's stamp, so it returns even when the file
    // has changed or gone; ReloadChangedTextures is what notices that.
    if (const TextureResult* cached = detail::FindCached(path, false, options)) return *cached;
    TextureResult refusal;
    if (detail::RefusedUnread(path, options, detail::HasCurrentContext(), refusal)) return refusal;
    // Before the read: a file written during it counts as changed.
    detail::FileStamp stamp = detail::StampOf(path);
    // The 0 asks for a new texture. A failed result passes through Remember unrecorded, so the
    // next call tries again.
    return detail::Remember(path, false, options, detail::PrepareAndUploadFile(path, options, 0),
                            stamp);
  } catch (const std::bad_alloc&) {
    return detail::Failure(TextureStatus::kOutOfMemory, path, "out of memory");
  }
}

TextureResult LoadTextureFromMemory(const unsigned char* data, size_t size, const char* name,
                                    const TextureOptions& asked) {
  if (!name) return detail::Failure(TextureStatus::kUnsupportedName, "(null)", "no name");
  try {
    TextureOptions options = detail::WithLastingFormat(asked);
    // The bytes are no part of the key: a second call with the same name and options gets the
    // first texture, whatever `data` holds, null included.
    if (const TextureResult* cached = detail::FindCached(name, true, options)) return *cached;
    TextureResult refusal;
    if (detail::RefusedUnread(name, options, detail::HasCurrentContext(), refusal)) return refusal;
    // No stamp is given, as the reload passes over textures made from memory.
    return detail::Remember(name, true, options,
                            detail::PrepareAndUploadMemory(data, size, name, options));
  } catch (const std::bad_alloc&) {
    return detail::Failure(TextureStatus::kOutOfMemory, name, "out of memory");
  }
}

std::vector<TextureResult> ReloadChangedTextures() { return detail::ReloadChangedFiles(); }

bool ReleaseTexture(unsigned int texture) { return detail::ReleaseCached(texture); }

}  // namespace quorvane
