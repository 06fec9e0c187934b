#ifndef QUORVANE_TEXTURE_TEXTUREPREPARATION_H
#define QUORVANE_TEXTURE_TEXTUREPREPARATION_H

// The CPU half of making a texture of the options API (TextureLoader.h):
// the file read, the picture decoded, grey widened, the mipmaps made and
// compressed. It makes no GL call, keeps nothing between calls and so runs
// on any thread; GlUpload.h's UploadPrepared uploads what it made, at once
// for LoadTextureFile and LoadTextureFromMemory, a frame later for
// BackgroundLoader.

#include <quorvane/BlockCompression.h>
#include <quorvane/TextureLoader.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "GlContext.h"

namespace quorvane::detail {

// A picture's components as uploaded, after sRGB grey is widened, and the
// formats that hold them.
struct Layout {
  int components;
  GLenum pixelFormat;
  GLenum plainFormat;
  GLenum glCompressedFormat;
  bool swizzled;
  GLint swizzle[4];
};

// One level to upload: pixels, or blocks (our encoder's).
struct UploadLevel {
  int width;
  int height;
  const unsigned char* bytes;
  size_t size;
};

// The levels made on the CPU, and what holds their bytes; the levels point
// into the buffers below, which a move of the whole keeps where they are.
struct PreparedTexture {
  Layout layout{};
  GLenum internalFormat = 0;
  bool blocks = false;  // glCompressedTexImage2D's input
  // GL_TEXTURE_2D, or a container's GL_TEXTURE_CUBE_MAP,
  // GL_TEXTURE_2D_ARRAY or GL_TEXTURE_CUBE_MAP_ARRAY, each of whose levels
  // holds its layers x faces images one after another.
  GLenum target = GL_TEXTURE_2D;
  int layers = 1;
  int faces = 1;
  TextureRows rows = TextureRows::kBottomFirst;
  bool decodedOnCpu = false;                       // a container's blocks, which this GL lacks
  std::optional<ContainerStatus> containerStatus;  // kLoaded for a container
  std::vector<UploadLevel> levels;
  std::unique_ptr<unsigned char, decltype(&free)> decoded{nullptr, free};
  std::vector<unsigned char> widened;  // grey as colour, or a normal map's x and y
  MipmapResult premultipliedPicture;   // level 0, where premultiplied
  MipmapResult mipmaps;
  bool premultiplied = false;  // the colours, every level's
  CompressionResult compressed;
  // What the reader said, for the texture's result: kLoaded, or kCutShort
  // with the bytes missing and its message.
  ImageStatus readerStatus = ImageStatus::kLoaded;
  uint64_t missingBytes = 0;
  std::string readerMessage;
  // The baked cache's part (BakedCache.h).
  CacheUse cache = CacheUse::kNotAsked;
  std::string cacheMessage;
};

// What a container's texture needs of the GL: the block formats and
// targets it takes and its largest cube map and array.
struct ContainerGl {
  bool s3tc = false;
  bool s3tcSrgb = false;
  bool rgtc = false;
  bool bptc = false;
  bool cubeArrays = false;  // GL_TEXTURE_CUBE_MAP_ARRAY
  int largestCube = 0;
  int mostLayers = 0;
};

// What the CPU half needs to know of the GL and of the machine.
struct PreparationLimits {
  int largestTexture = 0;  // GL_MAX_TEXTURE_SIZE
  ContainerGl container;
  // CompressionOptions::threads: 0 for the synchronous calls, which have the
  // machine to themselves; 1 on the background loader's workers, which
  // already keep every core busy. Either gives the same blocks.
  int compressionThreads = 0;
  // Set by another thread to stop the preparation at its next stage, which
  // then fails kCancelled; null for none.
  const std::atomic<bool>* cancelled = nullptr;
};

// Fills `prepared` from the file at `path`, which is read only where it is
// a regular file and never waited on to open, or from the `size` bytes at
// `data` named `name`. Returns a result of status kOk without a texture, or
// the failure with its message, as LoadTextureFile returns it; `prepared`
// is then to be dropped. Throws std::bad_alloc where a buffer cannot be
// had.
TextureResult PrepareFile(const char* path, const TextureOptions& options,
                          const PreparationLimits& limits, PreparedTexture& prepared);
TextureResult PrepareFromMemory(const unsigned char* data, size_t size, const char* name,
                                const TextureOptions& options, const PreparationLimits& limits,
                                PreparedTexture& prepared);

// A picture's levels, made from its source as `options` ask, with no
// baked cache; as PrepareFile.
TextureResult PreparePicture(const ImageSource& source, const TextureOptions& options,
                             const PreparationLimits& limits, PreparedTexture& prepared);

// How a picture of `components` is uploaded as `options` ask, before its
// levels are made.
Layout ChooseLayout(int components, const TextureOptions& options);

// The GL format of levels of `prepared.layout`, our encoder's blocks of
// `encoded` or else pixels, and whether their colours are premultiplied;
// the swizzle of grey and alpha in blocks of four components.
void ChooseStoredFormat(std::optional<BlockFormat> encoded, const TextureOptions& options,
                        PreparedTexture& prepared);

bool IsEncoder(TextureCompression compression);

TextureResult Failure(TextureStatus status, const char* name, const std::string& reason);

// The texture's status where the reader gave no picture.
TextureStatus StatusOf(ImageStatus status);

std::string Decimal(long long value);

// Whether `name` ends in a dot and the lower-case `suffix`, in any case.
bool HasSuffix(std::string_view name, std::string_view suffix);

// Whether the name ends in a suffix of a format the readers take, PNG and
// JPEG among them, which have no classic reader.
bool HasReadersSuffix(const char* name);

// What every load checks before it reads, in this order: the context
// (`hasContext`), the options, and with ReaderChoice::kByName the name.
// Returns whether `name` is refused, and `refusal` says why.
bool RefusedUnread(const char* name, const TextureOptions& options, bool hasContext,
                   TextureResult& refusal);

// `options` with the reader a caller names by any pointer to "tga", "TGA"
// and so on named by the readers' own lasting string, so that the cache
// may keep the options and compare them.
TextureOptions WithLastingFormat(const TextureOptions& options);

}  // namespace quorvane::detail

#endif
