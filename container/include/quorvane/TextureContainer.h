#ifndef QUORVANE_TEXTURECONTAINER_H
#define QUORVANE_TEXTURECONTAINER_H

// DDS, KTX and KTX2 texture files on the CPU, with no GL: a container in,
// its levels, array layers and cube faces out as the blocks or pixels it
// stores, with their format; and a writer of DDS and KTX2 files from the
// block compressor's output or from pixels. Nothing is printed and nothing
// is kept between calls.
//
// Every texture, read or to be written, is one buffer of images laid out
// level by level from the full size down; within a level, layer by layer
// and within a layer face by face (+X, -X, +Y, -Y, +Z, -Z), each image
// tightly packed: rows of 4 x 4 blocks for the block formats, rows of
// pixels for the others, in the row order `rows` says.

#include <quorvane/BlockCompression.h>
#include <quorvane/Export.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {

// The formats the containers carry.
enum class TextureFormat {
  kUnknown,
  kBC1,       // DXT1; alpha, if any, as the file says (facts' bc1Alpha)
  kBC2,       // DXT3
  kBC3,       // DXT5
  kBC4,       // ATI1, RGTC1, unsigned
  kBC5,       // ATI2, RGTC2, unsigned
  kBC7,       // BPTC, unsigned
  kR8,        // one byte a pixel
  kR8G8,      // red, green
  kR8G8B8,    // red, green, blue
  kB8G8R8,    // blue, green, red
  kR8G8B8A8,  // red, green, blue, alpha
  kB8G8R8A8,  // blue, green, red, alpha
  kL8,        // luminance (DDS): one byte of grey
  kL8A8,      // luminance and alpha (DDS): grey, alpha
};

// 4 for the block formats, 1 for the others (0 for kUnknown).
QUORVANE_CONTAINER_API int TextureBlockSize(TextureFormat format);
// Bytes a block (the block formats) or a pixel (the others) takes.
QUORVANE_CONTAINER_API int TextureUnitBytes(TextureFormat format);
// The components a pixel of the format decodes to, as a PictureView's:
// 3 for BC1 and 4 for BC2, BC3 and BC7, DecodedComponents' for BC4 and
// BC5, the stored count for the others (red and blue put in place, grey
// and alpha as stored).
QUORVANE_CONTAINER_API int TexturePixelComponents(TextureFormat format);
// The bytes of one image of a width x height level; 0 when it would be
// more than UINT64_MAX.
QUORVANE_CONTAINER_API uint64_t TextureImageBytes(TextureFormat format, uint32_t width,
                                                  uint32_t height);
// "BC1", "R8G8B8A8", ...; "unknown" for kUnknown or a value no enumerator holds.
QUORVANE_CONTAINER_API const char* TextureFormatName(TextureFormat format);

enum class TextureRows { kTopFirst, kBottomFirst };

enum class Supercompression { kNone, kZstandard };

// Where the bytes come from, as ImageSource: a path, an open file read from
// its position (the caller closes it), or memory read in place; `name`
// stands for the file in messages.
struct ContainerSource {
  const char* path = nullptr;
  FILE* file = nullptr;
  const unsigned char* data = nullptr;
  size_t size = 0;
  const char* name = nullptr;

  static ContainerSource Path(const char* path) { return {.path = path, .name = path}; }
  static ContainerSource File(FILE* file, const char* name) { return {.file = file, .name = name}; }
  static ContainerSource Memory(const unsigned char* data, size_t size, const char* name) {
    return {.data = data, .size = size, .name = name};
  }
};

// As ImageAllocator: allocate(bytes, user) returns at least `bytes` (never
// 0) or null; release(block, user) frees it. Null functions: malloc, free.
struct ContainerAllocator {
  void* (*allocate)(size_t bytes, void* user) = nullptr;
  void (*release)(void* block, void* user) = nullptr;
  void* user = nullptr;

  bool operator==(const ContainerAllocator&) const = default;
};

enum class ContainerOutput {
  kFacts,   // the header's facts and the levels' sizes; nothing allocated
  kBlocks,  // the images as stored: blocks, or pixels for the other formats
  kPixels,  // every image decoded to `components` bytes a pixel: TexturePixelComponents(format),
            // or 4 for BC1 with bc1Alpha (index 3 of a three-colour block transparent black)
  // As kBlocks, without the copy where it can: from a path or a file whose
  // every level holds its images one after another as `data` lays them
  // out (rows unpadded, no Zstandard, no padding bytes to make alpha: a
  // DDS of one image, a KTX2 or KTX file of blocks), `data` is the file
  // itself, read whole into one buffer of the allocator's, `bytes` its size
  // (its headers more than maxBytes allows), the levels' offsets into it
  // and `inFile` set.
  kBlocksInPlace,
};

struct ContainerOptions {
  ContainerOutput output = ContainerOutput::kBlocks;
  // kPixels only: the row order the pixels are handed out in (blocks are
  // handed out in the file's, the facts' `rows`).
  TextureRows pixelRows = TextureRows::kBottomFirst;
  // Checked against the header before anything is allocated.
  uint64_t maxBytes = 0x7fffffff;  // the images handed out (and a file held), in bytes
  uint32_t maxWidth = 65536;
  uint32_t maxHeight = 65536;
  uint32_t maxLayers = 2048;  // array layers
  ContainerAllocator allocator;

  bool operator==(const ContainerOptions&) const = default;
};

enum class ContainerStatus {
  kLoaded,
  kNotAContainer,  // not a DDS, KTX or KTX2 file
  kUnsupported,    // a format or layout of the container we do not read: the message names it
  kTooLarge,       // over the limits asked
  kUnreadable,     // cannot be opened or read: `systemError` holds the errno
  kOutOfMemory,
  kDamaged,  // a field no file holds, or data past the file's end, at `damagedAt`
};

// What the file says about itself, as far as its header was read.
struct ContainerFacts {
  const char* container = nullptr;  // "DDS", "KTX", "KTX2"; null when none took it
  TextureFormat format = TextureFormat::kUnknown;
  bool srgb = false;      // the colour channels are sRGB-encoded
  bool bc1Alpha = false;  // BC1 whose three-colour blocks' index 3 is transparent
  uint32_t width = 0;
  uint32_t height = 0;
  int levels = 0;
  int layers = 0;      // array layers, 1 for a texture that is no array
  int faces = 0;       // 6 for a cube map, else 1
  bool array = false;  // the file says array (DX10 array size, KTX layer count over 0)
  Supercompression supercompression = Supercompression::kNone;
  TextureRows rows = TextureRows::kTopFirst;
  char orientation[8] = {};  // KTX2's KTXorientation ("rd", "ru"), KTX's ("S=r,T=d"); empty without
  uint32_t fourCC = 0;       // DDS: the pixel format's FourCC, as stored (little-endian)
  uint32_t dxgiFormat = 0;   // DDS with the DX10 header
  uint32_t vkFormat = 0;     // KTX2
  uint32_t glInternalFormat = 0;  // KTX
  // The header variant in words, as "DDS DX10, BC7_UNORM_SRGB, cube map".
  char variant[96] = {};
};

// Where a level's images lie in ContainerResult::data.
struct ContainerLevel {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t offset = 0;      // of its first image
  uint64_t imageBytes = 0;  // of each of its layers x faces images
};

inline constexpr int kMaxContainerLevels = 32;

// A read's outcome. On kLoaded with kBlocks or kPixels `data` holds `bytes`
// bytes laid out as at the top of this file (pixels of `components`
// bytes); the caller frees it with the allocator's release (free without
// one). Otherwise `data` is null and nothing needs freeing. The levels'
// sizes are set from the header on kLoaded, kTooLarge and kUnsupported
// pixels.
struct ContainerResult {
  ContainerStatus status = ContainerStatus::kNotAContainer;
  unsigned char* data = nullptr;
  uint64_t bytes = 0;
  int components = 0;   // kPixels: bytes a pixel (4 for BC1 with facts.bc1Alpha)
  bool inFile = false;  // kBlocksInPlace: `data` is the file, the levels where it has them
  ContainerLevel levels[kMaxContainerLevels] = {};
  uint64_t damagedAt = 0;  // kDamaged: the offset of the field at fault
  int systemError = 0;     // kUnreadable: the errno of the open or read
  // Empty on kLoaded; else the name, the field and the reason, as
  // "sky.dds: mip map count 14 is more than a 64 x 64 texture has (7)".
  char message[320] = {};
  ContainerFacts facts;

  bool Loaded() const { return status == ContainerStatus::kLoaded; }
  // The image of a level, layer and face, or null past them or without data.
  const unsigned char* Image(int level, int layer, int face) const {
    if (!data || level < 0 || level >= facts.levels || layer < 0 || layer >= facts.layers ||
        face < 0 || face >= facts.faces)
      return nullptr;
    const ContainerLevel& at = levels[level];
    return data + at.offset + (uint64_t(layer) * facts.faces + face) * at.imageBytes;
  }
};

QUORVANE_CONTAINER_API ContainerResult ReadContainer(const ContainerSource& source,
                                                     const ContainerOptions& options = {});

// "loaded", "not-a-container", ...; "unknown" for a value no enumerator holds.
QUORVANE_CONTAINER_API const char* StatusName(ContainerStatus status);

// The value of the entry `key` in the key/value data of the KTX2 file of
// `size` bytes at `file`, up to its NUL (or the entry's end): true where
// the file is a KTX2 file whose key/value data lies within it and holds
// that key. Nothing else of the file is checked: ReadContainer does that.
QUORVANE_CONTAINER_API bool FindKtx2Value(const unsigned char* file, size_t size, const char* key,
                                          std::string* value);

// "DDS", "KTX" or "KTX2" where the first of the `size` bytes are that
// container's magic, as ReadContainer tells them; else null.
QUORVANE_CONTAINER_API const char* ContainerOfContent(const unsigned char* bytes, size_t size);

// The suffixes that name a container file, lower-case and without the dot
// ("dds", "ktx", "ktx2"), `*count` of them; static, never freed.
QUORVANE_CONTAINER_API const char* const* ContainerSuffixes(size_t* count);

// A texture to be written, laid out as at the top of this file; the caller
// owns the bytes.
struct TextureView {
  TextureFormat format = TextureFormat::kUnknown;
  bool srgb = false;
  bool bc1Alpha = false;  // KTX2 names BC1 with punch-through alpha; DDS's BC1 has it always
  uint32_t width = 0;
  uint32_t height = 0;
  int levels = 1;  // each half the one above, rounded down, at least 1
  int layers = 1;
  int faces = 1;       // 1, or 6 for a cube map
  bool array = false;  // write an array even of 1 layer
  TextureRows rows = TextureRows::kTopFirst;
  const unsigned char* data = nullptr;
  size_t bytes = 0;
};

enum class ContainerKind { kDds, kKtx2 };

// An entry of a KTX2 file's key/value data: a key of the application's own
// (not one starting "KTX" or "ktx", which the format keeps) and its value,
// written with a NUL at its end.
struct ContainerKeyValue {
  std::string key;
  std::string value;
};

struct ContainerWriteOptions {
  ContainerKind kind = ContainerKind::kKtx2;
  // KTX2 only; Zstandard needs a build with it (QUORVANE_WITH_ZSTD).
  Supercompression supercompression = Supercompression::kNone;
  int zstdLevel = 9;
  // DDS: the DX10 header even where the legacy one can say the format.
  bool ddsDx10 = false;
  // KTX2: entries written beside the writer's own, all sorted by key (a
  // DDS has no key/value data: refused, kUnsupported).
  std::vector<ContainerKeyValue> keyValues;
};

enum class ContainerWriteStatus {
  kWritten,
  kInvalidTexture,  // sizes, counts or bytes that do not agree: the message says which
  kUnsupported,     // the container cannot hold it (as DDS rows bottom first whose blocks
                    // cannot be turned round): the message says why
  kUnwritable,      // the file cannot be written: `systemError` holds the errno
  kOutOfMemory,
};

struct ContainerWriteResult {
  ContainerWriteStatus status = ContainerWriteStatus::kInvalidTexture;
  std::vector<unsigned char> bytes;  // the file, for WriteContainer
  int systemError = 0;
  char message[320] = {};
};

// The file's bytes. A DDS holds rows top first: bottom-first pixels are
// turned round, as are bottom-first BC1 to BC5 blocks of levels whose
// height is a multiple of 4 or under 4 (their rows are moved within each
// block, which loses nothing); other bottom-first blocks are kUnsupported.
// A KTX2 file keeps the rows as given and says so in KTXorientation ("rd"
// top first, "ru" bottom first).
QUORVANE_CONTAINER_API ContainerWriteResult WriteContainer(const TextureView& texture,
                                                           const ContainerWriteOptions& options);
// Writes the file at `path`, `bytes` left empty.
QUORVANE_CONTAINER_API ContainerWriteResult WriteContainerFile(
    const char* path, const TextureView& texture, const ContainerWriteOptions& options);

// A texture of the compressor's output: its format and levels, one layer
// and face, the rows in the order of the picture compressed (a PictureView
// is bottom row first; a picture read top row first compresses to blocks a
// DDS takes at any height). `storage` is filled with the levels' blocks one
// after another and the view reads it. kUnknown format for a failed result
// or a format with no row here.
QUORVANE_CONTAINER_API TextureView TextureOfCompression(const CompressionResult& compressed,
                                                        bool srgb, TextureRows rows,
                                                        std::vector<unsigned char>& storage);

// The pixels of a picture as a texture: one level, no compression, in
// kL8 (1 component), kL8A8 (2), kR8G8B8 (3) or kR8G8B8A8 (4). The view
// reads the picture's pixels in place.
QUORVANE_CONTAINER_API TextureView TextureOfPicture(const PictureView& picture, bool srgb,
                                                    TextureRows rows);

// The bytes of the images a texture of the view's format and shape (size,
// levels, layers, faces) holds, whatever its data; 0 for no valid shape or
// past UINT64_MAX.
QUORVANE_CONTAINER_API uint64_t TextureBytes(const TextureView& texture);

// The images of a kBlocks read as a texture to write again, reading its data
// in place; kUnknown format for a read that holds none (kFacts, kPixels, or
// `inFile`).
QUORVANE_CONTAINER_API TextureView TextureOfRead(const ContainerResult& read);

// The format a texture of the compressor's BlockFormat is stored in, and
// back: kUnknown / kAutomatic where there is none.
QUORVANE_CONTAINER_API TextureFormat TextureFormatOf(BlockFormat format);
QUORVANE_CONTAINER_API BlockFormat BlockFormatOf(TextureFormat format);

// "written", "invalid-texture", ...; "unknown" for a value no enumerator holds.
QUORVANE_CONTAINER_API const char* StatusName(ContainerWriteStatus status);

}  // namespace quorvane

#endif
