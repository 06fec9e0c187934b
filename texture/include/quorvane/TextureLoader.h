#ifndef QUORVANE_TEXTURELOADER_H
#define QUORVANE_TEXTURELOADER_H

// The texture manager's options API, its main one: a picture file (BMP, PCX or TGA) or
// its bytes, and a plain options struct, in; a GL_TEXTURE_2D texture and
// what was made of it, or the reason there is none, out. It works in a
// compatibility and in a 3.3 core context alike, GLX or EGL.
//
// Pixels become these formats (grey is a one-component picture, grey and
// alpha a two-component one), read back in shaders as shown through the
// texture's swizzle:
//   grey             GL_R8    (g, g, g, 1), or with GreyAs::kAlpha (0, 0, 0, g)
//   grey and alpha   GL_RG8   (g, g, g, a)
//   colour           GL_RGB8
//   colour, alpha    GL_RGBA8
// Compressed by the GL they are GL_COMPRESSED_RED_RGTC1,
// GL_COMPRESSED_RG_RGTC2, GL_COMPRESSED_RGB_S3TC_DXT1_EXT and
// GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; by our encoder (CompressPicture) the
// same, except that colour and alpha whose alpha is 255 in every pixel is
// stored as DXT1. With `srgb` colour is GL_SRGB8 or GL_SRGB8_ALPHA8,
// compressed GL_COMPRESSED_SRGB_S3TC_DXT1_EXT or
// GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT. A 3.3 core GL has no sRGB format
// of one or two components, so sRGB grey is widened to colour (grey and
// alpha to colour and alpha) and stored as those; grey read as alpha is no
// colour and stays GL_R8.
//
// Our encoder's format may be chosen (encoderFormat): BC1, BC3, BC4 and
// BC5 are the formats above, BC7 GL_COMPRESSED_RGBA_BPTC_UNORM, with `srgb`
// GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM (OpenGL 4.2 or
// ARB_texture_compression_bptc). A GL without a format fails the load,
// kFormatUnavailable, as for every format: nothing is decoded in its place.
// The swizzle follows what the blocks hold: grey and alpha in a format of
// four components reads (g, g, g, a) too.
//
// A normal map (mipmapOptions.normalMap, a picture of 3 or 4 components)
// keeps x and y: GL_RG8, compressed GL_COMPRESSED_RG_RGTC2 (by the GL, and
// by our encoder's automatic choice, BC5), read as (x, y, 0, 1), each
// stored as (v + 1) / 2; a shader rebuilds z as
//   vec2 xy = texture(normals, uv).rg * 2.0 - 1.0;
//   vec3 n = vec3(xy, sqrt(max(0.0, 1.0 - dot(xy, xy))));
// An encoder format chosen for it stores what that format stores.
//
// The texture's own state: the wrap mode on S and T, the filter for
// magnification, and for minification the same filter, or with mipmaps
// GL_NEAREST_MIPMAP_NEAREST or GL_LINEAR_MIPMAP_LINEAR;
// GL_TEXTURE_MAX_LEVEL is the last level made, GL_TEXTURE_BASE_LEVEL 0
// (while the background loader streams it, the largest level sent). Every
// level is allocated at once, then filled in bands of rows, the smallest
// level first.
//
// The GL state the call changes, it puts back: the unpack alignment, row
// length, skipped rows and pixels, the pixel-unpack buffer bound and the
// texture bound to GL_TEXTURE_2D of the active unit. It leaves no GL error
// of its own pending, and a GL_INVALID_ENUM, _VALUE or _OPERATION pending
// before the call pending after it, as LoadTexture does.
//
// Textures are cached by name, by where the picture came from (a file or
// memory) and by every option; a call that finds its texture cached reads
// no file and counts one more user. ReleaseTexture and
// ReleaseAllTextures (TextureManager.h) delete them. The cache is not
// LoadTexture's: the two ways never share a texture.

#include <quorvane/BlockCompression.h>
#include <quorvane/Export.h>
#include <quorvane/ImageDecode.h>
#include <quorvane/TextureContainer.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

enum class TextureCompression {
  kNone,
  kByGl,         // the GL compresses the pixels, as LoadTexture's `compress`
  kEncoderFast,  // CompressPicture, CompressionQuality::kFast
  kEncoderBest,  // CompressPicture, CompressionQuality::kBest
};

enum class GreyAs { kGrey, kAlpha };

enum class TextureWrap { kRepeat, kClampToEdge, kMirroredRepeat };

enum class TextureFilter { kNearest, kLinear };

// The baked-texture cache: the levels made of a picture kept in a folder,
// one KTX2 file an entry, so that a later load of the same bytes with the
// same options reads them rather than decoding, mipmapping and compressing
// again. An entry's name is the hex of its key, an XXH3 hash of the
// picture's bytes, of every option that changes the levels (not `wrap`,
// `filter` nor these) and of kEncoderVersion (BlockCompression.h). Entries
// are written whole or not at all (a temporary file renamed), so that
// processes may share the folder; one that is damaged, foreign or of
// another key is made again. The cache never fails a load: a folder that
// cannot be made, read or written costs only the cache, as the result's
// `cache` says. Pictures alone are kept, not containers, which are baked
// already, nor a picture cut short.
struct BakedCacheOptions {
  std::string folder;  // made where missing; empty for no cache
  // The most bytes the folder's entries take: after an entry is written,
  // the least recently used others are removed until all fit (an entry
  // larger than this is not written); 0 for no bound.
  uint64_t maxBytes = 0;

  bool operator==(const BakedCacheOptions&) const = default;
};

struct TextureOptions {
  TextureCompression compression = TextureCompression::kNone;
  // Our encoder's format, for kEncoderFast and kEncoderBest alone (with any
  // other compression it is refused unread, kInvalidOptions, as is a value
  // no enumerator holds): kAutomatic chooses as CompressPicture does, and
  // never BC7. BC4 and BC5 have no sRGB form: with `srgb` they are refused.
  BlockFormat encoderFormat = BlockFormat::kAutomatic;
  // Our encoder's level of effort, kFastestLevel (0) to kBestLevel (8), as
  // CompressionOptions::level; -1 the level the compression names,
  // kFastLevel for kEncoderFast, kBestLevel for kEncoderBest. Any other
  // value, or a level with another compression, is refused unread.
  int encoderLevel = -1;
  // Every level down to 1 x 1, made on the CPU as MakeMipmaps makes them
  // with `mipmapOptions`, each compressed as the first.
  bool mipmaps = false;
  // How the levels below are made, whatever the compression; with `srgb`
  // (or its own) in linear light. premultipliedOutput premultiplies the
  // picture's level too, where it has alpha and is no normal map (the
  // result says so), and is refused with reading.alpha kPremultiplied;
  // normalMap is refused with `srgb`.
  MipmapOptions mipmapOptions = {};
  // The colour channels are sRGB: sampled in linear light, averaged in
  // linear light for the mipmaps.
  bool srgb = false;
  GreyAs grey = GreyAs::kGrey;  // for one-component pictures
  // How the picture is read, as ReadImage (ImageDecode.h) reads it: the
  // reader chosen as ReaderChoice says (by default the name's suffix where
  // it is one of ours, else the content; with kByName a name without one
  // is refused unread, kUnsupportedName), its variants, forced components
  // (0 to 4; any other count is refused unread, kInvalidOptions), row
  // order (bottom first, as the GL takes rows), alpha form and limits. The
  // allocator is not used.
  ImageOptions reading = {};
  TextureWrap wrap = TextureWrap::kRepeat;
  TextureFilter filter = TextureFilter::kLinear;
  BakedCacheOptions bakedCache = {};

  bool operator==(const TextureOptions&) const = default;
};

// Before anything is read the context is checked, then the options, then
// the name.
enum class TextureStatus {
  kOk,
  kNoContext,          // no GL context is current: nothing was read
  kUnsupportedName,    // ReaderChoice::kByName, and the name is not a BMP, PCX or TGA name
  kUnreadable,         // the reader gave no picture: readerStatus says why
  kUnsupportedPixels,  // no pixels, or other than 1 to 4 components a pixel
  kTooLarge,           // over the reading limits, or wider or taller than GL_MAX_TEXTURE_SIZE
  kFormatUnavailable,  // this GL does not offer the format (GL_INVALID_ENUM)
  kOutOfMemory,        // on the CPU, or GL_OUT_OF_MEMORY
  kGlError,            // any other GL error
  kCancelled,          // a background request (BackgroundLoader.h) cancelled
  kInvalidOptions,     // options out of range or at odds (TextureOptions): nothing was read
};

// What the baked cache (BakedCacheOptions) did for a load.
enum class CacheUse {
  kNotAsked,     // no cache folder in the options
  kNotKept,      // a container or a picture cut short, which the cache does not keep
  kRead,         // the levels came from the cache's entry
  kWritten,      // no entry: the levels were made and their entry written
  kRebuilt,      // the entry was damaged, foreign or of another key: made and written again
  kUnwritable,   // made, but their entry could not be written (cacheMessage says why)
  kUnavailable,  // this build has no cache (no xxHash): made as without one
};

struct TextureResult {
  TextureStatus status = TextureStatus::kNoContext;
  unsigned int texture = 0;  // 0 unless kOk
  // Empty on success, but for a file cut short, where it is the reader's
  // word on what is missing; else the name and the reason, as
  // "photo.bmp: cannot be opened: No such file or directory".
  std::string message;
  int width = 0;
  int height = 0;
  unsigned int internalFormat = 0;  // the GL internal format of every level
  int levels = 0;
  size_t bytesStored = 0;  // all levels' bytes at that format
  // The colours are multiplied by alpha (mipmapOptions.premultipliedOutput,
  // or reading.alpha kPremultiplied, of a picture with alpha): blend with
  // glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA).
  bool premultiplied = false;
  // What the reader made of the file, where it was read: kLoaded, or
  // kCutShort with the picture's `missingBytes` left zero (the texture
  // loads all the same); or why there is no picture, for kUnreadable
  // (kUnreadable itself for a file that cannot be opened or read, or is
  // no regular file; kNotThisFormat, kUnsupportedVariant, kDamaged), and
  // for the reader's kTooLarge and kOutOfMemory. Empty where no reader ran.
  std::optional<ImageStatus> readerStatus;
  uint64_t missingBytes = 0;
  // A container (DDS, KTX, KTX2) read or refused: the container reader's
  // own status; readerStatus holds its ImageStatus twin. Empty for pictures.
  std::optional<ContainerStatus> containerStatus;
  // GL_TEXTURE_2D, or for a container GL_TEXTURE_CUBE_MAP,
  // GL_TEXTURE_2D_ARRAY or GL_TEXTURE_CUBE_MAP_ARRAY, with its array layers
  // and cube faces.
  unsigned int target = 0x0DE1;
  int layers = 1;
  int faces = 1;
  // Which row of the picture the texture's first row (t = 0) holds: the
  // bottom for every picture, as GL draws it; a container's as it stores
  // them (a DDS's top row first), so that a caller flips t for kTopFirst.
  TextureRows rows = TextureRows::kBottomFirst;
  // The container's blocks are in a format this GL lacks and were decoded
  // on the CPU to plain pixels; the message says from what to what.
  bool decodedOnCpu = false;
  // The baked cache's part, where the picture was read; cacheMessage says
  // what was wrong with an entry made again (kRebuilt) or why one could
  // not be written, as "cache/1f0c....ktx2: cannot be written: Permission
  // denied"; else empty.
  CacheUse cache = CacheUse::kNotAsked;
  std::string cacheMessage;
};

// The name of a format a TextureResult holds, as "GL_RGB8"; "none" for the
// 0 of a result without a texture; "the format" for any other.
QUORVANE_TEXTURE_API const char* TextureFormatName(unsigned int internalFormat);

// The status's name for a log line, its enumerator in lower-case words
// joined by hyphens: "ok", "no-context", "unsupported-name"...; "unknown"
// for a value no enumerator holds.
QUORVANE_TEXTURE_API const char* StatusName(TextureStatus status);

// "not-asked", "not-kept", "read", "written", "rebuilt", "unwritable",
// "unavailable"; "unknown" for a value no enumerator holds.
QUORVANE_TEXTURE_API const char* StatusName(CacheUse use);

// Loads the picture file at `path` (its reader chosen as
// `options.reading` says) into a new texture, or returns the cached one.
// Only a regular file is read: a FIFO, a device or a directory is refused
// (kUnreadable) without waiting on it. On failure the result holds no
// texture, the GL holds nothing the call made and the cache records
// nothing; nothing is printed, the reader's reason being in the message. A
// file cut short loads, what it lacks zero, and says so (readerStatus,
// missingBytes, message). The caller deletes the texture with
// ReleaseTexture or ReleaseAllTextures, not glDeleteTextures, which would
// leave the cache holding a deleted name.
QUORVANE_TEXTURE_API TextureResult LoadTextureFile(const char* path,
                                                   const TextureOptions& options = {});

// The same over the `size` bytes at `data`, a file already in memory;
// `name` chooses the reader, stands for the file in messages, and is the
// cache key. The bytes are not kept.
QUORVANE_TEXTURE_API TextureResult LoadTextureFromMemory(const unsigned char* data, size_t size,
                                                         const char* name,
                                                         const TextureOptions& options = {});

// Reads again each file LoadTextureFile loaded whose time of last writing
// or size has changed since it was read, and gives its texture the new
// picture's levels: the texture name stays, and so do the options. Returns
// a result for each file read again. One that fails (the file gone, or
// replaced by something other than a regular file, which is not waited on)
// keeps its texture and record: untouched where the file could not be read
// or decoded, possibly incomplete where the GL refused the new levels. A
// failing file is reported once, until it changes again. Without a current
// context it reads nothing and returns nothing.
QUORVANE_TEXTURE_API std::vector<TextureResult> ReloadChangedTextures();

// Counts one user fewer of a texture LoadTextureFile, LoadTextureFromMemory
// or LoadTexture returned, and deletes it and its record when none is left
// (and a GL context is current). Returns false for any other texture name.
QUORVANE_TEXTURE_API bool ReleaseTexture(unsigned int texture);

}  // namespace quorvane

#endif
