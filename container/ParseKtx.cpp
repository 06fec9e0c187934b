// KTX2: the header, the level index, the data format descriptor, the
// key/value data, then the levels, smallest first. KTX: the header, the
// key/value data, then each level's size and images, largest first.
#include <cstring>
#include <string>

#include "ContainerParse.h"

namespace quorvane::detail {
namespace {

// Walks key/value entries of `bytes` at `at` (each a 32-bit length, the key
// and its NUL, the value, then padding to 4), handing each to found(key,
// value, valueBytes); false with a kDamaged verdict on an entry that runs
// past the data. `swap` reads big-endian lengths (KTX's other endianness).
template <typename Found>
bool WalkKeyValues(const unsigned char* data, uint64_t bytes, uint64_t at, bool swap,
                   ParseVerdict& verdict, Found found) {
  // Stays a multiple of 4, as each step is a 4-byte length plus a padded entry. A tail of fewer
  // than 4 bytes ends the walk without a fault.
  uint64_t pos = 0;
  // The last entry's padding may pass the end of the data.
  while (pos + 4 <= bytes) {
    uint32_t length = Load32(data + pos);
    if (swap) length = __builtin_bswap32(length);
    // The loop's condition keeps the right side from wrapping below zero.
    if (length > bytes - pos - 4)
      return Refuse(verdict, ContainerStatus::kDamaged, at + pos,
                    "a key/value entry of %u bytes runs past the key/value data", length);
    const unsigned char* entry = data + pos + 4;
    // The search stays inside the entry. An entry of length 0 has no NUL either and is refused.
    const void* nul = memchr(entry, 0, length);
    if (!nul)
      return Refuse(verdict, ContainerStatus::kDamaged, at + pos, "a key with no NUL at its end");
    size_t keyBytes = static_cast<const unsigned char*>(nul) - entry;
    // The key may be used as a C string, but the value need not end in a NUL, so a callback must
    // keep to its byte count.
    found(reinterpret_cast<const char*>(entry), entry + keyBytes + 1, length - keyBytes - 1);
    // For "KTXorientation" with the value "rd" and its NUL, the length is 14 + 1 + 3 = 18, padded
    // to 20, so the next entry starts 24 bytes on. The 64-bit sum keeps a length near 2^32 from
    // wrapping.
    pos += 4 + ((uint64_t(length) + 3) & ~uint64_t(3));
  }
  return true;
}

// The value may lack a NUL or be longer than the field. It is cut at whichever comes first, its
// NUL, its end or the field's last byte but one, and closed with a NUL, so later string searches
// stay inside the field.
void KeepOrientation(ContainerFacts& facts, const unsigned char* value, size_t bytes) {
  size_t length = strnlen(reinterpret_cast<const char*>(value), bytes);
  if (length >= sizeof facts.orientation) length = sizeof facts.orientation - 1;
  memcpy(facts.orientation, value, length);
  facts.orientation[length] = 0;
}

// The DFD's first basic block must describe the format as its row does:
// the colour model, the transfer, the bytes of a block or pixel.
bool CheckDfd(const unsigned char* file, uint64_t size, uint64_t offset, uint64_t length,
              const FormatRow& row, bool srgb, bool supercompressed, ParseVerdict& verdict) {
  if (offset > size || length > size - offset)
    return Refuse(verdict, ContainerStatus::kDamaged, 48,
                  "the data format descriptor (%llu bytes at %llu) lies past the file's end",
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset));
  // The length is tested first so that the total size is read from bytes that exist. The message
  // needs the same care, as it is also reached with fewer than 4 bytes.
  if (length < 4 + kDfdBasicBlockBytes || Load32(file + offset) != length)
    return Refuse(verdict, ContainerStatus::kDamaged, offset,
                  "a data format descriptor of %llu bytes whose total size says %u",
                  static_cast<unsigned long long>(length), length >= 4 ? Load32(file + offset) : 0);
  const unsigned char* block = file + offset + 4;
  // The first word holds the vendor and descriptor type, both 0 for a basic block. The upper half
  // of the second is the block's size, which must cover the fields read below and stay within the
  // descriptor.
  uint32_t blockBytes = Load32(block + 4) >> 16;
  if (Load32(block) != 0 || blockBytes < kDfdBasicBlockBytes || blockBytes > length - 4)
    return Refuse(verdict, ContainerStatus::kDamaged, offset + 4,
                  "the data format descriptor's first block is no basic block of its size");
  // Byte 9, the colour primaries, lies between these two and is not compared.
  uint8_t model = block[8], transfer = block[10];
  // A supercompressed texture's descriptor is unsized (0 bytes a plane).
  bool sized = block[16] == row.unitBytes || (supercompressed && block[16] == 0);
  if (model != row.dfdModel || !sized || transfer != (srgb ? kDfdTransferSrgb : kDfdTransferLinear))
    return Refuse(verdict, ContainerStatus::kDamaged, offset + 12,
                  "a data format descriptor of colour model %u, transfer %u and %u bytes a "
                  "block, not %s's",
                  model, transfer, block[16], row.name);
  return true;
}

// The two BC1 formats with alpha are looked up as the two without, 133 as 131 and 134 as 132, so
// both kinds share a row and keep their sRGB sense. bc1Alpha carries the difference.
const FormatRow* RowOfVk(uint32_t vk, bool& srgb, bool& bc1Alpha) {
  if (vk == 133 || vk == 134) {
    bc1Alpha = true;
    vk -= 2;
  }
  return RowNamed(&FormatRow::vk, &FormatRow::vkSrgb, vk, srgb);
}

// A row of Vulkan format `row` stored with KTXswizzle `swizzle`: grey for
// the swizzles that say so.
const FormatRow* Swizzled(const FormatRow* row, const char* swizzle) {
  int count;
  const FormatRow* rows = FormatRows(&count);
  // A row must share the Vulkan format and name this swizzle. When none does, the row passed in
  // stands, so an unknown swizzle is ignored and not refused.
  for (int i = 0; i < count; ++i)
    if (rows[i].swizzle && rows[i].vk == row->vk && strncmp(rows[i].swizzle, swizzle, 4) == 0)
      return &rows[i];
  return row;
}

}  // namespace

// The order matters in places: the row comes first because messages and the descriptor check use
// it, the level count is checked before the index is measured, and the key/value data is read
// before the format is settled, since a swizzle there can change it.
bool ParseKtx2(const unsigned char* file, uint64_t size, ContainerLayout& layout,
               ParseVerdict& verdict) {
  ContainerFacts& facts = layout.facts;
  if (!StartHeader(facts, "KTX2", size, kKtx2HeaderBytes, verdict)) return false;
  facts.vkFormat = Load32(file + 12);
  uint32_t typeSize = Load32(file + 16);
  facts.width = Load32(file + 20);
  facts.height = Load32(file + 24);
  uint32_t depth = Load32(file + 28), layers = Load32(file + 32), faces = Load32(file + 36),
           levels = Load32(file + 40), scheme = Load32(file + 44);
  uint32_t dfdOffset = Load32(file + 48), dfdLength = Load32(file + 52),
           kvdOffset = Load32(file + 56), kvdLength = Load32(file + 60);
  const FormatRow* row = RowOfVk(facts.vkFormat, facts.srgb, facts.bc1Alpha);
  if (!row)
    return Refuse(verdict, ContainerStatus::kUnsupported, 12, "Vulkan format %u", facts.vkFormat);
  if (typeSize != 1)
    return Refuse(verdict, ContainerStatus::kDamaged, 16, "type size %u, not 1 for %s", typeSize,
                  row->name);
  // Tested ahead of CheckSize, which would call a height of 0 damaged. Here it stands for a
  // texture of one dimension, which is valid but not read.
  if (facts.height == 0)
    return Refuse(verdict, ContainerStatus::kUnsupported, 24, "a one-dimensional texture");
  if (depth != 0)
    return Refuse(verdict, ContainerStatus::kUnsupported, 28, "a volume texture (depth %u)", depth);
  if (faces != 1 && faces != 6)
    return Refuse(verdict, ContainerStatus::kDamaged, 36, "face count %u, not 1 or 6", faces);
  if (faces == 6 && facts.width != facts.height)
    return Refuse(verdict, ContainerStatus::kDamaged, 20, "a cube map of %u x %u, not square",
                  facts.width, facts.height);
  // A level count of 0 asks the loader to make the smaller levels itself. The file holds one, so
  // it is checked and counted as 1.
  if (!CheckSize(facts.width, facts.height, levels == 0 ? 1 : levels, 20, 40, verdict))
    return false;
  // The casts follow the checks, which have held the faces to 1 or 6 and the levels to 32 at most.
  facts.faces = static_cast<int>(faces);
  facts.levels = levels == 0 ? 1 : static_cast<int>(levels);
  facts.array = layers != 0;
  // 0 layers means no array, yet there is one image to read, so it counts as 1. Very large counts
  // are capped to fit an int.
  facts.layers = layers == 0 ? 1 : layers > 0x7fffffff ? 0x7fffffff : static_cast<int>(layers);
  if (scheme == kKtx2SchemeZstd)
    facts.supercompression = Supercompression::kZstandard;
  else if (scheme == kKtx2SchemeBasisLz || scheme == kKtx2SchemeZlib)
    return Refuse(verdict, ContainerStatus::kUnsupported, 44, "supercompression scheme %u (%s)",
                  scheme, scheme == kKtx2SchemeZlib ? "zlib" : "BasisLZ");
  else if (scheme != kKtx2SchemeNone)
    return Refuse(verdict, ContainerStatus::kDamaged, 44, "supercompression scheme %u", scheme);
  // Refused here, at the header, so that no level is later handed to an unpacker the build lacks.
  if (facts.supercompression == Supercompression::kZstandard && !HaveZstd())
    return Refuse(verdict, ContainerStatus::kUnsupported, 44,
                  "Zstandard supercompression, which this build leaves out");

  // Three levels put the end of the index at 80 + 3 x 24 = 152. Once this passes, the loop over
  // the entries needs no bounds check of its own.
  uint64_t indexEnd = kKtx2HeaderBytes + uint64_t(kKtx2LevelEntryBytes) * facts.levels;
  if (indexEnd > size)
    return Refuse(verdict, ContainerStatus::kDamaged, size, "the file ends inside its level index");
  // The row is still the one found by Vulkan format, before any swizzle is applied.
  if (!CheckDfd(file, size, dfdOffset, dfdLength, *row, facts.srgb,
                facts.supercompression != Supercompression::kNone, verdict))
    return false;
  // Added in 64 bits, as two 32-bit numbers could wrap and seem to fit.
  if (uint64_t(kvdOffset) + kvdLength > size)
    return Refuse(verdict, ContainerStatus::kDamaged, 56,
                  "the key/value data (%u bytes at %u) lies past the file's end", kvdLength,
                  kvdOffset);
  facts.rows = TextureRows::kTopFirst;
  // The default holds when the file has no swizzle. A found one replaces the four letters and
  // leaves the closing NUL.
  char swizzle[5] = "rgba";
  bool walked = WalkKeyValues(file + kvdOffset, kvdLength, kvdOffset, false, verdict,
                              [&](const char* key, const unsigned char* value, size_t bytes) {
                                if (strcmp(key, "KTXorientation") == 0)
                                  KeepOrientation(facts, value, bytes);
                                else if (strcmp(key, "KTXswizzle") == 0 && bytes >= 4)
                                  memcpy(swizzle, value, 4);
                              });
  if (!walked) return false;
  // The second letter is the direction of the rows: "rd" runs down and "ru" up. The first is
  // tested because an empty orientation has no second letter.
  if (facts.orientation[0] != 0 && facts.orientation[1] == 'u')
    facts.rows = TextureRows::kBottomFirst;
  // Has to come before the variant text and LevelBytes, which both go by facts.format.
  row = Swizzled(row, swizzle);
  facts.format = row->format;
  DescribeVariant(facts, "KTX2");

  uint64_t levelBytes[kMaxContainerLevels];
  if (!LevelBytes(facts, levelBytes, verdict)) return false;
  uint64_t images = uint64_t(facts.layers) * facts.faces;
  for (int level = 0; level < facts.levels; ++level) {
    // Entry 0 is the largest level, though the smallest comes first in the file. That is why each
    // level's start is taken from its entry and not added up.
    const unsigned char* entry = file + kKtx2HeaderBytes + kKtx2LevelEntryBytes * level;
    uint64_t offset = Load64(entry), length = Load64(entry + 8), unpacked = Load64(entry + 16);
    // Written as a subtraction because both are 64-bit numbers from the file, whose sum could
    // wrap.
    if (offset > size || length > size - offset)
      return Refuse(verdict, ContainerStatus::kDamaged, entry - file,
                    "level %d (%llu bytes at %llu) lies past the file's end (%llu bytes)", level,
                    static_cast<unsigned long long>(length),
                    static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size));
    // The unpacked size must be what the images take, whatever the scheme. The stored length has
    // to equal it when nothing is compressed and is free under Zstandard.
    if (unpacked != levelBytes[level] ||
        (facts.supercompression == Supercompression::kNone && length != unpacked))
      return Refuse(verdict, ContainerStatus::kDamaged, entry - file + 8,
                    "level %d holds %llu bytes (%llu unpacked), where its images take %llu", level,
                    static_cast<unsigned long long>(length),
                    static_cast<unsigned long long>(unpacked),
                    static_cast<unsigned long long>(levelBytes[level]));
    uint64_t image = levelBytes[level] / images;
    // For a Zstandard level the start and length describe the packed bytes, while the step and
    // stride describe the images after unpacking. A 4 x 8 BC5 array of 2 layers has 64 bytes at
    // level 0, a step of 32 and, with two rows of blocks, a stride of 16.
    layout.levelStart[level] = offset;
    layout.imageStep[level] = image;
    layout.packedBytes[level] = length;
    layout.rowStride[level] = image / BlockRows(*row, LevelSize(facts.height, level));
  }
  return true;
}

bool ParseKtx1(const unsigned char* file, uint64_t size, ContainerLayout& layout,
               ParseVerdict& verdict) {
  ContainerFacts& facts = layout.facts;
  if (!StartHeader(facts, "KTX", size, kKtx1HeaderBytes, verdict)) return false;
  // Load32 reads little-endian, so a file written big-endian shows this number with its bytes
  // reversed. Then every header field, key/value length and image size must be swapped. The images
  // need no swap, being single bytes or compressed blocks.
  uint32_t endianness = Load32(file + 12);
  bool swap = endianness == __builtin_bswap32(kKtx1Endianness);
  if (!swap && endianness != kKtx1Endianness)
    return Refuse(verdict, ContainerStatus::kDamaged, 12, "endianness 0x%08x", endianness);
  auto field = [&](int at) {
    uint32_t value = Load32(file + at);
    return swap ? __builtin_bswap32(value) : value;
  };
  uint32_t glType = field(16), typeSize = field(20), glFormat = field(24);
  facts.glInternalFormat = field(28);
  facts.width = field(36);
  facts.height = field(40);
  uint32_t depth = field(44), layers = field(48), faces = field(52), levels = field(56),
           kvdBytes = field(60);
  int count;
  const FormatRow* rows = FormatRows(&count);
  const FormatRow* row = nullptr;
  uint32_t internal = facts.glInternalFormat;
  // As in RowOfVk, the BC1 names with alpha are looked up as those without. The facts keep the
  // name as stored, for the message below.
  if (internal == 0x83F1 || internal == 0x8C4D) {
    facts.bc1Alpha = true;
    internal = internal == 0x83F1 ? 0x83F0 : 0x8C4C;
  }
  // The first row that fits wins. Compressed rows need a type and format of 0 and an exact
  // internal format; the others need unsigned bytes and their own format, so among rows sharing a
  // format the table's order decides.
  for (int i = 0; i < count && !row; ++i) {
    bool compressed = rows[i].glFormat == 0;
    if (compressed ? glType != 0 || glFormat != 0
                   : glType != kGlUnsignedByte || glFormat != rows[i].glFormat)
      continue;
    // Uncompressed files name their internal format loosely (GL_RGBA for
    // GL_RGBA8): the format and type say what is stored.
    if (internal == rows[i].glInternalSrgb && rows[i].glInternalSrgb != 0) {
      // Set just when the file gives the row's sRGB name. A loosely named internal format is
      // therefore read as linear.
      facts.srgb = true;
      row = &rows[i];
    } else if (internal == rows[i].glInternal || !compressed) {
      row = &rows[i];
    }
  }
  if (!row)
    return Refuse(verdict, ContainerStatus::kUnsupported, 16,
                  "GL type 0x%x, format 0x%x, internal format 0x%x", glType, glFormat,
                  facts.glInternalFormat);
  // Some writers leave a compressed format's type size 0.
  if (typeSize != 1 && !(typeSize == 0 && row->glFormat == 0))
    return Refuse(verdict, ContainerStatus::kDamaged, 20, "type size %u, not 1 for %s", typeSize,
                  row->name);
  if (facts.height == 0)
    return Refuse(verdict, ContainerStatus::kUnsupported, 40, "a one-dimensional texture");
  // A depth of 1 is taken as flat, like 0.
  if (depth > 1)
    return Refuse(verdict, ContainerStatus::kUnsupported, 44, "a volume texture (depth %u)", depth);
  if (faces != 1 && faces != 6)
    return Refuse(verdict, ContainerStatus::kDamaged, 52, "face count %u, not 1 or 6", faces);
  if (faces == 6 && facts.width != facts.height)
    return Refuse(verdict, ContainerStatus::kDamaged, 36, "a cube map of %u x %u, not square",
                  facts.width, facts.height);
  if (!CheckSize(facts.width, facts.height, levels == 0 ? 1 : levels, 36, 56, verdict))
    return false;
  facts.format = row->format;
  facts.faces = static_cast<int>(faces);
  facts.levels = levels == 0 ? 1 : static_cast<int>(levels);
  facts.array = layers != 0;
  facts.layers = layers == 0 ? 1 : layers > 0x7fffffff ? 0x7fffffff : static_cast<int>(layers);
  // StartHeader made sure of the 64 bytes, so the difference cannot wrap.
  if (kvdBytes > size - kKtx1HeaderBytes)
    return Refuse(verdict, ContainerStatus::kDamaged, 60,
                  "%u bytes of key/value data, past the file's end", kvdBytes);
  bool walked = WalkKeyValues(file + kKtx1HeaderBytes, kvdBytes, kKtx1HeaderBytes, swap, verdict,
                              [&](const char* key, const unsigned char* value, size_t bytes) {
                                if (strcmp(key, "KTXorientation") == 0)
                                  KeepOrientation(facts, value, bytes);
                              });
  if (!walked) return false;
  // The text has the form "S=r,T=d", with T giving the direction of the rows. An empty orientation
  // holds no "T=u" and leaves the rows top first.
  facts.rows =
      strstr(facts.orientation, "T=u") ? TextureRows::kBottomFirst : TextureRows::kTopFirst;
  DescribeVariant(facts, "KTX");

  // From here on pos never passes the file's size: the key/value check sets that up, and each
  // level is checked before pos moves over it. The differences below rely on it.
  uint64_t pos = kKtx1HeaderBytes + uint64_t(kvdBytes);
  // True for a cube map that is no array, the one shape whose stored size covers a single face.
  bool cubePadded = faces == 6 && layers == 0;
  for (int level = 0; level < facts.levels; ++level) {
    uint32_t width = LevelSize(facts.width, level), height = LevelSize(facts.height, level);
    // Partly filled blocks count whole: 5 pixels across take 2 blocks of 4. With a block size of 1
    // these are plain pixels.
    uint64_t across = (uint64_t(width) + row->blockSize - 1) / row->blockSize;
    uint64_t down = (uint64_t(height) + row->blockSize - 1) / row->blockSize;
    // Rows of pixels are padded to 4 bytes, as GL unpacks them by default.
    uint64_t stride = (across * row->unitBytes + 3) & ~uint64_t(3);
    // A 3 x 3 image of 3-byte pixels has rows of 9 bytes, padded to 12, so it takes 36. The stride
    // is already a multiple of 4, so this rounding adds nothing and no padding is needed between
    // faces or levels.
    uint64_t image = (stride * down + 3) & ~uint64_t(3);
    uint64_t images = uint64_t(facts.layers) * facts.faces, expected;
    if (__builtin_mul_overflow(image, cubePadded ? 1 : images, &expected))
      return Refuse(verdict, ContainerStatus::kTooLarge, pos, "level %d passes 2^64 bytes", level);
    if (size - pos < 4)
      return Refuse(verdict, ContainerStatus::kDamaged, pos, "the file ends before level %d",
                    level);
    // The field has 32 bits and the expected size 64, so a level of 4 GiB or more cannot match and
    // is refused.
    uint32_t stored = Load32(file + pos);
    if (swap) stored = __builtin_bswap32(stored);
    // A cube map's size is one face's; some writers give the six faces'.
    if (stored != expected && !(cubePadded && stored == expected * 6))
      return Refuse(verdict, ContainerStatus::kDamaged, pos,
                    "level %d's image size %u, where its images take %llu", level, stored,
                    static_cast<unsigned long long>(expected));
    pos += 4;
    // For a cube map the check above covered one face, so the product of all six may still wrap.
    // Dividing it back shows that.
    uint64_t levelBytes = image * images;
    if (levelBytes / images != image || levelBytes > size - pos)
      return Refuse(verdict, ContainerStatus::kDamaged, pos,
                    "level %d (%llu bytes) runs past the file's end", level,
                    static_cast<unsigned long long>(levelBytes));
    layout.levelStart[level] = pos;
    // One image's padded size, whether the stored number covered one face or all the images.
    layout.imageStep[level] = image;
    layout.rowStride[level] = stride;
    pos += levelBytes;
  }
  return true;
}

}  // namespace quorvane::detail

namespace quorvane {

// Reads just the header and the key/value data, so it works without ParseKtx2 having accepted the
// file. `value` is left as it was when the key is not found.
bool FindKtx2Value(const unsigned char* file, size_t size, const char* key, std::string* value) {
  using namespace detail;
  // The length is tested before the identifier is compared, so a short file is not read past its
  // end.
  if (!file || size < kKtx2HeaderBytes || memcmp(file, kKtx2Identifier, 12) != 0) return false;
  uint32_t kvdOffset = Load32(file + 56), kvdLength = Load32(file + 60);
  if (uint64_t(kvdOffset) + kvdLength > size) return false;
  bool found = false;
  ParseVerdict verdict;
  // The walk's own result and verdict are dropped: a key found ahead of a damaged entry still
  // counts.
  WalkKeyValues(file + kvdOffset, kvdLength, kvdOffset, false, verdict,
                [&](const char* entry, const unsigned char* bytes, size_t length) {
                  // The walk cannot be stopped from here, so after the first match the remaining
                  // entries are passed over. With a repeated key the first value is kept.
                  if (found || strcmp(entry, key) != 0) return;
                  found = true;
                  // Ends at the value's first NUL, or takes all its bytes when it has none.
                  value->assign(reinterpret_cast<const char*>(bytes),
                                strnlen(reinterpret_cast<const char*>(bytes), length));
                });
  return found;
}

}  // namespace quorvane
