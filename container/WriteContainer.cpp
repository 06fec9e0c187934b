/*
 * Builds a DDS or KTX2 file in memory from a view of texture data, and can then store it on disk.
 * WriteContainer checks the view first, and the offsets and sizes found there are what WriteDds
 * and WriteKtx2 use to reach the images, with no further bounds checks. Each refusal goes through
 * Say, which sets status and message together, and bytes are kept only when the status ends as
 * kWritten. The functions at the end make views from a read container, a compression result or a
 * picture; those views borrow their data, so its owner must outlive them.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "ContainerParse.h"
#include "TexturePixels.h"

#ifdef QUORVANE_HAVE_ZSTD
#include <zstd.h>
#endif

namespace quorvane {
namespace {

using detail::FormatRow;

// The attribute lets the compiler check the arguments against the format string, which is the
// third parameter.
void Say(ContainerWriteResult& result, ContainerWriteStatus status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Say(ContainerWriteResult& result, ContainerWriteStatus status, const char* format, ...) {
  result.status = status;
  va_list args;
  va_start(args, format);
  // A message too long for the fixed buffer is cut short, still ending in NUL.
  vsnprintf(result.message, sizeof result.message, format, args);
  va_end(args);
}

// Bytes go out low first by shifting, so the file is little-endian whatever the host's order.
void Put32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// Overwrites four bytes that must already exist; it patches fields whose values are known only
// later.
void Set32(std::vector<unsigned char>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
void Set64(std::vector<unsigned char>& out, size_t at, uint64_t value) {
  Set32(out, at, static_cast<uint32_t>(value));
  Set32(out, at + 4, static_cast<uint32_t>(value >> 32));
}
// The alignment counts from the start of the file, as `out` holds the file from its first byte.
// The remainder test also works for alignments such as 12 that are no power of two.
void PadTo(std::vector<unsigned char>& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

// Where a checked texture's images lie in its bytes.
struct ViewLevels {
  // Counted from the view's data. A level's images follow one another without gaps, so image i
  // starts at offset + i * imageBytes.
  uint64_t offset[kMaxContainerLevels];
  uint64_t imageBytes[kMaxContainerLevels];
};

// The bytes the view's shape needs, and where each level lies in them; 0
// with the reason in `result` for a shape no texture has.
uint64_t ShapeBytes(const TextureView& texture, ViewLevels& levels, ContainerWriteResult& result) {
  const FormatRow* row = detail::RowOf(texture.format);
  if (!row) {
    Say(result, ContainerWriteStatus::kInvalidTexture, "format %d is none of TextureFormat's",
        static_cast<int>(texture.format));
    return 0;
  }
  // Counts are checked before they are multiplied, so a negative one cannot turn into a huge
  // unsigned number below.
  if (texture.width == 0 || texture.height == 0 || texture.levels < 1 ||
      texture.levels > detail::MostLevels(texture.width, texture.height) || texture.layers < 1 ||
      (texture.faces != 1 && texture.faces != 6) ||
      (texture.faces == 6 && texture.width != texture.height)) {
    Say(result, ContainerWriteStatus::kInvalidTexture,
        "%u x %u with %d levels, %d layers and %d faces: no texture has that shape", texture.width,
        texture.height, texture.levels, texture.layers, texture.faces);
    return 0;
  }
  // Levels come largest first, each with all its layers and faces. For 4 x 4 pixels of 4 bytes
  // with 3 levels and 2 layers, the images take 64, 16 and 4 bytes, the offsets are 0, 128 and
  // 160, and the total is 168.
  uint64_t images = uint64_t(texture.layers) * texture.faces, total = 0;
  for (int level = 0; level < texture.levels; ++level) {
    levels.offset[level] = total;
    levels.imageBytes[level] =
        TextureImageBytes(texture.format, detail::LevelSize(texture.width, level),
                          detail::LevelSize(texture.height, level));
    uint64_t levelBytes;
    // A wrapped total could match a small buffer by chance and let the writers read past it, so
    // both steps are checked for overflow.
    if (__builtin_mul_overflow(levels.imageBytes[level], images, &levelBytes) ||
        __builtin_add_overflow(total, levelBytes, &total)) {
      Say(result, ContainerWriteStatus::kInvalidTexture, "its images pass 2^64 bytes");
      return 0;
    }
  }
  return total;
}

bool CheckView(const TextureView& texture, ViewLevels& levels, ContainerWriteResult& result) {
  uint64_t total = ShapeBytes(texture, levels, result);
  // The reason is already in `result` here, so it must not be overwritten.
  if (total == 0) return false;
  // The size must match exactly: surplus bytes are refused as well as missing ones. A null pointer
  // is reported as 0 bytes given.
  if (!texture.data || total != texture.bytes) {
    Say(result, ContainerWriteStatus::kInvalidTexture,
        "its images take %llu bytes, where %zu are given", static_cast<unsigned long long>(total),
        texture.data ? texture.bytes : 0);
    return false;
  }
  return true;
}

// Appends one image, turned round where the rows asked differ from the view's.
void PutImage(std::vector<unsigned char>& out, const TextureView& texture, int level,
              const unsigned char* image, uint64_t bytes, bool flip) {
  // An offset is kept instead of a pointer because the resize may move the buffer.
  size_t at = out.size();
  out.resize(at + bytes);
  if (flip)
    detail::CopyFlipped(texture.format, detail::LevelSize(texture.width, level),
                        detail::LevelSize(texture.height, level), image, out.data() + at);
  else
    memcpy(out.data() + at, image, bytes);
}

void WriteDds(const TextureView& texture, const ViewLevels& levels,
              const ContainerWriteOptions& options, ContainerWriteResult& result) {
  const FormatRow& row = *detail::RowOf(texture.format);
  // The legacy header has no place for sRGB or arrays, so either one forces the DX10 header, even
  // for an array of one layer. So does a format with neither a FourCC nor channel masks.
  bool legacy = !options.ddsDx10 && !texture.srgb && texture.layers == 1 && !texture.array &&
                (row.fourCC != 0 || row.masks.bits != 0);
  uint32_t dxgi = texture.srgb ? row.dxgiSrgb : row.dxgi;
  if (!legacy && dxgi == 0) {
    Say(result, ContainerWriteStatus::kUnsupported, "DDS has no DXGI format for %s%s%s", row.name,
        texture.srgb ? " sRGB" : "",
        row.fourCC != 0 || row.masks.bits != 0
            ? ", which only the legacy header, without arrays, holds"
            : "");
    return;
  }
  bool flip = texture.rows == TextureRows::kBottomFirst;
  // Each level is tested before a byte is written, because small levels can fail where the first
  // passes: a BC1 texture 12 high has a second level 6 high, which cannot be turned round.
  for (int level = 0; flip && level < texture.levels; ++level)
    if (!detail::CanFlipBlocks(texture.format, detail::LevelSize(texture.height, level))) {
      Say(result, ContainerWriteStatus::kUnsupported,
          "a DDS holds rows top first, and %s blocks of a level %u high cannot be turned round: "
          "compress the picture top row first",
          row.name, detail::LevelSize(texture.height, level));
      return;
    }
  std::vector<unsigned char>& out = result.bytes;
  bool blocks = row.blockSize == 4;
  // From here on the order of the calls is the header's layout; a field added, dropped or moved
  // shifts all that follow.
  Put32(out, detail::kDdsMagic);
  Put32(out, 124);
  Put32(out, detail::kDdsdCaps | detail::kDdsdHeight | detail::kDdsdWidth |
                 detail::kDdsdPixelFormat | detail::kDdsdMipMapCount |
                 (blocks ? detail::kDdsdLinearSize : detail::kDdsdPitch));
  Put32(out, texture.height);
  Put32(out, texture.width);
  // Block formats give the bytes of the whole first image, others the bytes of one row. A value
  // that does not fit 32 bits is written as 0.
  uint64_t pitch = blocks ? levels.imageBytes[0] : uint64_t(texture.width) * row.unitBytes;
  Put32(out, pitch > UINT32_MAX ? 0 : static_cast<uint32_t>(pitch));
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(texture.levels));
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  Put32(out, 32);
  // A FourCC and channel masks exclude each other: with a FourCC, the bit count and the four masks
  // are written as five zeros.
  if (!legacy || row.fourCC != 0) {
    Put32(out, detail::kDdpfFourCC);
    Put32(out, legacy ? row.fourCC : detail::FourCC('D', 'X', '1', '0'));
    for (int i = 0; i < 5; ++i) Put32(out, 0);
  } else {
    const detail::DdsMasks& masks = row.masks;
    Put32(out, masks.flags);
    Put32(out, 0);
    for (uint32_t value : {masks.bits, masks.red, masks.green, masks.blue, masks.alpha})
      Put32(out, value);
  }
  bool cube = texture.faces == 6;
  // Either mip levels or cube faces make the surface complex.
  Put32(out, detail::kDdsCapsTexture |
                 (texture.levels > 1 ? detail::kDdsCapsComplex | detail::kDdsCapsMipMap : 0) |
                 (cube ? detail::kDdsCapsComplex : 0));
  Put32(out, cube ? detail::kDdsCaps2Cubemap | detail::kDdsCaps2AllFaces : 0);
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  if (!legacy) {
    Put32(out, dxgi);
    Put32(out, detail::kDx10Texture2D);
    Put32(out, cube ? detail::kDx10MiscTextureCube : 0);
    // For cubes this counts whole cubes and not faces: 2 layers of 6 faces write 2, though 12
    // images follow.
    Put32(out, static_cast<uint32_t>(texture.layers));
    Put32(out, 0);
  }
  uint64_t images = uint64_t(texture.layers) * texture.faces;
  out.reserve(out.size() + texture.bytes);
  // DDS stores each image with all its levels before the next image, while the view stores each
  // level with all its images, so the loops nest the other way round and every read jumps. In a
  // view with level offsets 0, 128 and 160 and a second level of 16-byte images, image 1 of level
  // 1 is read at 128 + 16 = 144.
  for (uint64_t image = 0; image < images; ++image)
    for (int level = 0; level < texture.levels; ++level)
      PutImage(out, texture, level,
               texture.data + levels.offset[level] + image * levels.imageBytes[level],
               levels.imageBytes[level], flip);
  result.status = ContainerWriteStatus::kWritten;
}

// A key/value entry: its length, the key and NUL, the value, padding to 4.
void PutKeyValue(std::vector<unsigned char>& out, const char* key, const char* value) {
  // The length counts both NULs but not the padding: KTXorientation with "rd" gives 15 + 3 = 18,
  // so the entry takes 4 + 18 = 22 bytes, padded to 24. strlen relies on RefusedKeyValue having
  // turned away strings with a NUL inside.
  size_t keyBytes = strlen(key) + 1, valueBytes = strlen(value) + 1;
  Put32(out, static_cast<uint32_t>(keyBytes + valueBytes));
  out.insert(out.end(), key, key + keyBytes);
  out.insert(out.end(), value, value + valueBytes);
  PadTo(out, 4);
}

// A supercompressed texture's descriptor is unsized: its bytes a plane are 0.
void PutDfd(std::vector<unsigned char>& out, const FormatRow& row, bool srgb, bool unsized) {
  uint32_t blockBytes = detail::kDfdBasicBlockBytes + detail::kDfdSampleBytes * row.samples;
  // The total counts its own four bytes as well as the block.
  Put32(out, 4 + blockBytes);
  Put32(out, 0);  // Khronos, basic format
  Put32(out, 2 | blockBytes << 16);
  bool blocks = row.blockSize == 4;
  out.push_back(row.dfdModel);
  out.push_back(detail::kDfdPrimariesBt709);
  out.push_back(srgb ? detail::kDfdTransferSrgb : detail::kDfdTransferLinear);
  out.push_back(0);  // straight alpha
  // Block dimensions are stored less one, so 4 x 4 is written as 3 and 3, and single pixels as 0.
  Put32(out, blocks ? 3 | 3 << 8 : 0);
  Put32(out, unsized ? 0 : static_cast<uint32_t>(row.unitBytes));
  Put32(out, 0);
  for (int i = 0; i < row.samples; ++i) {
    const detail::DfdSample& sample = row.sample[i];
    uint32_t channel = sample.channel;
    // Alpha stays linear in an sRGB texture, so its sample is marked as exempt from the transfer
    // function.
    if (srgb && channel == detail::kDfdChannelAlpha) channel |= detail::kDfdLinearQualifier;
    Put32(out, sample.bitOffset | uint32_t(sample.bitLength) << 16 | channel << 24);
    Put32(out, 0);
    Put32(out, 0);
    // The bit length is held less one: 7 means 8 bits, and (1 << 8) - 1 gives the upper limit 255.
    // Block samples span the full 32-bit range instead.
    Put32(out, blocks ? 0xFFFFFFFFu : (1u << (sample.bitLength + 1)) - 1);
  }
}

// The first entry a KTX2 file cannot hold as the caller's, or null.
const ContainerKeyValue* RefusedKeyValue(const std::vector<ContainerKeyValue>& entries) {
  for (const ContainerKeyValue& entry : entries) {
    // Only the all-capital and all-small prefixes are reserved. The writer adds its own KTX
    // entries later, so a caller's entry cannot clash with them.
    bool kept =
        strncmp(entry.key.c_str(), "KTX", 3) == 0 || strncmp(entry.key.c_str(), "ktx", 3) == 0;
    if (entry.key.empty() || kept || entry.key.find('\0') != std::string::npos ||
        entry.value.find('\0') != std::string::npos)
      return &entry;
  }
  return nullptr;
}

// Rows are never turned round here, since KTXorientation records which way they run; bottom-first
// blocks that WriteDds refuses can therefore be stored.
void WriteKtx2(const TextureView& texture, const ViewLevels& levels,
               const ContainerWriteOptions& options, ContainerWriteResult& result) {
  const FormatRow& row = *detail::RowOf(texture.format);
  uint32_t vk = texture.srgb ? row.vkSrgb : row.vk;
  if (vk == 0) {
    Say(result, ContainerWriteStatus::kUnsupported, "KTX2 has no Vulkan format for %s%s", row.name,
        texture.srgb ? " sRGB" : "");
    return;
  }
  // Vulkan numbers BC1 as RGB, RGB sRGB, RGBA, RGBA sRGB, so the alpha form lies two above its
  // opaque one, with or without sRGB.
  if (texture.format == TextureFormat::kBC1 && texture.bc1Alpha) vk += 2;
  bool zstd = options.supercompression == Supercompression::kZstandard;
#ifndef QUORVANE_HAVE_ZSTD
  if (zstd) {
    Say(result, ContainerWriteStatus::kUnsupported,
        "Zstandard supercompression, which this build leaves out");
    return;
  }
#endif
  std::vector<unsigned char>& out = result.bytes;
  out.insert(out.end(), detail::kKtx2Identifier, detail::kKtx2Identifier + 12);
  // A texture that is no array writes 0 layers, which KTX2 tells apart from an array of one.
  for (uint32_t value :
       {vk, 1u, texture.width, texture.height, 0u,
        texture.array ? static_cast<uint32_t>(texture.layers) : 0u,
        static_cast<uint32_t>(texture.faces), static_cast<uint32_t>(texture.levels),
        zstd ? detail::kKtx2SchemeZstd : detail::kKtx2SchemeNone})
    Put32(out, value);
  // The index and the level table are reserved as zeros and filled in later, once the offsets are
  // known. Positions are kept as numbers because `out` may move as it grows.
  size_t index = out.size();
  out.resize(detail::kKtx2HeaderBytes + detail::kKtx2LevelEntryBytes * texture.levels);
  size_t dfdStart = out.size();
  PutDfd(out, row, texture.srgb, zstd);
  size_t kvdStart = out.size();
  std::vector<std::pair<std::string, std::string>> entries = {
      {"KTXorientation", texture.rows == TextureRows::kTopFirst ? "rd" : "ru"},
      {"KTXwriter", "Quorvane " QUORVANE_VERSION}};
  if (row.swizzle) entries.emplace_back("KTXswizzle", row.swizzle);
  for (const ContainerKeyValue& entry : options.keyValues)
    entries.emplace_back(entry.key, entry.value);
  // KTX2 wants entries sorted by key, so the writer's own and the caller's are merged before any
  // is written.
  std::sort(entries.begin(), entries.end());
  for (const auto& [key, value] : entries) PutKeyValue(out, key.c_str(), value.c_str());
  Set32(out, index, static_cast<uint32_t>(dfdStart));
  Set32(out, index + 4, static_cast<uint32_t>(kvdStart - dfdStart));
  Set32(out, index + 8, static_cast<uint32_t>(kvdStart));
  Set32(out, index + 12, static_cast<uint32_t>(out.size() - kvdStart));
  // No supercompression global data: index + 16 to + 32 stay 0.
  size_t alignment = 1;
  // Uncompressed levels start at a common multiple of the unit size and 4: units of 1, 2, 3 and 8
  // bytes give 4, 4, 12 and 8. Zstandard data needs no alignment and is packed without gaps.
  if (!zstd) alignment = row.unitBytes % 4 == 0 ? row.unitBytes : row.unitBytes == 3 ? 12 : 4;
  uint64_t images = uint64_t(texture.layers) * texture.faces;
  // KTX2 stores the smallest level first, while the level table runs from the largest, so each
  // entry is found by its level and not by writing order.
  for (int level = texture.levels - 1; level >= 0; --level) {
    PadTo(out, alignment);
    size_t start = out.size();
    // This product cannot overflow, as ShapeBytes has already checked the same one.
    uint64_t bytes = levels.imageBytes[level] * images;
    const unsigned char* data = texture.data + levels.offset[level];
    uint64_t stored = bytes;
#ifdef QUORVANE_HAVE_ZSTD
    if (zstd) {
      // The buffer grows to the worst case, Zstandard writes straight into it, and the resize
      // after the check cuts it to the real size.
      size_t bound = ZSTD_compressBound(bytes);
      out.resize(start + bound);
      stored = ZSTD_compress(out.data() + start, bound, data, bytes, options.zstdLevel);
      // Zstandard returns errors as very large sizes, so this test must come before `stored` is
      // used as a length.
      if (ZSTD_isError(stored)) {
        Say(result, ContainerWriteStatus::kOutOfMemory, "Zstandard failed on level %d: %s", level,
            ZSTD_getErrorName(stored));
        return;
      }
      out.resize(start + stored);
    }
#endif
    if (!zstd) out.insert(out.end(), data, data + bytes);
    size_t entry = detail::kKtx2HeaderBytes + detail::kKtx2LevelEntryBytes * level;
    // An entry holds the offset, the stored length and the unpacked length; without
    // supercompression the two lengths are equal.
    Set64(out, entry, start);
    Set64(out, entry + 8, stored);
    Set64(out, entry + 16, bytes);
  }
  result.status = ContainerWriteStatus::kWritten;
}

}  // namespace

ContainerWriteResult WriteContainer(const TextureView& texture,
                                    const ContainerWriteOptions& options) {
  ContainerWriteResult result;
  ViewLevels levels;
  if (!CheckView(texture, levels, result)) return result;
  try {
    if (options.kind == ContainerKind::kDds) {
      // Options a DDS cannot hold are refused instead of silently dropped.
      if (options.supercompression != Supercompression::kNone)
        Say(result, ContainerWriteStatus::kUnsupported, "DDS has no supercompression");
      else if (!options.keyValues.empty())
        Say(result, ContainerWriteStatus::kUnsupported, "DDS has no key/value data");
      else
        WriteDds(texture, levels, options, result);
    } else if (const ContainerKeyValue* refused = RefusedKeyValue(options.keyValues)) {
      Say(result, ContainerWriteStatus::kInvalidTexture,
          "key/value entry '%s': an empty key, one the format keeps (KTX...), or a NUL inside",
          refused->key.c_str());
    } else {
      WriteKtx2(texture, levels, options, result);
    }
  } catch (const std::bad_alloc&) {
    Say(result, ContainerWriteStatus::kOutOfMemory, "no memory for the file");
  }
  // A writer may stop halfway, after a Zstandard error or a failed allocation, so the partial file
  // is dropped here for every failure.
  if (result.status != ContainerWriteStatus::kWritten) result.bytes.clear();
  return result;
}

ContainerWriteResult WriteContainerFile(const char* path, const TextureView& texture,
                                        const ContainerWriteOptions& options) {
  ContainerWriteResult result = WriteContainer(texture, options);
  if (result.status != ContainerWriteStatus::kWritten) return result;
  // The file is opened only after the bytes are complete, so a refused texture leaves an existing
  // file at the path untouched.
  FILE* file = fopen(path, "wb");
  bool written =
      file && fwrite(result.bytes.data(), 1, result.bytes.size(), file) == result.bytes.size();
  // errno is saved at once because fclose may change it.
  int error = errno;
  // Buffered bytes may reach the disk only on closing, so a failed fclose also counts as a failed
  // write. An earlier error is kept in preference to this one.
  if (file && fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  // The bytes are dropped on success as well: the caller gets the status, not a second copy of the
  // file.
  result.bytes.clear();
  if (!written) {
    result.systemError = error;
    Say(result, ContainerWriteStatus::kUnwritable, "%s: cannot be written: %s", path,
        strerror(error));
  }
  return result;
}

// Needs only the shape, not data or bytes, so it can size a buffer before one exists; 0 means the
// shape is invalid.
uint64_t TextureBytes(const TextureView& texture) {
  ContainerWriteResult unused;
  ViewLevels levels;
  return ShapeBytes(texture, levels, unused);
}

TextureView TextureOfRead(const ContainerResult& read) {
  TextureView texture;
  const ContainerFacts& facts = read.facts;
  // Only images still in their stored format can be described by it, so a result with pixel
  // components, or one left in the file, gives the default view.
  if (!read.Loaded() || !read.data || read.components != 0 || read.inFile) return texture;
  texture = {.format = facts.format,
             .srgb = facts.srgb,
             .bc1Alpha = facts.bc1Alpha,
             .width = facts.width,
             .height = facts.height,
             .levels = facts.levels,
             .layers = facts.layers,
             .faces = facts.faces,
             .array = facts.array,
             .rows = facts.rows,
             .data = read.data,
             .bytes = static_cast<size_t>(read.bytes)};
  return texture;
}

// The levels' blocks are joined in `storage`, which the view points into; it must stay alive and
// unchanged while the view is used.
TextureView TextureOfCompression(const CompressionResult& compressed, bool srgb, TextureRows rows,
                                 std::vector<unsigned char>& storage) {
  TextureView texture;
  TextureFormat format = TextureFormatOf(compressed.format);
  // This returns before `storage` is cleared, so a failed compression leaves its contents alone.
  if (compressed.status != CompressionStatus::kOk || compressed.levels.empty() ||
      format == TextureFormat::kUnknown)
    return texture;
  storage.clear();
  // Joining the levels in order with no gaps gives the layout ShapeBytes computes for one image a
  // level.
  for (const CompressedLevel& level : compressed.levels)
    storage.insert(storage.end(), level.blocks.begin(), level.blocks.end());
  texture.format = format;
  texture.srgb = srgb;
  texture.width = static_cast<uint32_t>(compressed.levels[0].width);
  texture.height = static_cast<uint32_t>(compressed.levels[0].height);
  texture.levels = static_cast<int>(compressed.levels.size());
  texture.rows = rows;
  texture.data = storage.data();
  texture.bytes = storage.size();
  return texture;
}

TextureView TextureOfPicture(const PictureView& picture, bool srgb, TextureRows rows) {
  static const TextureFormat kOfComponents[] = {TextureFormat::kL8, TextureFormat::kL8A8,
                                                TextureFormat::kR8G8B8, TextureFormat::kR8G8B8A8};
  TextureView texture;
  // The range check on components also guards the table lookup below, where 1 component picks
  // entry 0.
  if (picture.components < 1 || picture.components > 4 || picture.width < 1 || picture.height < 1 ||
      !picture.pixels)
    return texture;
  texture.format = kOfComponents[picture.components - 1];
  texture.srgb = srgb;
  texture.width = static_cast<uint32_t>(picture.width);
  texture.height = static_cast<uint32_t>(picture.height);
  texture.rows = rows;
  texture.data = picture.pixels;
  // Widening the first factor keeps the product out of int: 30000 x 30000 x 4 is 3.6 billion, past
  // int's range.
  texture.bytes = size_t(picture.width) * picture.height * picture.components;
  return texture;
}

}  // namespace quorvane
