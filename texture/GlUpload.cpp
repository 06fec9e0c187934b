#include "GlUpload.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ContainerTextures.h"

namespace quorvane::detail {

namespace {

// The errors a caller left pending, taken before the manager's calls. Mesa
// keeps one error flag, which holds the first error; other GLs may keep
// several.
struct GlErrors {
  // A lost context may answer every read with an error.
  static constexpr int kMostFlags = 8;
  GLenum codes[kMostFlags] = {};
  int count = 0;
};

GlErrors TakeGlErrors() {
  GlErrors taken;
  for (GLenum code; taken.count < GlErrors::kMostFlags && (code = glGetError()) != GL_NO_ERROR;)
    taken.codes[taken.count++] = code;
  return taken;
}

// `texture` is a texture the manager has bound as GL_TEXTURE_2D at least
// once: binding it to another target fails and leaves every binding as it
// was.
void RaiseAgain(const GlErrors& errors, GLuint texture) {
  for (int i = 0; i < errors.count; ++i) {
    switch (errors.codes[i]) {
      case GL_INVALID_ENUM:
        glIsEnabled(GL_NONE);
        break;
      case GL_INVALID_VALUE: {
        GLuint unused = 0;
        glGenTextures(-1, &unused);
        break;
      }
      case GL_INVALID_OPERATION:
        glBindTexture(GL_TEXTURE_1D, texture);
        break;
    }
  }
}

GLuint CreateTexture(GLenum format, const unsigned char* pixels, int width, int height,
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
unsigned int UploadedSize(int components, int width, int height, bool compress) {
  if (!compress) return static_cast<unsigned int>(components * width * height);
  GLint compressed = GL_FALSE, sizeBytes = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
  if (compressed)
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &sizeBytes);
  return static_cast<unsigned int>(sizeBytes);
}

// The GL_TEXTURE_BINDING_... of a target.
GLenum BindingOf(GLenum target) {
  switch (target) {
    case GL_TEXTURE_CUBE_MAP:
      return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_2D_ARRAY:
      return GL_TEXTURE_BINDING_2D_ARRAY;
    case GL_TEXTURE_CUBE_MAP_ARRAY:
      return GL_TEXTURE_BINDING_CUBE_MAP_ARRAY;
    default:
      return GL_TEXTURE_BINDING_2D;
  }
}

// The unpack state and bindings the upload changes, as the caller had them:
// the pixel-unpack buffer's and the texture's of `target`.
class SavedUnpackState {
 public:
  explicit SavedUnpackState(GLenum target) : target_(target) {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    glGetIntegerv(BindingOf(target), &texture_);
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
    glBindTexture(target_, static_cast<GLuint>(texture_));
  }

 private:
  GLenum target_;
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

// A cube map's or an array's every level, with its images, into the bound
// texture of prepared.target, whole in the first piece; false and the
// failure where the GL refused.
bool UploadLayered(const PreparedTexture& prepared, const char* name, TextureResult& failure) {
  GLenum format = prepared.internalFormat;
  GLenum pixels = prepared.layout.pixelFormat;
  for (size_t level = 0; level < prepared.levels.size(); ++level) {
    const UploadLevel& up = prepared.levels[level];
    GLint at = static_cast<GLint>(level);
    if (prepared.target != GL_TEXTURE_CUBE_MAP) {
      // An array's layers, a cube map array's layer-faces, one after another.
      GLsizei depth = prepared.layers * (prepared.target == GL_TEXTURE_CUBE_MAP_ARRAY ? 6 : 1);
      if (prepared.blocks)
        glCompressedTexImage3D(prepared.target, at, format, up.width, up.height, depth, 0,
                               static_cast<GLsizei>(up.size), up.bytes);
      else
        glTexImage3D(prepared.target, at, static_cast<GLint>(format), up.width, up.height, depth, 0,
                     pixels, GL_UNSIGNED_BYTE, up.bytes);
      continue;
    }
    size_t image = up.size / static_cast<size_t>(prepared.faces);
    for (int face = 0; face < prepared.faces; ++face) {
      GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
      const unsigned char* bytes = up.bytes + image * static_cast<size_t>(face);
      if (prepared.blocks)
        glCompressedTexImage2D(target, at, format, up.width, up.height, 0,
                               static_cast<GLsizei>(image), bytes);
      else
        glTexImage2D(target, at, static_cast<GLint>(format), up.width, up.height, 0, pixels,
                     GL_UNSIGNED_BYTE, bytes);
    }
  }
  glTexParameteri(prepared.target, GL_TEXTURE_BASE_LEVEL, 0);
  return !StepFailed(name, TextureFormatName(format), failure);
}

// Whether the current context has glTexStorage2D: OpenGL 4.2, or
// ARB_texture_storage.
bool HasTextureStorage() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (version && sscanf(version, "%d.%d", &major, &minor) == 2 &&
      (major > 4 || (major == 4 && minor >= 2)))
    return true;
  const char* wanted = "GL_ARB_texture_storage";
  if (major >= 3) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const char* name =
          reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (name && strcmp(name, wanted) == 0) return true;
    }
    return false;
  }
  const char* names = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  size_t length = strlen(wanted);
  for (const char* at = names; at && (at = strstr(at, wanted)); at += length)
    if ((at == names || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  return false;
}

bool Immutable(GLuint into, Storage storage) {
  return !into && storage == Storage::kImmutableWhereOffered && HasTextureStorage();
}

// The first piece: the texture's parameters, drawable from no level yet;
// immutable storage allocated whole.
bool MakeTexture(const char* name, const TextureOptions& options, const PreparedTexture& prepared,
                 StreamedUpload& upload, TextureResult& failure) {
  const Layout& layout = prepared.layout;
  glTexParameteri(prepared.target, GL_TEXTURE_WRAP_S, WrapMode(options.wrap));
  glTexParameteri(prepared.target, GL_TEXTURE_WRAP_T, WrapMode(options.wrap));
  glTexParameteri(prepared.target, GL_TEXTURE_MAG_FILTER,
                  options.filter == TextureFilter::kNearest ? GL_NEAREST : GL_LINEAR);
  int levels = static_cast<int>(prepared.levels.size());
  glTexParameteri(prepared.target, GL_TEXTURE_MIN_FILTER, MinFilter(options.filter, levels > 1));
  glTexParameteri(prepared.target, GL_TEXTURE_MAX_LEVEL, levels - 1);
  glTexParameteri(prepared.target, GL_TEXTURE_BASE_LEVEL, levels - 1);
  if (StepFailed(name, "the texture's parameters", failure)) return false;
  if (layout.swizzled) {
    glTexParameteriv(prepared.target, GL_TEXTURE_SWIZZLE_RGBA, layout.swizzle);
    if (StepFailed(name, "texture swizzles", failure)) return false;
  }
  if (prepared.target != GL_TEXTURE_2D) return UploadLayered(prepared, name, failure);
  if (!upload.immutable) return true;
  glTexStorage2D(GL_TEXTURE_2D, levels, prepared.internalFormat, prepared.levels[0].width,
                 prepared.levels[0].height);
  upload.levelsAllocated = levels;
  return !StepFailed(name, TextureFormatName(prepared.internalFormat), failure);
}

// Respecifiable storage for `level`, with its `bytes` or none.
void DefineLevel(const PreparedTexture& prepared, int level, const unsigned char* bytes) {
  const UploadLevel& up = prepared.levels[static_cast<size_t>(level)];
  if (prepared.blocks) {
    glCompressedTexImage2D(GL_TEXTURE_2D, level, prepared.internalFormat, up.width, up.height, 0,
                           static_cast<GLsizei>(up.size), bytes);
  } else {
    glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(prepared.internalFormat), up.width,
                 up.height, 0, prepared.layout.pixelFormat, GL_UNSIGNED_BYTE, bytes);
  }
}

size_t ChainBytes(const PreparedTexture& prepared) {
  size_t bytes = 0;
  for (const UploadLevel& level : prepared.levels) bytes += level.size;
  return bytes;
}

// The bytes the next step of respecifiable storage allocates: the
// smallest level, or every other level.
size_t AllocationBytes(const PreparedTexture& prepared, const StreamedUpload& upload) {
  if (upload.levelsAllocated == 0) return prepared.levels.back().size;
  return ChainBytes(prepared) - prepared.levels.back().size;
}

// The next step of respecifiable storage: the smallest level, with its
// bytes where it fits `pieceBytes` (drawable at once), or every other
// level, largest first, so that a GL that allocates the chain at once
// makes it of the right size, and the smallest again.
void AllocateLevels(const PreparedTexture& prepared, size_t pieceBytes, StreamedUpload& upload) {
  int levels = static_cast<int>(prepared.levels.size());
  if (upload.levelsAllocated == 0) {
    const UploadLevel& smallest = prepared.levels.back();
    bool whole = smallest.size <= pieceBytes;
    DefineLevel(prepared, levels - 1, whole ? smallest.bytes : nullptr);
    upload.levelsAllocated = 1;
    if (whole) {
      upload.levelsSent = 1;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, levels - 1);
    }
    return;
  }
  for (int level = 0; level < levels - 1; ++level) DefineLevel(prepared, level, nullptr);
  // Sent whole by now, and again into the chain: Mesa keeps a level made
  // before the chain apart from it, and gives back zeros for it until the
  // texture is next drawn.
  DefineLevel(prepared, levels - 1, prepared.levels.back().bytes);
  upload.levelsAllocated = levels;
}

// Steps of the levels still to send, smallest level first, until
// `pieceBytes` are sent or allocated; at least one: an allocation, or a
// band of whole rows, of blocks or of pixels. Each level done is drawable:
// GL_TEXTURE_BASE_LEVEL follows.
bool SendBands(const char* name, const PreparedTexture& prepared, size_t pieceBytes,
               StreamedUpload& upload, TextureResult& failure) {
  int levels = static_cast<int>(prepared.levels.size());
  size_t sent = 0;
  while (upload.levelsSent < levels && (sent == 0 || sent < pieceBytes)) {
    int level = levels - 1 - upload.levelsSent;
    if (upload.levelsAllocated < levels - level) {
      size_t bytes = AllocationBytes(prepared, upload);
      if (sent > 0 && sent + bytes > pieceBytes) break;
      AllocateLevels(prepared, pieceBytes, upload);
      sent += bytes;
      if (StepFailed(name, TextureFormatName(prepared.internalFormat), failure)) return false;
      continue;
    }
    const UploadLevel& up = prepared.levels[static_cast<size_t>(level)];
    // A compressed format takes rows of whole blocks, the GL's compressing
    // ones too.
    int unit =
        prepared.blocks || prepared.internalFormat == prepared.layout.glCompressedFormat ? 4 : 1;
    int units = (up.height + unit - 1) / unit;
    size_t unitBytes = prepared.blocks
                           ? up.size / static_cast<size_t>(units)
                           : up.size / static_cast<size_t>(up.height) * static_cast<size_t>(unit);
    int y = upload.rowsSent;
    size_t left = sent < pieceBytes ? pieceBytes - sent : 0;
    int band = static_cast<int>(
        std::clamp<size_t>(left / unitBytes, 1, static_cast<size_t>(units - y / unit)));
    int height = std::min(band * unit, up.height - y);
    size_t offset = static_cast<size_t>(y / unit) * unitBytes;
    size_t size = prepared.blocks
                      ? static_cast<size_t>(band) * unitBytes
                      : up.size / static_cast<size_t>(up.height) * static_cast<size_t>(height);
    const unsigned char* bytes = up.bytes + offset;
    if (prepared.blocks) {
      glCompressedTexSubImage2D(GL_TEXTURE_2D, level, 0, y, up.width, height,
                                prepared.internalFormat, static_cast<GLsizei>(size), bytes);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, level, 0, y, up.width, height, prepared.layout.pixelFormat,
                      GL_UNSIGNED_BYTE, bytes);
    }
    if (StepFailed(name, TextureFormatName(prepared.internalFormat), failure)) return false;
    sent += size;
    upload.rowsSent += height;
    if (upload.rowsSent == up.height) {
      upload.rowsSent = 0;
      ++upload.levelsSent;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level);
    }
  }
  return true;
}

// The result of an upload whose every level is sent.
void Complete(GLuint id, const TextureOptions& options, const PreparedTexture& prepared,
              TextureResult& result) {
  int levels = static_cast<int>(prepared.levels.size());
  size_t stored = 0;
  for (int level = 0; level < levels; ++level) {
    const UploadLevel& up = prepared.levels[static_cast<size_t>(level)];
    GLint compressed = GL_FALSE, compressedBytes = 0;
    if (options.compression == TextureCompression::kByGl &&
        prepared.internalFormat == prepared.layout.glCompressedFormat)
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
  result.target = prepared.target;
  result.layers = prepared.layers;
  result.faces = prepared.faces;
  result.rows = prepared.rows;
  result.decodedOnCpu = prepared.decodedOnCpu;
  result.premultiplied = prepared.premultiplied;
  result.readerStatus = prepared.readerStatus;
  result.containerStatus = prepared.containerStatus;
  result.missingBytes = prepared.missingBytes;
  result.message = prepared.readerMessage;
  result.cache = prepared.cache;
  result.cacheMessage = prepared.cacheMessage;
}

}  // namespace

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

GLenum PixelFormat(int components) {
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

TextureRecord UploadPicture(GLenum format, const unsigned char* pixels, int width, int height,
                            int components, bool compress) {
  GlErrors callers = TakeGlErrors();
  GLuint id = CreateTexture(format, pixels, width, height, compress);
  unsigned int sizeBytes = UploadedSize(components, width, height, compress);
  // Any error now is the upload's: a picture larger than the GL takes, or a
  // format the context lacks (GL_ALPHA in a core profile).
  bool refused = TakeGlErrors().count > 0;
  RaiseAgain(callers, id);
  if (refused) {
    glDeleteTextures(1, &id);
    return TextureRecord{0, 0, 0};
  }
  return TextureRecord{id, 1, sizeBytes};
}

PreparationLimits LimitsOfCurrentGl(int compressionThreads) {
  PreparationLimits limits;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.largestTexture);
  limits.container = ContainerGlOfCurrentContext();
  limits.compressionThreads = compressionThreads;
  return limits;
}

size_t NextAllocation(const PreparedTexture& prepared, const StreamedUpload& upload,
                      Storage storage) {
  if (upload.done) return 0;
  bool whole = prepared.target != GL_TEXTURE_2D || Immutable(0, storage);
  if (!upload.texture && whole) return ChainBytes(prepared);
  if (upload.levelsAllocated < static_cast<int>(prepared.levels.size()) && !whole)
    return AllocationBytes(prepared, upload);
  return 0;
}

void UploadPiece(const PreparedTexture& prepared, const char* name, const TextureOptions& options,
                 GLuint into, Storage storage, size_t pieceBytes, StreamedUpload& upload) {
  if (upload.done) return;
  SavedUnpackState saved(prepared.target);
  GlErrors callers = TakeGlErrors();
  bool first = upload.texture == 0;
  if (first) {
    upload.texture = into;
    upload.immutable = prepared.target == GL_TEXTURE_2D && Immutable(into, storage);
    if (!into) glGenTextures(1, &upload.texture);
  }
  GLuint id = upload.texture;
  SavedUnpackState::SetForUpload();
  glBindTexture(prepared.target, id);
  TextureResult failure;
  // A reloaded file may hold a texture of another target, which the name
  // cannot take: the binding fails and the caller's texture stays bound.
  bool failed = StepFailed(name, "binding the texture", failure) ||
                (first && !MakeTexture(name, options, prepared, upload, failure));
  // Cube maps and arrays go whole with their levels; immutable storage
  // larger than a piece is the piece.
  int levels = static_cast<int>(prepared.levels.size());
  if (!failed && prepared.target != GL_TEXTURE_2D) upload.levelsSent = levels;
  bool allocated = first && upload.immutable && ChainBytes(prepared) > pieceBytes;
  failed = failed || (!allocated && !SendBands(name, prepared, pieceBytes, upload, failure));
  if (failed) {
    upload.result = failure;
    upload.result.readerStatus = prepared.readerStatus;
    upload.result.containerStatus = prepared.containerStatus;
    upload.result.missingBytes = prepared.missingBytes;
    upload.result.cache = prepared.cache;
    upload.result.cacheMessage = prepared.cacheMessage;
    upload.done = true;
  } else if (upload.levelsSent == levels) {
    Complete(id, options, prepared, upload.result);
    upload.done = true;
  }
  saved.Restore();
  RaiseAgain(callers, id);
  if (failed && !into) {
    glDeleteTextures(1, &id);
    upload.texture = 0;
  }
}

void AbandonUpload(StreamedUpload& upload) {
  if (upload.texture) glDeleteTextures(1, &upload.texture);
  upload = StreamedUpload{};
}

TextureResult UploadPrepared(const PreparedTexture& prepared, const char* name,
                             const TextureOptions& options, GLuint into, Storage storage) {
  StreamedUpload upload;
  UploadPiece(prepared, name, options, into, storage, SIZE_MAX, upload);
  return upload.result;
}

TextureResult PrepareAndUploadFile(const char* path, const TextureOptions& options, GLuint into) {
  PreparedTexture prepared;
  TextureResult result = PrepareFile(path, options, LimitsOfCurrentGl(0), prepared);
  if (result.status != TextureStatus::kOk) return result;
  return UploadPrepared(prepared, path, options, into, Storage::kRespecifiable);
}

TextureResult PrepareAndUploadMemory(const unsigned char* data, size_t size, const char* name,
                                     const TextureOptions& options) {
  PreparedTexture prepared;
  TextureResult result =
      PrepareFromMemory(data, size, name, options, LimitsOfCurrentGl(0), prepared);
  if (result.status != TextureStatus::kOk) return result;
  return UploadPrepared(prepared, name, options, 0, Storage::kImmutableWhereOffered);
}

}  // namespace quorvane::detail
