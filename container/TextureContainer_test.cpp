/*
 * Checks the writers byte by byte against the DDS and KTX2 layouts, then the readers against files
 * written, built or damaged on purpose. Most tests follow one path: Made builds a texture with
 * known bytes, Bytes writes it to a file in memory, Read parses it back and Freed owns what comes
 * out. Made's bytes run level by level with each level's images together, which is also the order
 * of a copied result, so a single memcmp compares whole textures. The reader tests patch fixed
 * header offsets with Put32At and Put64At, so they depend on the layouts the writer tests pin
 * down. CountingAllocator shows how many blocks a read took.
 */
#include <gtest/gtest.h>
#include <quorvane/TextureContainer.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BlockPictures.h"
#include "ContainerFiles.h"
#include "ContainerFormats.h"
#include "ContainerParse.h"
#include "StatusNames.h"
#include "TexturePixels.h"

namespace quorvane {
namespace {

using detail::Load32;
using detail::Load64;

// A failed write is reported but does not stop the test, so callers that index the bytes first
// assert the file's size where they can.
std::vector<unsigned char> Bytes(const TextureView& texture, const ContainerWriteOptions& options) {
  ContainerWriteResult written = WriteContainer(texture, options);
  EXPECT_EQ(written.status, ContainerWriteStatus::kWritten) << written.message;
  return written.bytes;
}

// The name "t.tex" begins the messages that later tests compare. The result's data belongs to the
// caller: wrap it in Freed unless the read allocates nothing.
ContainerResult Read(const std::vector<unsigned char>& file, ContainerOptions options = {}) {
  return ReadContainer(ContainerSource::Memory(file.data(), file.size(), "t.tex"), options);
}

// Releases with free, which suits both the default allocator and CountingAllocator, as each takes
// its blocks from malloc. Copying is deleted because two owners would free the same block twice.
struct Freed {
  ContainerResult result;
  explicit Freed(ContainerResult read) : result(read) {}
  ~Freed() { free(result.data); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
};

TEST(TextureFormats, ImageBytesAndNames) {
  struct Case {
    TextureFormat format;
    uint32_t width, height;
    uint64_t bytes;
    const char* name;
  };
  // Sizes round up to whole blocks: 5 x 9 BC1 is 2 x 3 blocks of 8 bytes. The two largest rows sit
  // on either side of the 64-bit limit: 2^30 x 2^30 blocks make 2^63 bytes at 8 each, but 2^64 at
  // 16 each, which is reported as 0.
  const Case cases[] = {
      {TextureFormat::kBC1, 1, 1, 8, "BC1"},
      {TextureFormat::kBC1, 5, 9, 2 * 3 * 8, "BC1"},
      {TextureFormat::kBC3, 8, 4, 2 * 16, "BC3"},
      {TextureFormat::kBC7, 4, 4, 16, "BC7"},
      {TextureFormat::kR8G8B8, 3, 2, 18, "R8G8B8"},
      {TextureFormat::kL8A8, 7, 1, 14, "L8A8"},
      {TextureFormat::kBC4, 0xFFFFFFFF, 0xFFFFFFFF, uint64_t(0x40000000) * 0x40000000 * 8, "BC4"},
      {TextureFormat::kBC5, 0xFFFFFFFF, 0xFFFFFFFF, 0, "BC5"},  // past 2^64
      {TextureFormat::kUnknown, 4, 4, 0, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextureImageBytes(c.format, c.width, c.height), c.bytes) << c.name;
    EXPECT_STREQ(TextureFormatName(c.format), c.name);
  }
  EXPECT_EQ(TextureFormatOf(BlockFormat::kBC4), TextureFormat::kBC4);
  EXPECT_EQ(TextureFormatOf(BlockFormat::kAutomatic), TextureFormat::kUnknown);
  EXPECT_EQ(BlockFormatOf(TextureFormat::kBC7), BlockFormat::kBC7);
  EXPECT_EQ(TexturePixelComponents(TextureFormat::kBC2), 4);
  // A whole texture: 8 x 8 BC1 of 4 levels (4 + 1 + 1 + 1 blocks), 2 layers, 6 faces.
  TextureView cube{
      .format = TextureFormat::kBC1, .width = 8, .height = 8, .levels = 4, .layers = 2, .faces = 6};
  EXPECT_EQ(TextureBytes(cube), 7u * 8 * 12);
  cube.height = 4;  // a cube that is not square
  EXPECT_EQ(TextureBytes(cube), 0u);
  // 2^60 blocks of 16 bytes are 2^64 bytes, so the sum for a whole texture reports overflow as 0
  // too, the same answer as for a shape that is not valid.
  TextureView huge{.format = TextureFormat::kBC7, .width = 0xFFFFFFFF, .height = 0xFFFFFFFF};
  EXPECT_EQ(TextureBytes(huge), 0u);
}

TEST(TextureContainer, StatusNames) {
  test::ExpectStatusNames<ContainerStatus>({{ContainerStatus::kLoaded, "loaded"},
                                            {ContainerStatus::kNotAContainer, "not-a-container"},
                                            {ContainerStatus::kUnsupported, "unsupported"},
                                            {ContainerStatus::kTooLarge, "too-large"},
                                            {ContainerStatus::kUnreadable, "unreadable"},
                                            {ContainerStatus::kOutOfMemory, "out-of-memory"},
                                            {ContainerStatus::kDamaged, "damaged"}});
  test::ExpectStatusNames<ContainerWriteStatus>(
      {{ContainerWriteStatus::kWritten, "written"},
       {ContainerWriteStatus::kInvalidTexture, "invalid-texture"},
       {ContainerWriteStatus::kUnsupported, "unsupported"},
       {ContainerWriteStatus::kUnwritable, "unwritable"},
       {ContainerWriteStatus::kOutOfMemory, "out-of-memory"}});
}

// The DDS header of DDS_HEADER and DDS_PIXELFORMAT, field by field.
TEST(DdsWriter, LegacyHeaderFields) {
  struct Case {
    TextureFormat format;
    uint32_t pfFlags, fourCC, bits, red, green, blue, alpha;
  };
  // Masks apply to the pixel read as a little-endian number, so the first byte stored has the
  // lowest mask: B8G8R8 stores blue first and so has blue 0xFF and red 0xFF0000. Compressed
  // formats give a FourCC instead and leave the bit count and masks at 0.
  const Case cases[] = {
      {TextureFormat::kBC1, 0x4, detail::FourCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0},
      {TextureFormat::kBC2, 0x4, detail::FourCC('D', 'X', 'T', '3'), 0, 0, 0, 0, 0},
      {TextureFormat::kBC3, 0x4, detail::FourCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0},
      {TextureFormat::kBC4, 0x4, detail::FourCC('A', 'T', 'I', '1'), 0, 0, 0, 0, 0},
      {TextureFormat::kBC5, 0x4, detail::FourCC('A', 'T', 'I', '2'), 0, 0, 0, 0, 0},
      {TextureFormat::kB8G8R8, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0},
      {TextureFormat::kR8G8B8, 0x40, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0},
      {TextureFormat::kR8G8B8A8, 0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
      {TextureFormat::kB8G8R8A8, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
      {TextureFormat::kL8, 0x20000, 0, 8, 0xFF, 0, 0, 0},
      {TextureFormat::kL8A8, 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextureFormatName(c.format));
    // Five levels are the full chain of a 16 x 8 texture: 16, 8, 4, 2 and 1 wide.
    MadeTexture made = Made(c.format, 16, 8, 5, 1, 1);
    std::vector<unsigned char> file = Bytes(made.view, {.kind = ContainerKind::kDds});
    // 128 bytes are the 4 of the magic and the 124 of the header; the images follow with no
    // padding.
    ASSERT_EQ(file.size(), 128 + made.bytes.size());
    bool blocks = TextureBlockSize(c.format) == 4;
    EXPECT_EQ(Load32(&file[0]), detail::FourCC('D', 'D', 'S', ' '));
    EXPECT_EQ(Load32(&file[4]), 124u);
    // The last flag says how to read the size field at offset 20: 0x80000 for the bytes of a whole
    // image, 0x8 for the bytes of a row.
    EXPECT_EQ(Load32(&file[8]), 0x1007u | 0x20000u | (blocks ? 0x80000u : 0x8u));
    EXPECT_EQ(Load32(&file[12]), 8u);   // height
    EXPECT_EQ(Load32(&file[16]), 16u);  // width
    // For BC1 this is 4 x 2 blocks of 8 bytes, 64; for L8 it is one row of 16 bytes.
    EXPECT_EQ(Load32(&file[20]),
              blocks ? TextureImageBytes(c.format, 16, 8) : 16u * TextureUnitBytes(c.format));
    EXPECT_EQ(Load32(&file[24]), 0u);  // depth
    EXPECT_EQ(Load32(&file[28]), 5u);  // mip maps
    // The eleven reserved words between the mip count and the pixel format stay zero.
    for (int at = 32; at < 76; at += 4) EXPECT_EQ(Load32(&file[at]), 0u) << at;
    EXPECT_EQ(Load32(&file[76]), 32u);
    EXPECT_EQ(Load32(&file[80]), c.pfFlags);
    EXPECT_EQ(Load32(&file[84]), c.fourCC);
    EXPECT_EQ(Load32(&file[88]), c.bits);
    EXPECT_EQ(Load32(&file[92]), c.red);
    EXPECT_EQ(Load32(&file[96]), c.green);
    EXPECT_EQ(Load32(&file[100]), c.blue);
    EXPECT_EQ(Load32(&file[104]), c.alpha);
    EXPECT_EQ(Load32(&file[108]), 0x1000u | 0x8u | 0x400000u);  // texture, complex, mip map
    EXPECT_EQ(Load32(&file[112]), 0u);
    // Level 0 then the rest of the chain, each level's image whole.
    EXPECT_EQ(0, memcmp(&file[128], made.bytes.data(), made.bytes.size()));
  }
}

TEST(DdsWriter, Dx10HeaderFields) {
  struct Case {
    TextureFormat format;
    bool srgb;
    int layers, faces;
    bool dx10Asked;
    uint32_t dxgi;
  };
  // The extended header is used without being asked for where the legacy one has no way to say it:
  // sRGB, arrays, BC7, R8 and R8G8 here. BC1 and BC5 as single linear textures fit the legacy
  // header, so those two rows ask for it.
  const Case cases[] = {
      {TextureFormat::kBC7, false, 1, 1, false, 98},
      {TextureFormat::kBC7, true, 1, 1, false, 99},
      {TextureFormat::kBC1, true, 1, 1, false, 72},
      {TextureFormat::kBC1, false, 1, 1, true, 71},
      {TextureFormat::kBC2, false, 3, 1, false, 74},
      {TextureFormat::kBC3, true, 1, 6, false, 78},
      {TextureFormat::kBC4, false, 2, 6, false, 80},
      {TextureFormat::kBC5, false, 1, 1, true, 83},
      {TextureFormat::kR8, false, 1, 1, false, 61},
      {TextureFormat::kR8G8, false, 1, 1, false, 49},
      {TextureFormat::kR8G8B8A8, true, 1, 1, false, 29},
      {TextureFormat::kB8G8R8A8, false, 4, 1, false, 87},
      {TextureFormat::kB8G8R8A8, true, 1, 1, false, 91},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TextureFormatName(c.format)) + (c.srgb ? " sRGB" : "") + " " +
                 std::to_string(c.layers) + "x" + std::to_string(c.faces));
    MadeTexture made = Made(c.format, 8, 8, 4, c.layers, c.faces, c.srgb);
    std::vector<unsigned char> file =
        Bytes(made.view, {.kind = ContainerKind::kDds, .ddsDx10 = c.dx10Asked});
    // The extended header adds 20 bytes, five words, after the 128 of the legacy one.
    ASSERT_EQ(file.size(), 148 + made.bytes.size());
    EXPECT_EQ(Load32(&file[80]), 0x4u);
    EXPECT_EQ(Load32(&file[84]), detail::FourCC('D', 'X', '1', '0'));
    EXPECT_EQ(Load32(&file[108]) & 0x8u, 0x8u);
    // 0xFE00 is the cube map bit 0x200 together with the six face bits 0x400 to 0x8000.
    EXPECT_EQ(Load32(&file[112]), c.faces == 6 ? 0xFE00u : 0u);
    EXPECT_EQ(Load32(&file[128]), c.dxgi);
    EXPECT_EQ(Load32(&file[132]), 3u);  // a 2D texture
    EXPECT_EQ(Load32(&file[136]), c.faces == 6 ? 0x4u : 0u);
    // The array size counts whole cubes, not faces: the BC4 case with 2 layers of 6 faces stores
    // 2.
    EXPECT_EQ(Load32(&file[140]), static_cast<uint32_t>(c.layers));
    EXPECT_EQ(Load32(&file[144]), 0u);
    // Each layer and face has its chain of levels, where ours are level by level.
    uint64_t images = uint64_t(c.layers) * c.faces, chain = 0, at = 148;
    for (int level = 0; level < 4; ++level)
      chain += TextureImageBytes(c.format, 8 >> level, 8 >> level);
    for (uint64_t image = 0; image < images; ++image) {
      uint64_t offset = 0;
      for (int level = 0; level < 4; ++level) {
        uint64_t bytes = TextureImageBytes(c.format, 8 >> level, 8 >> level);
        // The two sides are ordered differently. For BC4 with 12 images, image 7 of level 1 is at
        // 12 x 32 + 7 x 8 = 440 in Made's bytes, but in the file at 148 + 7 x 56 + 32 = 572, where
        // 56 is one image's chain of 32 + 8 + 8 + 8.
        EXPECT_EQ(0, memcmp(&file[at], &made.bytes[offset + image * bytes], bytes))
            << "image " << image << " level " << level;
        at += bytes;
        offset += bytes * images;
      }
    }
    // Ending exactly at the file's size shows that nothing follows the last image.
    EXPECT_EQ(at, file.size());
    (void)chain;
  }
}

TEST(DdsWriter, RefusesWhatItCannotHold) {
  struct Case {
    const char* what;
    TextureView view;
    ContainerWriteStatus status;
  };
  // An array needs the extended header, and DXGI has no luminance format to name there. The same
  // header is what sRGB needs, and DXGI has no three-byte format for the next texture.
  MadeTexture grey = Made(TextureFormat::kL8, 4, 4, 1, 2, 1);
  MadeTexture rgb = Made(TextureFormat::kR8G8B8, 4, 4, 1, 1, 1, true);
  // DDS rows are stored top first, so bottom-first blocks have to be turned round. At height 6 the
  // last row of blocks is only half used, and turning the picture would move texel rows from one
  // block into another.
  MadeTexture tall = Made(TextureFormat::kBC1, 8, 6, 1, 1, 1, false, TextureRows::kBottomFirst);
  // The height is a multiple of four here, so it is the format that is refused: a BC7 block cannot
  // be turned round just by moving its rows of indices.
  MadeTexture bc7 = Made(TextureFormat::kBC7, 8, 8, 1, 1, 1, false, TextureRows::kBottomFirst);
  MadeTexture fine = Made(TextureFormat::kBC1, 8, 8, 1, 1, 1);
  // The views changed below are copies that still point at the images of `fine`, so `fine` has to
  // outlive the loop.
  TextureView shortBytes = fine.view;
  shortBytes.bytes -= 1;
  TextureView manyLevels = fine.view;
  // 8 x 8 halves to 4, 2 and 1, which makes four levels at most.
  manyLevels.levels = 5;
  TextureView oblongCube = fine.view;
  oblongCube.faces = 6;
  oblongCube.height = 4;
  const Case cases[] = {
      {"a grey array", grey.view, ContainerWriteStatus::kUnsupported},
      {"sRGB R8G8B8", rgb.view, ContainerWriteStatus::kUnsupported},
      {"bottom-first BC1 of height 6", tall.view, ContainerWriteStatus::kUnsupported},
      {"bottom-first BC7", bc7.view, ContainerWriteStatus::kUnsupported},
      {"a byte short", shortBytes, ContainerWriteStatus::kInvalidTexture},
      {"more levels than 8 x 8 has", manyLevels, ContainerWriteStatus::kInvalidTexture},
      {"an oblong cube", oblongCube, ContainerWriteStatus::kInvalidTexture},
  };
  for (const Case& c : cases) {
    ContainerWriteResult written = WriteContainer(c.view, {.kind = ContainerKind::kDds});
    EXPECT_EQ(written.status, c.status) << c.what;
    // A refusal must leave no partial file behind, and must say why.
    EXPECT_TRUE(written.bytes.empty()) << c.what;
    EXPECT_NE(written.message[0], 0) << c.what;
  }
}

// The KTX2 header, level index, data format descriptor and key/value data,
// field by field.
struct Ktx2Case {
  TextureFormat format;
  bool srgb;
  uint32_t vk;
  uint8_t model;
  int samples;
  // For example, 8 | 7u << 16 | 1u << 24 is a sample that starts at bit 8, is 8 bits long and
  // belongs to channel 1. Unused entries stay zero and are not compared.
  uint32_t sampleWords[4];  // bit offset | bit length - 1 << 16 | channel << 24
  // The sample value that stands for full intensity: 255 for byte channels, all bits set for
  // blocks.
  uint32_t upper;
  // Null where the writer adds no KTXswizzle entry.
  const char* swizzle;
};

// Alpha is channel 15. In the sRGB rows it is written 0x1F, with the bit 0x10 marking it linear,
// because the sRGB curve applies to colour only. L8 and L8A8 share the Vulkan formats of R8 and
// R8G8, so the swizzle is what tells a reader they are grey.
const Ktx2Case kKtx2Cases[] = {
    {TextureFormat::kBC1, false, 131, 128, 1, {63u << 16}, 0xFFFFFFFF, nullptr},
    {TextureFormat::kBC1, true, 132, 128, 1, {63u << 16}, 0xFFFFFFFF, nullptr},
    {TextureFormat::kBC2,
     false,
     135,
     129,
     2,
     {63u << 16 | 15u << 24, 64 | 63u << 16},
     0xFFFFFFFF,
     nullptr},
    {TextureFormat::kBC3,
     true,
     138,
     130,
     2,
     {63u << 16 | 0x1Fu << 24, 64 | 63u << 16},
     0xFFFFFFFF,
     nullptr},
    {TextureFormat::kBC4, false, 139, 131, 1, {63u << 16}, 0xFFFFFFFF, nullptr},
    {TextureFormat::kBC5,
     false,
     141,
     132,
     2,
     {63u << 16, 64 | 63u << 16 | 1u << 24},
     0xFFFFFFFF,
     nullptr},
    {TextureFormat::kBC7, true, 146, 134, 1, {127u << 16}, 0xFFFFFFFF, nullptr},
    {TextureFormat::kR8, false, 9, 1, 1, {7u << 16}, 255, nullptr},
    {TextureFormat::kR8G8, true, 22, 1, 2, {7u << 16, 8 | 7u << 16 | 1u << 24}, 255, nullptr},
    {TextureFormat::kR8G8B8,
     false,
     23,
     1,
     3,
     {7u << 16, 8 | 7u << 16 | 1u << 24, 16 | 7u << 16 | 2u << 24},
     255,
     nullptr},
    {TextureFormat::kB8G8R8,
     false,
     30,
     1,
     3,
     {7u << 16 | 2u << 24, 8 | 7u << 16 | 1u << 24, 16 | 7u << 16},
     255,
     nullptr},
    {TextureFormat::kR8G8B8A8,
     true,
     43,
     1,
     4,
     {7u << 16, 8 | 7u << 16 | 1u << 24, 16 | 7u << 16 | 2u << 24, 24 | 7u << 16 | 0x1Fu << 24},
     255,
     nullptr},
    {TextureFormat::kB8G8R8A8,
     false,
     44,
     1,
     4,
     {7u << 16 | 2u << 24, 8 | 7u << 16 | 1u << 24, 16 | 7u << 16, 24 | 7u << 16 | 15u << 24},
     255,
     nullptr},
    {TextureFormat::kL8, false, 9, 1, 1, {7u << 16}, 255, "rrr1"},
    {TextureFormat::kL8A8, false, 16, 1, 2, {7u << 16, 8 | 7u << 16 | 1u << 24}, 255, "rrrg"},
};

// The key/value entries of a KTX2 file's key/value data, in order.
std::vector<std::pair<std::string, std::string>> KeyValues(const std::vector<unsigned char>& file) {
  std::vector<std::pair<std::string, std::string>> entries;
  // The header gives the data's offset at byte 56 and its length at byte 60.
  uint32_t at = Load32(&file[56]), end = at + Load32(&file[60]);
  while (at < end) {
    uint32_t length = Load32(&file[at]);
    // The stored length covers the key, its NUL and the value, but neither the length word nor the
    // padding.
    std::string entry(reinterpret_cast<const char*>(&file[at + 4]), length);
    size_t nul = entry.find('\0');
    // The value keeps its own closing NUL, which is why the expected values in the tests below
    // append one.
    entries.emplace_back(entry.substr(0, nul), entry.substr(nul + 1));
    // Entries are padded to four bytes: "KTXorientation" with "rd" is 15 + 3 = 18 bytes, padded to
    // 20, so the next entry starts 24 bytes on.
    at += 4 + ((length + 3) & ~3u);
    EXPECT_EQ(at % 4, 0u);
  }
  // The walk must land exactly on the end, which holds only if the header's length counts the last
  // entry's padding.
  EXPECT_EQ(at, end);
  return entries;
}

TEST(Ktx2Writer, HeaderIndexDescriptorAndKeys) {
  for (const Ktx2Case& c : kKtx2Cases) {
    for (TextureRows rows : {TextureRows::kTopFirst, TextureRows::kBottomFirst}) {
      SCOPED_TRACE(std::string(TextureFormatName(c.format)) + (c.srgb ? " sRGB" : "") +
                   (rows == TextureRows::kTopFirst ? " top first" : " bottom first"));
      // 12 x 5 with four levels gives sizes that are not multiples of four (12 x 5, 6 x 2, 3 x 1,
      // 1 x 1), and three layers make a level longer than one image.
      MadeTexture made = Made(c.format, 12, 5, 4, 3, 1, c.srgb, rows);
      std::vector<unsigned char> file = Bytes(made.view, {});
      static const unsigned char kIdentifier[12] = {0xAB, 'K',  'T',  'X',  ' ',  '2',
                                                    '0',  0xBB, '\r', '\n', 0x1A, '\n'};
      ASSERT_GT(file.size(), 80u);
      EXPECT_EQ(0, memcmp(file.data(), kIdentifier, 12));
      // In order: format, type size, width, height, depth, layers, faces, levels and
      // supercompression scheme. Depth 0 marks a 2D texture.
      const uint32_t header[] = {c.vk, 1, 12, 5, 0, 3, 1, 4, 0};
      for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Load32(&file[12 + 4 * i]), header[i]) << "header word " << i;
      uint32_t dfdOffset = Load32(&file[48]), dfdLength = Load32(&file[52]);
      // The header is 80 bytes, and the level index has 24 for each of the four levels: offset,
      // length and unpacked length.
      EXPECT_EQ(dfdOffset, 80u + 24 * 4);  // right after the level index
      // 4 bytes of total size, 24 of the basic block and 16 for each sample.
      EXPECT_EQ(dfdLength, 4u + 24 + 16 * c.samples);
      EXPECT_EQ(Load32(&file[56]), dfdOffset + dfdLength);
      EXPECT_EQ(Load64(&file[64]), 0u);  // no supercompression global data
      EXPECT_EQ(Load64(&file[72]), 0u);
      // The descriptor: total size, Khronos basic block, version 2, its size.
      const unsigned char* dfd = &file[dfdOffset];
      EXPECT_EQ(Load32(dfd), dfdLength);
      EXPECT_EQ(Load32(dfd + 4), 0u);
      // The version is in the low half and the block's size in the high half, without the leading
      // total: 40 for one sample.
      EXPECT_EQ(Load32(dfd + 8), 2u | (24u + 16 * c.samples) << 16);
      EXPECT_EQ(dfd[12], c.model);
      EXPECT_EQ(dfd[13], 1);  // BT.709 primaries
      // The transfer function: 2 for sRGB, 1 for linear.
      EXPECT_EQ(dfd[14], c.srgb ? 2 : 1);
      EXPECT_EQ(dfd[15], 0);  // straight alpha
      bool blocks = TextureBlockSize(c.format) == 4;
      // Texel block dimensions are stored less one, so 4 x 4 is 0x0303 and a single pixel is 0.
      EXPECT_EQ(Load32(dfd + 16), blocks ? 0x0303u : 0u);
      EXPECT_EQ(Load32(dfd + 20), static_cast<uint32_t>(TextureUnitBytes(c.format)));
      EXPECT_EQ(Load32(dfd + 24), 0u);
      for (int s = 0; s < c.samples; ++s) {
        const unsigned char* sample = dfd + 28 + 16 * s;
        EXPECT_EQ(Load32(sample), c.sampleWords[s]) << "sample " << s;
        EXPECT_EQ(Load32(sample + 4), 0u);
        EXPECT_EQ(Load32(sample + 8), 0u);
        EXPECT_EQ(Load32(sample + 12), c.upper);
      }
      // Keys sorted, each value NUL-terminated.
      auto keys = KeyValues(file);
      // The entries are pushed in the order the file must have them: orientation, swizzle, writer.
      // An unsorted file would fail the comparison even with the same entries.
      std::vector<std::pair<std::string, std::string>> expected = {
          {"KTXorientation", std::string(rows == TextureRows::kTopFirst ? "rd" : "ru") + '\0'}};
      if (c.swizzle) expected.push_back({"KTXswizzle", std::string(c.swizzle) + '\0'});
      expected.push_back({"KTXwriter", std::string("Quorvane ") + QUORVANE_TEST_VERSION + '\0'});
      EXPECT_EQ(keys, expected);
      // The levels: smallest first in the file, each aligned to the least
      // common multiple of the block or pixel size and 4, padded with zeros,
      // the last ending the file.
      int unit = TextureUnitBytes(c.format);
      // Units of 4, 8 and 16 bytes are their own least common multiple with 4; 3 gives 12, and 1
      // and 2 give 4.
      uint64_t alignment = unit % 4 == 0 ? unit : unit == 3 ? 12 : 4;
      // Starts at the end of the file so that level 0 passes the same ordering check as the
      // others. The loop goes from the largest level down, which is backwards through the file.
      uint64_t previousStart = file.size(), dataOffset = 0;
      uint64_t kvdEnd = Load32(&file[56]) + Load32(&file[60]);
      for (int level = 0; level < 4; ++level) {
        const unsigned char* entry = &file[80 + 24 * level];
        uint64_t offset = Load64(entry), length = Load64(entry + 8);
        uint64_t image =
            TextureImageBytes(c.format, detail::LevelSize(12, level), detail::LevelSize(5, level));
        // Three layers to a level: for BC1, level 0 is 3 x 2 blocks of 8 bytes, 48, and so 144 in
        // all.
        EXPECT_EQ(length, image * 3) << "level " << level;
        // With no supercompression the unpacked length equals the stored one.
        EXPECT_EQ(Load64(entry + 16), length);
        EXPECT_EQ(offset % alignment, 0u) << "level " << level;
        EXPECT_LT(offset, previousStart);
        if (level == 0) {
          EXPECT_EQ(offset + length, file.size());
        } else {
          // The entry before this one in the index is the next larger level, whose data comes next
          // in the file. The gap up to it must be shorter than one alignment step and filled with
          // zeros.
          uint64_t above = Load64(entry - 24);
          EXPECT_LE(offset + length, above);
          EXPECT_LT(above - (offset + length), alignment);
          for (uint64_t pad = offset + length; pad < above; ++pad) EXPECT_EQ(file[pad], 0);
        }
        // The smallest level comes first in the file, so it is the one that follows the key/value
        // data.
        if (level == 3) {
          EXPECT_GE(offset, kvdEnd);
          EXPECT_LT(offset - kvdEnd, alignment);
        }
        // Made's bytes start with level 0, as this loop does, so a running offset is enough
        // although the file holds the levels the other way round.
        EXPECT_EQ(0, memcmp(&file[offset], &made.bytes[dataOffset], length));
        dataOffset += length;
        previousStart = offset;
      }
    }
  }
}

// The caller's entries sorted among the writer's and found again; those
// the format keeps, and any for a DDS, refused.
TEST(Ktx2Writer, KeyValuesOfTheCallers) {
  MadeTexture made = Made(TextureFormat::kBC1, 8, 8, 1, 1, 1);
  ContainerWriteOptions options;
  // Given out of order on purpose, and with an empty value, which is still stored as a single NUL.
  options.keyValues = {{"Zeta", "last"}, {"Alpha", "first"}, {"Middle", ""}};
  std::vector<unsigned char> file = Bytes(made.view, options);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Alpha", std::string("first") + '\0'},
      {"KTXorientation", std::string("rd") + '\0'},
      {"KTXwriter", std::string("Quorvane ") + QUORVANE_TEST_VERSION + '\0'},
      {"Middle", std::string(1, '\0')},
      {"Zeta", std::string("last") + '\0'}};
  EXPECT_EQ(KeyValues(file), expected);
  std::string value;
  EXPECT_TRUE(FindKtx2Value(file.data(), file.size(), "Zeta", &value));
  // The closing NUL that the file stores is not part of the value handed back.
  EXPECT_EQ(value, "last");
  EXPECT_TRUE(FindKtx2Value(file.data(), file.size(), "Middle", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(FindKtx2Value(file.data(), file.size(), "Beta", &value));
  // 70 bytes are fewer than the 80 of the header, so the search has to give up before it uses the
  // offsets there.
  EXPECT_FALSE(FindKtx2Value(file.data(), 70, "Zeta", &value));
  std::vector<unsigned char> past = file;
  // All four bytes set make a length of 2^32 - 1, far more than the file has. The search must
  // check it rather than walk past the end.
  std::fill(&past[60], &past[64], 0xFF);  // the key/value data's length, past the end
  EXPECT_FALSE(FindKtx2Value(past.data(), past.size(), "Zeta", &value));
  // The prefix "KTX" is reserved in either case of letters, and a key may not be empty.
  for (const char* kept : {"KTXwriter", "ktxOther", ""}) {
    options.keyValues = {{kept, "x"}};
    EXPECT_EQ(WriteContainer(made.view, options).status, ContainerWriteStatus::kInvalidTexture)
        << kept;
  }
  // The explicit length of 3 keeps the inner NUL in the string; from the bare literal it would
  // stop at "a". Such a value is refused, since values are stored NUL-terminated.
  options.keyValues = {{"Key", std::string("a\0b", 3)}};
  EXPECT_EQ(WriteContainer(made.view, options).status, ContainerWriteStatus::kInvalidTexture);
  options.keyValues = {{"Key", "x"}};
  // A DDS has no place for key/value data, so a valid entry is refused rather than dropped.
  options.kind = ContainerKind::kDds;
  EXPECT_EQ(WriteContainer(made.view, options).status, ContainerWriteStatus::kUnsupported);
}

TEST(Ktx2Writer, CubeMapsAndArraysCountFacesAndLayers) {
  MadeTexture cube = Made(TextureFormat::kBC3, 16, 16, 5, 1, 6);
  std::vector<unsigned char> file = Bytes(cube.view, {});
  EXPECT_EQ(Load32(&file[32]), 0u);  // no array
  EXPECT_EQ(Load32(&file[36]), 6u);
  // The second word pair of level 0's index entry, its length, covers all six faces: 16 blocks of
  // 16 bytes, times 6, is 1536.
  EXPECT_EQ(Load64(&file[80 + 8]), TextureImageBytes(TextureFormat::kBC3, 16, 16) * 6);
  MadeTexture one = Made(TextureFormat::kR8, 4, 4, 1, 1, 1);
  // A layer count of 0 means no array, so an array that has just one layer needs this flag to be
  // told apart from a plain texture.
  one.view.array = true;
  file = Bytes(one.view, {});
  EXPECT_EQ(Load32(&file[32]), 1u);  // an array of one layer
  EXPECT_EQ(Load32(&file[40]), 1u);
}

#ifdef QUORVANE_HAVE_ZSTD
TEST(Ktx2Writer, ZstandardLevelsAreUnalignedAndUnpackToTheirImages) {
  // 33 x 17 halves through 16, 8, 4 and 2 to 1, so six levels are the full chain.
  MadeTexture made = Made(TextureFormat::kR8G8B8A8, 33, 17, 6, 2, 1);
  std::vector<unsigned char> file =
      Bytes(made.view, {.supercompression = Supercompression::kZstandard});
  EXPECT_EQ(Load32(&file[44]), 2u);
  // The descriptor of a supercompressed texture is unsized: bytesPlane0 is 0.
  EXPECT_EQ(Load32(&file[Load32(&file[48]) + 20]), 0u);
  uint64_t end = Load32(&file[56]) + Load32(&file[60]);
  // Goes from the smallest level up, the order in the file, so that each level must begin exactly
  // where the one before it ended.
  for (int level = 5; level >= 0; --level) {
    const unsigned char* entry = &file[80 + 24 * level];
    EXPECT_EQ(Load64(entry), end) << "no padding between levels, level " << level;
    EXPECT_EQ(Load64(entry + 16), TextureImageBytes(made.view.format, detail::LevelSize(33, level),
                                                    detail::LevelSize(17, level)) *
                                      2);
    // Zstandard's frame magic.
    EXPECT_EQ(Load32(&file[Load64(entry)]), 0xFD2FB528u);
    end = Load64(entry) + Load64(entry + 8);
  }
  EXPECT_EQ(end, file.size());
  // The read back unpacks each level into the same tight layout as an uncompressed file, so the
  // bytes compare directly with Made's.
  Freed read(Read(file));
  ASSERT_TRUE(read.result.Loaded()) << read.result.message;
  EXPECT_EQ(read.result.facts.supercompression, Supercompression::kZstandard);
  ASSERT_EQ(read.result.bytes, made.bytes.size());
  EXPECT_EQ(0, memcmp(read.result.data, made.bytes.data(), made.bytes.size()));
}
#endif

// Written then read back: the same images and the facts written.
TEST(TextureContainer, WrittenThenReadBackEqualsWhatWasWritten) {
  struct Shape {
    uint32_t width, height;
    int levels, layers, faces;
  };
  // Between them the shapes cover a single texel, sizes that do not divide by four, a cube map, an
  // array whose chain stops early (8 x 4 could have four levels) and an array of cubes.
  const Shape shapes[] = {
      {1, 1, 1, 1, 1}, {7, 3, 3, 1, 1}, {16, 16, 5, 1, 6}, {8, 4, 2, 3, 1}, {4, 4, 3, 2, 6}};
  for (const Ktx2Case& c : kKtx2Cases)
    for (const Shape& shape : shapes)
      for (ContainerKind kind : {ContainerKind::kDds, ContainerKind::kKtx2}) {
        for (bool zstd : {false, true}) {
#ifndef QUORVANE_HAVE_ZSTD
          if (zstd) continue;
#endif
          // Zstandard is an option of KTX2 only.
          if (zstd && kind == ContainerKind::kDds) continue;
          SCOPED_TRACE(std::string(TextureFormatName(c.format)) + (c.srgb ? " sRGB " : " ") +
                       std::to_string(shape.width) + "x" + std::to_string(shape.height) + " " +
                       std::to_string(shape.layers) + " layers " + std::to_string(shape.faces) +
                       " faces " +
                       (kind == ContainerKind::kDds ? "DDS"
                        : zstd                      ? "KTX2 zstd"
                                                    : "KTX2"));
          MadeTexture made = Made(c.format, shape.width, shape.height, shape.levels, shape.layers,
                                  shape.faces, c.srgb);
          ContainerWriteResult written = WriteContainer(
              made.view,
              {.kind = kind,
               .supercompression = zstd ? Supercompression::kZstandard : Supercompression::kNone});
          // Skips the combinations a container cannot name, but checks that the refusal came from
          // DDS, so a KTX2 refusal still fails the test.
          if (written.status == ContainerWriteStatus::kUnsupported) {
            // Only DDS lacks names: sRGB or arrays of formats DXGI has none for.
            EXPECT_EQ(kind, ContainerKind::kDds) << written.message;
            continue;
          }
          ASSERT_EQ(written.status, ContainerWriteStatus::kWritten) << written.message;
          Freed read(Read(written.bytes));
          ASSERT_TRUE(read.result.Loaded()) << read.result.message;
          const ContainerFacts& facts = read.result.facts;
          EXPECT_STREQ(facts.container, kind == ContainerKind::kDds ? "DDS" : "KTX2");
          EXPECT_EQ(facts.format, c.format);
          EXPECT_EQ(facts.srgb, c.srgb);
          EXPECT_EQ(facts.width, shape.width);
          EXPECT_EQ(facts.height, shape.height);
          EXPECT_EQ(facts.levels, shape.levels);
          EXPECT_EQ(facts.layers, shape.layers);
          EXPECT_EQ(facts.faces, shape.faces);
          EXPECT_EQ(facts.rows, TextureRows::kTopFirst);
          ASSERT_EQ(read.result.bytes, made.bytes.size());
          EXPECT_EQ(0, memcmp(read.result.data, made.bytes.data(), made.bytes.size()));
          int lastLayer = shape.layers - 1, lastFace = shape.faces - 1,
              lastLevel = shape.levels - 1;
          const unsigned char* last = read.result.Image(lastLevel, lastLayer, lastFace);
          ASSERT_NE(last, nullptr);
          // The last image of the last level must end exactly where the data ends, which ties
          // Image, the level offsets and the total size together.
          EXPECT_EQ(last + read.result.levels[lastLevel].imageBytes,
                    read.result.data + read.result.bytes);
          // One level too far gives null instead of a pointer past the data.
          EXPECT_EQ(read.result.Image(lastLevel + 1, 0, 0), nullptr);
        }
      }
}

// A DDS cube array read and written again as KTX2: the same images and shape.
TEST(TextureContainer, ReadThenWrittenAgainAsTheOtherContainer) {
  MadeTexture made = Made(TextureFormat::kBC5, 8, 8, 4, 2, 6);
  Freed dds(Read(Bytes(made.view, {.kind = ContainerKind::kDds})));
  // The view uses the data of `dds`, which therefore has to stay alive until it has been written
  // again.
  TextureView again = TextureOfRead(dds.result);
  EXPECT_EQ(again.layers, 2);
  EXPECT_EQ(again.faces, 6);
  // Nothing sets the array flag by hand: it comes from the two layers that were read.
  EXPECT_TRUE(again.array);
  Freed ktx2(Read(Bytes(again, {})));
  ASSERT_TRUE(ktx2.result.Loaded()) << ktx2.result.message;
  ASSERT_EQ(ktx2.result.bytes, made.bytes.size());
  EXPECT_EQ(0, memcmp(ktx2.result.data, made.bytes.data(), made.bytes.size()));
  // Decoded pixels are no longer in the file's format, so the view made of them has an unknown
  // format and cannot be mistaken for blocks.
  Freed pixels(Read(Bytes(made.view, {}), {.output = ContainerOutput::kPixels}));
  EXPECT_EQ(TextureOfRead(pixels.result).format, TextureFormat::kUnknown);
}

// The compressor's bottom-first blocks in a DDS read back, as pixels in
// the same order, to what the blocks decode to: the rows turned round
// within each block lose nothing.
TEST(TextureContainer, CompressorBlocksInDdsDecodeAsTheyDid) {
  // The heights, and those of their smaller levels, are multiples of four or less than four, so
  // each row of texels stays inside its own row of blocks when a DDS has them turned round.
  for (BlockFormat format : test::kFormats)
    for (auto [width, height] :
         {std::pair{16, 16}, std::pair{12, 8}, std::pair{5, 2}, std::pair{64, 32}}) {
      SCOPED_TRACE(std::string(test::FormatName(format)) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
      test::TestPicture picture =
          test::MakeSynthetic(test::Synthetic::kAlphaEdges, width, height, 4);
      CompressionResult compressed =
          CompressPicture(picture.View(), {.format = format, .mipmaps = true});
      ASSERT_EQ(compressed.status, CompressionStatus::kOk);
      std::vector<unsigned char> storage;
      TextureView texture =
          TextureOfCompression(compressed, false, TextureRows::kBottomFirst, storage);
      for (ContainerKind kind : {ContainerKind::kDds, ContainerKind::kKtx2}) {
        std::vector<unsigned char> file = Bytes(texture, {.kind = kind});
        Freed read(Read(file, {.output = ContainerOutput::kPixels}));
        ASSERT_TRUE(read.result.Loaded()) << read.result.message;
        // This is the order the file stores, not the order of the pixels. No pixelRows is given,
        // so the pixels come out bottom first from both containers, matching the compressor's
        // blocks.
        EXPECT_EQ(read.result.facts.rows,
                  kind == ContainerKind::kDds ? TextureRows::kTopFirst : TextureRows::kBottomFirst);
        for (size_t level = 0; level < compressed.levels.size(); ++level) {
          const CompressedLevel& blocks = compressed.levels[level];
          std::vector<unsigned char> expected;
          ASSERT_TRUE(DecodeBlocks(format, blocks.width, blocks.height, blocks.blocks.data(),
                                   blocks.blocks.size(), expected));
          // A DDS's BC1 may be transparent: it decodes with alpha, which the
          // compressor's blocks leave opaque.
          if (format == BlockFormat::kBC1 && kind == ContainerKind::kDds) {
            // Adds 255 after each three bytes of colour, so that a four-component read can be
            // compared with the decoder's three.
            ASSERT_EQ(read.result.components, 4);
            std::vector<unsigned char> opaque;
            for (size_t at = 0; at < expected.size(); at += 3)
              opaque.insert(opaque.end(), {expected[at], expected[at + 1], expected[at + 2], 255});
            expected = opaque;
          }
          ASSERT_EQ(read.result.levels[level].imageBytes, expected.size());
          EXPECT_EQ(0, memcmp(read.result.Image(static_cast<int>(level), 0, 0), expected.data(),
                              expected.size()))
              << "level " << level;
        }
      }
    }
}

TEST(TextureContainer, PixelsOfUncompressedFormatsAndRowOrders) {
  // Two rows of two pixels: the first row stored (0..), then the second.
  struct Case {
    TextureFormat format;
    std::vector<unsigned char> stored, topFirst;
  };
  // For the blue-first formats the reader swaps the first and third byte of each pixel: 1, 2, 3
  // becomes 3, 2, 1. Alpha stays fourth, and L8A8 keeps its two components as stored.
  const Case cases[] = {
      {TextureFormat::kB8G8R8,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      {TextureFormat::kB8G8R8A8,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
      {TextureFormat::kL8A8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    TextureView view{.format = c.format,
                     .width = 2,
                     .height = 2,
                     .data = c.stored.data(),
                     .bytes = c.stored.size()};
    std::vector<unsigned char> file = Bytes(view, {.kind = ContainerKind::kDds});
    Freed top(
        Read(file, {.output = ContainerOutput::kPixels, .pixelRows = TextureRows::kTopFirst}));
    ASSERT_TRUE(top.result.Loaded()) << top.result.message;
    EXPECT_EQ(std::vector<unsigned char>(top.result.data, top.result.data + top.result.bytes),
              c.topFirst);
    // Leaves pixelRows at its default to show that the default is bottom first.
    Freed bottom(Read(file, {.output = ContainerOutput::kPixels}));
    // With two rows, half of the bytes is exactly one row, so swapping the halves is the same as
    // turning the picture over.
    size_t half = c.topFirst.size() / 2;
    std::vector<unsigned char> bottomFirst(c.topFirst.begin() + half, c.topFirst.end());
    bottomFirst.insert(bottomFirst.end(), c.topFirst.begin(), c.topFirst.begin() + half);
    EXPECT_EQ(
        std::vector<unsigned char>(bottom.result.data, bottom.result.data + bottom.result.bytes),
        bottomFirst);
  }
}

TEST(TextureContainer, Bc2AlphaIsItsOwnFourBits) {
  // Alpha nibbles 0..15 across the block; the colour half one colour.
  unsigned char block[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                             0x00, 0xF8, 0x00, 0xF8, 0,    0,    0,    0};
  TextureView view{
      .format = TextureFormat::kBC2, .width = 4, .height = 4, .data = block, .bytes = 16};
  Freed read(Read(Bytes(view, {.kind = ContainerKind::kDds}),
                  {.output = ContainerOutput::kPixels, .pixelRows = TextureRows::kTopFirst}));
  ASSERT_TRUE(read.result.Loaded());
  for (int i = 0; i < 16; ++i) {
    // Four bits widen to eight by repeating them, which is a multiplication by 17: 0 stays 0, 1
    // becomes 17 and 15 becomes 255. The low nibble of each byte is the texel further left.
    EXPECT_EQ(read.result.data[i * 4 + 3], i * 17) << i;
    // Both end colours are 0xF800, full red in 5:6:5, so red is 255 whichever index a texel has.
    EXPECT_EQ(read.result.data[i * 4 + 0], 255) << i;
  }
}

TEST(TextureContainer, Bc7BlocksReadAndDecodeAsTheCompressorDecodesThem) {
  MadeTexture made = Made(TextureFormat::kBC7, 8, 8, 1, 1, 1);
  std::vector<unsigned char> file = Bytes(made.view, {.kind = ContainerKind::kDds});
  // With default options the read returns the stored blocks, which are then decoded directly to
  // give the values the pixel read has to match.
  Freed blocks(Read(file));
  ASSERT_TRUE(blocks.result.Loaded());
  Freed pixels(
      Read(file, {.output = ContainerOutput::kPixels, .pixelRows = TextureRows::kTopFirst}));
  ASSERT_TRUE(pixels.result.Loaded()) << pixels.result.message;
  std::vector<unsigned char> decoded;
  // 8 x 8 is four blocks of 16 bytes.
  ASSERT_TRUE(DecodeBlocks(BlockFormat::kBC7, 8, 8, blocks.result.data, 4 * 16, decoded));
  EXPECT_EQ(std::vector<unsigned char>(pixels.result.data, pixels.result.data + decoded.size()),
            decoded);
}

TEST(Ktx1Reader, ReadsEachLayoutAsStored) {
  // R8 of 3 x 3: rows of 3 bytes padded to 4, the image padded to 12.
  std::vector<unsigned char> r8Level0 = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  // The 1 x 1 level is a single byte, padded to four.
  std::vector<unsigned char> r8Level1 = {10, 0, 0, 0};
  // The file's words may be in either byte order. The pixels are single bytes, so the images are
  // the same in both.
  for (bool bigEndian : {false, true}) {
    std::vector<unsigned char> file =
        Ktx1(bigEndian, 0x1401, 0x1903, 0x8229, 3, 3, 0, 1, 2, "S=r,T=u", {r8Level0, r8Level1});
    Freed read(Read(file));
    ASSERT_TRUE(read.result.Loaded()) << read.result.message;
    EXPECT_STREQ(read.result.facts.container, "KTX");
    EXPECT_EQ(read.result.facts.format, TextureFormat::kR8);
    // "T=u" says that rows go upwards, hence bottom first. The cube map below has no orientation
    // and is taken as top first.
    EXPECT_EQ(read.result.facts.rows, TextureRows::kBottomFirst);
    EXPECT_STREQ(read.result.facts.orientation, "S=r,T=u");
    // The padding is gone: nine bytes of level 0, and level 1 right after them.
    EXPECT_EQ(std::vector<unsigned char>(read.result.data, read.result.data + read.result.bytes),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
  // A DXT5 sRGB cube map of 4 x 4, 3 levels: each face's blocks in turn.
  MadeTexture cube = Made(TextureFormat::kBC3, 4, 4, 3, 1, 6);
  std::vector<std::vector<unsigned char>> levels;
  // Sizes 4, 2 and 1 each take one 16-byte block for a face, so each level is 6 x 16 = 96 bytes.
  for (int level = 0; level < 3; ++level)
    levels.emplace_back(cube.bytes.begin() + 96 * level, cube.bytes.begin() + 96 * (level + 1));
  Freed read(Read(Ktx1(false, 0, 0, 0x8C4F, 4, 4, 0, 6, 3, "", levels)));
  ASSERT_TRUE(read.result.Loaded()) << read.result.message;
  EXPECT_EQ(read.result.facts.format, TextureFormat::kBC3);
  EXPECT_TRUE(read.result.facts.srgb);
  EXPECT_EQ(read.result.facts.faces, 6);
  EXPECT_EQ(read.result.facts.rows, TextureRows::kTopFirst);
  ASSERT_EQ(read.result.bytes, cube.bytes.size());
  EXPECT_EQ(0, memcmp(read.result.data, cube.bytes.data(), cube.bytes.size()));
  // The same with the six faces' size where one face's belongs, as some writers give it.
  std::vector<unsigned char> wholeLevels = Ktx1(false, 0, 0, 0x8C4F, 4, 4, 0, 6, 3, "", levels);
  // The first size word is at 64, right after the header, because there is no key/value data; each
  // later one is 4 + 96 bytes on. The file is little-endian and 96 fits in a byte, so changing the
  // low byte is enough.
  for (size_t at = 64, level = 0; level < 3; at += 4 + 96, ++level) wholeLevels[at] = 96;
  Freed whole(Read(wholeLevels));
  ASSERT_TRUE(whole.result.Loaded()) << whole.result.message;
  EXPECT_EQ(0, memcmp(whole.result.data, cube.bytes.data(), cube.bytes.size()));
  // BC1 with alpha, an array of 2.
  MadeTexture array = Made(TextureFormat::kBC1, 8, 8, 1, 2, 1);
  // Here the layer count is 2, where the files above pass 0 for no array. The format is the BC1
  // variant with alpha, which the bc1Alpha fact must report.
  Freed arrayRead(Read(Ktx1(false, 0, 0, 0x83F1, 8, 8, 2, 1, 1, "", {array.bytes})));
  ASSERT_TRUE(arrayRead.result.Loaded()) << arrayRead.result.message;
  EXPECT_TRUE(arrayRead.result.facts.bc1Alpha);
  EXPECT_EQ(arrayRead.result.facts.layers, 2);
  EXPECT_EQ(0, memcmp(arrayRead.result.data, array.bytes.data(), array.bytes.size()));
}

// Overwrites four bytes in little-endian order, as DDS and KTX2 store their words. The vector is
// not grown, so `at` + 4 must lie within it.
void Put32At(std::vector<unsigned char>& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
// The low half comes first, as in the 64-bit fields of the KTX2 level index.
void Put64At(std::vector<unsigned char>& file, size_t at, uint64_t value) {
  Put32At(file, at, static_cast<uint32_t>(value));
  Put32At(file, at + 4, static_cast<uint32_t>(value >> 32));
}

// An allocator that counts its calls, to show a refusal allocates nothing.
struct CountingAllocator {
  // Counts allocations only, not releases.
  int calls = 0;
  static void* Allocate(size_t bytes, void* user) {
    // The `user` pointer is how a plain static function finds its counter.
    ++static_cast<CountingAllocator*>(user)->calls;
    return malloc(bytes);
  }
  static void Release(void* block, void*) { free(block); }
  // Hands out a pointer to this object, so the counter must outlive the read that uses it and must
  // not be moved meanwhile.
  ContainerAllocator Get() { return {Allocate, Release, this}; }
};

TEST(DdsReader, ColourPaddedToFourBytesReadsWithAlpha255) {
  // Four bytes a pixel whose fourth is padding, as each DDS header says it:
  // written with alpha, then its header made to say no alpha.
  MadeTexture bgra = Made(TextureFormat::kB8G8R8A8, 5, 3, 2, 1, 1);
  MadeTexture rgba = Made(TextureFormat::kR8G8B8A8, 5, 3, 2, 1, 1);
  struct Case {
    const char* what;
    const MadeTexture& made;
    bool dx10;
    // For example 88 replaces the 87 that the writer puts there for B8G8R8A8.
    uint32_t dxgi;  // patched into the DX10 header; else the legacy header loses its alpha
    bool srgb;
  };
  const Case cases[] = {
      {"legacy masks BGRX", bgra, false, 0, false},
      {"legacy masks RGBX", rgba, false, 0, false},
      {"DX10 B8G8R8X8_UNORM", bgra, true, 88, false},
      {"DX10 B8G8R8X8_TYPELESS", bgra, true, 92, false},
      {"DX10 B8G8R8X8_UNORM_SRGB", bgra, true, 93, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> file =
        Bytes(c.made.view, {.kind = ContainerKind::kDds, .ddsDx10 = c.dx10});
    if (c.dx10) {
      // The DXGI format is the first word after the legacy header's 128 bytes.
      Put32At(file, 128, c.dxgi);
    } else {
      // Both places have to change: the flags lose their alpha bit and the alpha mask becomes 0.
      // The bit count stays 32, so each pixel still takes four bytes.
      Put32At(file, 80, detail::kDdpfRgb);
      Put32At(file, 104, 0);
    }
    Freed blocks(Read(file));
    ASSERT_TRUE(blocks.result.Loaded()) << blocks.result.message;
    EXPECT_EQ(blocks.result.facts.format, c.made.view.format);
    EXPECT_EQ(blocks.result.facts.srgb, c.srgb);
    EXPECT_NE(strstr(blocks.result.facts.variant, "stored with no alpha"), nullptr)
        << blocks.result.facts.variant;
    std::vector<unsigned char> expected = c.made.bytes;
    // The colours must come through unchanged; only each fourth byte is replaced by 255.
    for (size_t at = 3; at < expected.size(); at += 4) expected[at] = 255;
    EXPECT_EQ(
        std::vector<unsigned char>(blocks.result.data, blocks.result.data + blocks.result.bytes),
        expected);
    Freed pixels(Read(file, {.output = ContainerOutput::kPixels}));
    ASSERT_TRUE(pixels.result.Loaded()) << pixels.result.message;
    ASSERT_EQ(pixels.result.components, 4);
    for (uint64_t at = 0; at < pixels.result.bytes; at += 4)
      ASSERT_EQ(pixels.result.data[at + 3], 255) << at;
  }
}

TEST(TextureContainer, Bc1DecodesWithItsPunchThroughAlphaWhereTheFileHasIt) {
  // Three blocks side by side, each row's indices 0, 1, 2, 3 from the left:
  // four colours (red above blue), three (blue below red), and three of
  // one colour (green).
  std::vector<unsigned char> blocks = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4,
                                       0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4,
                                       0xE0, 0x07, 0xE0, 0x07, 0xE4, 0xE4, 0xE4, 0xE4};
  TextureView opaque{.format = TextureFormat::kBC1,
                     .width = 12,
                     .height = 4,
                     .data = blocks.data(),
                     .bytes = blocks.size()};
  // Same blocks, but this view declares that index 3 may mean transparent, which KTX2 records as a
  // different format.
  TextureView punched = opaque;
  punched.bc1Alpha = true;
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    bool alpha;
  };
  // DDS has a single BC1 and cannot say whether its alpha is meant, so it is read with alpha even
  // when written from the opaque view. KTX2 can say, and the opaque file decodes to three
  // components.
  const Case cases[] = {
      {"DDS", Bytes(opaque, {.kind = ContainerKind::kDds}), true},
      {"DDS DX10", Bytes(opaque, {.kind = ContainerKind::kDds, .ddsDx10 = true}), true},
      {"KTX2 BC1 RGBA", Bytes(punched, {}), true},
      {"KTX2 BC1 RGB", Bytes(opaque, {}), false},
  };
  // The reference holds three bytes a pixel and no alpha, so it is compared with the colours only.
  std::vector<unsigned char> colours;
  ASSERT_TRUE(DecodeBlocks(BlockFormat::kBC1, 12, 4, blocks.data(), blocks.size(), colours));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Freed read(
        Read(c.file, {.output = ContainerOutput::kPixels, .pixelRows = TextureRows::kTopFirst}));
    ASSERT_TRUE(read.result.Loaded()) << read.result.message;
    ASSERT_EQ(read.result.components, c.alpha ? 4 : 3);
    int components = read.result.components;
    for (int pixel = 0; pixel < 48; ++pixel) {
      // Twelve texels to a row and four to a block: pixel 23 is the last of row 1, so 23 % 12 / 4
      // is block 2 and 23 % 4 is index 3. The shorter index formula works because 12 is a multiple
      // of 4.
      int block = pixel % 12 / 4, index = pixel % 4;
      const unsigned char* got = read.result.data + pixel * components;
      bool transparent = c.alpha && block > 0 && index == 3;
      EXPECT_EQ(0, memcmp(got, &colours[pixel * 3], 3)) << pixel;
      // The fourth index of a three-colour block is black whether or not the alpha is used.
      if (block > 0 && index == 3) {
        EXPECT_EQ(got[0] | got[1] | got[2], 0) << pixel;
      }
      if (c.alpha) {
        EXPECT_EQ(got[3], transparent ? 0 : 255) << pixel;
      }
    }
  }
}

TEST(TextureContainer, HostileHeadersAreRefusedBeforeAnyAllocation) {
  // 128 + 32 + 8 + 8 + 8 = 184 bytes of images, the number that the expected messages below quote.
  MadeTexture bc1 = Made(TextureFormat::kBC1, 16, 16, 5, 1, 1);
  std::vector<unsigned char> dds = Bytes(bc1.view, {.kind = ContainerKind::kDds});
  std::vector<unsigned char> ktx2 = Bytes(bc1.view, {});
  // Used for the maxBytes case: 64 x 64 x 4 = 16384 bytes, one more than the limit in the loop
  // below.
  MadeTexture rgba = Made(TextureFormat::kR8G8B8A8, 64, 64, 1, 1, 1);
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    ContainerStatus status;
    // 0 where the offset is not compared, as it depends on the file or means nothing for that
    // status.
    uint64_t damagedAt;
    const char* saying;
  };
  std::vector<Case> cases;
  // Takes the file by value, so each case damages its own copy and the valid originals can be used
  // again.
  auto change = [](std::vector<unsigned char> file, auto edit) {
    edit(file);
    return file;
  };
  // Height, width and level count are at 12, 16 and 28. Byte 87 is the last letter of the FourCC,
  // which turns DXT1 into DXT5: 2^60 blocks at 16 bytes are 2^64, one more than 64 bits can hold.
  cases.push_back(
      {"DDS DXT5 of 2^32 - 1 square, 32 levels: level sizes past 2^64",
       change(dds,
              [](auto& f) {
                Put32At(f, 12, 0xFFFFFFFF), Put32At(f, 16, 0xFFFFFFFF), Put32At(f, 28, 32),
                    f[87] = '5';
              }),
       ContainerStatus::kTooLarge, 0,
       "t.tex: DDS too large: level 0's 1 images of 4294967295 x 4294967295 pass 2^64 bytes"});
  // At 8 bytes a block level 0 is 2^63, and each further level adds about a quarter of the one
  // before, so the sum still fits in 64 bits. The comparison with the file's size must catch it
  // instead.
  cases.push_back({"DXT1 of 2^32 - 1 square, 32 levels: just under 2^64, past the file",
                   change(dds,
                          [](auto& f) {
                            Put32At(f, 12, 0xFFFFFFFF), Put32At(f, 16, 0xFFFFFFFF),
                                Put32At(f, 28, 32);
                          }),
                   ContainerStatus::kDamaged, 128, "the file holds 184 after its header"});
  cases.push_back({"DDS with more levels than 16 x 16 has",
                   change(dds, [](auto& f) { Put32At(f, 28, 6); }), ContainerStatus::kDamaged, 28,
                   "t.tex: DDS damaged: 6 levels, where a 16 x 16 texture has at most 5"});
  cases.push_back({"DDS images past the file", change(dds, [](auto& f) { f.resize(f.size() - 1); }),
                   ContainerStatus::kDamaged, 128,
                   "the images need 1 x 184 bytes, the file holds 183 after its header"});
  cases.push_back({"DDS of width 0", change(dds, [](auto& f) { Put32At(f, 16, 0); }),
                   ContainerStatus::kDamaged, 16, "0 x"});
  cases.push_back({"DDS cut inside its header", change(dds, [](auto& f) { f.resize(100); }),
                   ContainerStatus::kDamaged, 100, "header"});
  cases.push_back({"DDS of header size 0", change(dds, [](auto& f) { Put32At(f, 4, 0); }),
                   ContainerStatus::kDamaged, 4, "header size 0"});
  cases.push_back({"DDS FourCC DXT2", change(dds, [](auto& f) { f[87] = '2'; }),
                   ContainerStatus::kUnsupported, 84, "\"DXT2\""});
  // 0x7C00 sets five of the six face bits.
  cases.push_back({"DDS cube of five faces",
                   change(dds, [](auto& f) { Put32At(f, 112, 0x200 | 0x7C00); }),
                   ContainerStatus::kUnsupported, 112, "fewer than six"});
  cases.push_back({"DDS volume", change(dds, [](auto& f) { Put32At(f, 112, 0x200000); }),
                   ContainerStatus::kUnsupported, 112, "volume"});
  // Level 0 is 128 bytes long but would start 8 bytes before the end.
  cases.push_back({"KTX2 level offset past the file",
                   change(ktx2, [](auto& f) { Put64At(f, 80, f.size() - 8); }),
                   ContainerStatus::kDamaged, 80, "lies past the file's end"});
  // The offset is 2^64 - 3, so adding the length of 128 would wrap to 125, which looks like a
  // place inside the file.
  cases.push_back({"KTX2 level offset that wraps round",
                   change(ktx2, [](auto& f) { Put64At(f, 80, ~uint64_t(0) - 2); }),
                   ContainerStatus::kDamaged, 80, "past the file's end"});
  // Stored and unpacked length are changed together, so they still agree with each other and only
  // the comparison with the image size can fail.
  cases.push_back({"KTX2 level length other than its images'",
                   change(ktx2, [](auto& f) { Put64At(f, 88, 120), Put64At(f, 96, 120); }),
                   ContainerStatus::kDamaged, 88, "where its images take 128"});
  // Width and height become 8, which allows four levels, while the file still says five. The
  // offset reported is that of the level count.
  cases.push_back({"KTX2 with more levels than its size allows",
                   change(ktx2, [](auto& f) { Put32At(f, 20, 8), Put32At(f, 24, 8); }),
                   ContainerStatus::kDamaged, 40, "at most 4"});
  // The product of the level's size and the layers has to be checked for overflow. The message
  // gives the count as 2147483647, the largest int.
  cases.push_back(
      {"KTX2 of 2^32 - 1 square, 32 levels, 2^31 layers",
       change(ktx2,
              [](auto& f) {
                Put32At(f, 20, 0xFFFFFFFF), Put32At(f, 24, 0xFFFFFFFF), Put32At(f, 32, 0x80000000);
              }),
       ContainerStatus::kTooLarge, 0, "t.tex: KTX2 too large: level 0's 2147483647 images"});
  cases.push_back({"KTX2 face count 3", change(ktx2, [](auto& f) { Put32At(f, 36, 3); }),
                   ContainerStatus::kDamaged, 36, "face count 3"});
  cases.push_back({"KTX2 type size 4", change(ktx2, [](auto& f) { Put32At(f, 16, 4); }),
                   ContainerStatus::kDamaged, 16, "type size 4"});
  cases.push_back({"KTX2 Vulkan format 0", change(ktx2, [](auto& f) { Put32At(f, 12, 0); }),
                   ContainerStatus::kUnsupported, 12, "Vulkan format 0"});
  cases.push_back({"KTX2 BasisLZ", change(ktx2, [](auto& f) { Put32At(f, 44, 1); }),
                   ContainerStatus::kUnsupported, 44, "BasisLZ"});
  cases.push_back({"KTX2 scheme 9", change(ktx2, [](auto& f) { Put32At(f, 44, 9); }),
                   ContainerStatus::kDamaged, 44, "scheme 9"});
  cases.push_back({"KTX2 descriptor of another model",
                   change(ktx2, [](auto& f) { f[Load32(&f[48]) + 12] = 130; }),
                   ContainerStatus::kDamaged, 0, "colour model 130"});
  cases.push_back({"KTX2 descriptor past the file",
                   change(ktx2, [](auto& f) { Put32At(f, 48, static_cast<uint32_t>(f.size())); }),
                   ContainerStatus::kDamaged, 48, "past the file's end"});
  // Puts the false length in the first word of the first entry; adding it to the position, or
  // rounding it up, must not wrap round.
  cases.push_back({"KTX2 key/value entry longer than its data",
                   change(ktx2, [](auto& f) { Put32At(f, Load32(&f[56]), 0xFFFFFFF0); }),
                   ContainerStatus::kDamaged, 0, "runs past"});
  // The last entry's padding passes the end of the data, which ends the file.
  cases.push_back({"KTX2 key/value data ending inside its last entry's padding",
                   change(ktx2,
                          [](auto& f) {
                            // The file is cut where the shortened data ends, so the levels are
                            // gone too, and the error reported is the offset of level 0 at byte
                            // 80.
                            uint32_t kvd = Load32(&f[56]), length = Load32(&f[60]) - 3;
                            Put32At(f, 60, length);
                            f.resize(kvd + length);
                          }),
                   ContainerStatus::kDamaged, 80, "lies past the file's end"});
  cases.push_back({"KTX2 key/value data past the file",
                   change(ktx2, [](auto& f) { Put32At(f, 60, 0xFFFFFF00); }),
                   ContainerStatus::kDamaged, 56, "past the file's end"});
  cases.push_back({"KTX2 cut inside its level index", change(ktx2, [](auto& f) { f.resize(100); }),
                   ContainerStatus::kDamaged, 100, "level index"});
#ifdef QUORVANE_HAVE_ZSTD
  // A Zstandard bomb: a few bytes that unpack to far more than the header says.
  {
    // 4096 zero bytes pack into a very small frame.
    MadeTexture zeros = Made(TextureFormat::kR8, 64, 64, 1, 1, 1);
    std::fill(zeros.bytes.begin(), zeros.bytes.end(), 0);
    std::vector<unsigned char> bomb =
        Bytes(zeros.view, {.supercompression = Supercompression::kZstandard});
    // The header and the index agree on a single byte, so parsing passes and only the unpacking
    // can find that the frame holds 4096.
    cases.push_back(
        {"KTX2 Zstandard bomb claiming a 1 x 1 level",
         change(bomb, [](auto& f) { Put32At(f, 20, 1), Put32At(f, 24, 1), Put64At(f, 96, 1); }),
         ContainerStatus::kDamaged, 0, "does not unpack"});
    // This one is caught while parsing, as the claimed length differs from what the images take,
    // so no buffer of 2^40 bytes is ever asked for.
    cases.push_back({"KTX2 Zstandard level claiming 2^40 bytes unpacked",
                     change(bomb, [](auto& f) { Put64At(f, 96, uint64_t(1) << 40); }),
                     ContainerStatus::kDamaged, 88, "unpacked"});
    // Three bytes go from both the file and the length in the index. The two still agree, and the
    // fault shows only when the frame is unpacked.
    cases.push_back(
        {"KTX2 Zstandard level cut short",
         change(bomb, [](auto& f) { Put64At(f, 88, Load64(&f[88]) - 3), f.resize(f.size() - 3); }),
         ContainerStatus::kDamaged, 0, "does not unpack"});
  }
#endif
  cases.push_back({"over maxBytes", Bytes(rgba.view, {}), ContainerStatus::kTooLarge, 0,
                   "over the limit of 16383"});
  // Longer than the twelve bytes a KTX signature needs, so the content is what fails and not the
  // length.
  cases.push_back({"not a container",
                   {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   ContainerStatus::kNotAContainer,
                   0,
                   "t.tex: not a DDS, KTX or KTX2 file"});
  for (const Case& c : cases) {
    // A fresh counter for each case. The results need no Freed, since each is expected to hold no
    // data.
    CountingAllocator counter;
    ContainerResult result = Read(c.file, {.maxBytes = 16383, .allocator = counter.Get()});
    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.message;
    EXPECT_EQ(result.data, nullptr) << c.what;
    if (c.damagedAt != 0) {
      EXPECT_EQ(result.damagedAt, c.damagedAt) << c.what;
    }
    EXPECT_NE(strstr(result.message, c.saying), nullptr) << c.what << ": " << result.message;
    // Only the unpacking of a level that does not hold up allocates, and frees again.
    if (strstr(c.saying, "unpack") == nullptr) {
      EXPECT_EQ(counter.calls, 0) << c.what;
    }
  }
}

TEST(TextureContainer, LimitsOfSizeAndLayers) {
  MadeTexture made = Made(TextureFormat::kBC1, 64, 32, 1, 3, 1);
  std::vector<unsigned char> file = Bytes(made.view, {});
  // Each limit is one below what the file has, 64 x 32 with 3 layers, so a comparison that is off
  // by one would let it through.
  EXPECT_EQ(Read(file, {.maxWidth = 63}).status, ContainerStatus::kTooLarge);
  EXPECT_EQ(Read(file, {.maxHeight = 31}).status, ContainerStatus::kTooLarge);
  EXPECT_EQ(Read(file, {.maxLayers = 2}).status, ContainerStatus::kTooLarge);
  // Facts alone allocate nothing, yet still report the bytes that the images would take: 16 x 8
  // blocks of 8, times 3 layers, is 3072.
  ContainerResult facts = Read(file, {.output = ContainerOutput::kFacts});
  EXPECT_TRUE(facts.Loaded());
  EXPECT_EQ(facts.data, nullptr);
  EXPECT_EQ(facts.bytes, made.bytes.size());
  EXPECT_STREQ(facts.facts.variant, "KTX2, BC1, 1 level, array of 3");
}

// A file far larger than the limits is refused by its size, before it is
// read: a sparse one of 1 GiB takes no room.
TEST(TextureContainer, FilesPastTheLimitsAreRefusedUnread) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows gives no sparse files by seeking";
#endif
  std::string path = testing::TempDir() + "container_sparse_test.dds";
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Seeks to one byte short of 1 GiB, so that the single byte written next sets the file's length.
  ASSERT_EQ(fseek(file, (1L << 30) - 1, SEEK_SET), 0);
  fputc(0, file);
  fclose(file);
  // The limit in the message is maxBytes plus 16 MiB of slack: 1024 + 16777216 = 16778240. The
  // file holds only zeros, so getting this message rather than one about its signature shows that
  // the size was checked first.
  ContainerResult result = ReadContainer(ContainerSource::Path(path.c_str()), {.maxBytes = 1024});
  EXPECT_EQ(result.status, ContainerStatus::kTooLarge);
  EXPECT_NE(strstr(result.message, "the file is larger than the 16778240 bytes the limits allow"),
            nullptr)
      << result.message;
  remove(path.c_str());
}

TEST(TextureContainer, PathsFilesAndAllocator) {
  MadeTexture made = Made(TextureFormat::kBC4, 8, 8, 4, 1, 1);
  std::string path = testing::TempDir() + "container_path_test.dds";
  ContainerWriteResult written =
      WriteContainerFile(path.c_str(), made.view, {.kind = ContainerKind::kDds});
  ASSERT_EQ(written.status, ContainerWriteStatus::kWritten) << written.message;
  CountingAllocator counter;
  Freed fromPath(ReadContainer(ContainerSource::Path(path.c_str()), {.allocator = counter.Get()}));
  ASSERT_TRUE(fromPath.result.Loaded()) << fromPath.result.message;
  // One call, for the images. The buffer that held the file is taken from the default allocator
  // unless the blocks are wanted in place.
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(0, memcmp(fromPath.result.data, made.bytes.data(), made.bytes.size()));
  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // The stream is still open after the read, so the test closes it itself.
  Freed fromFile(ReadContainer(ContainerSource::File(file, "named.dds")));
  fclose(file);
  ASSERT_TRUE(fromFile.result.Loaded()) << fromFile.result.message;
  EXPECT_EQ(fromFile.result.bytes, made.bytes.size());
  remove(path.c_str());
  // The file has just been removed, so opening it fails and the system's error number must be
  // passed on.
  ContainerResult missing = ReadContainer(ContainerSource::Path(path.c_str()));
  EXPECT_EQ(missing.status, ContainerStatus::kUnreadable);
  EXPECT_NE(missing.systemError, 0);
  ContainerWriteResult unwritable = WriteContainerFile("/nonexistent-dir/x.ktx2", made.view, {});
  EXPECT_EQ(unwritable.status, ContainerWriteStatus::kUnwritable);
}

TEST(TextureContainer, BlocksInPlaceAreTheFileWhereItLaysThemOutAsCopied) {
  MadeTexture bc1 = Made(TextureFormat::kBC1, 16, 8, 5, 1, 1);
  MadeTexture bc7 = Made(TextureFormat::kBC7, 8, 8, 4, 1, 1);
  MadeTexture bc5Array = Made(TextureFormat::kBC5, 8, 4, 3, 3, 1);
  MadeTexture bc3Cube = Made(TextureFormat::kBC3, 4, 4, 3, 1, 6);
  std::vector<std::vector<unsigned char>> cubeLevels;
  // As in the KTX test above, each level is six faces of one 16-byte block.
  for (int level = 0; level < 3; ++level)
    cubeLevels.emplace_back(bc3Cube.bytes.begin() + 96 * level,
                            bc3Cube.bytes.begin() + 96 * (level + 1));
  MadeTexture rgb = Made(TextureFormat::kR8G8B8, 3, 3, 2, 1, 1);
  std::vector<unsigned char> bgrx = Bytes(Made(TextureFormat::kB8G8R8A8, 4, 4, 1, 1, 1).view,
                                          {.kind = ContainerKind::kDds, .ddsDx10 = true});
  // Changes the format to B8G8R8X8, whose fourth byte is padding. It has to be set to 255, which
  // rules out handing out the file as it is.
  Put32At(bgrx, 128, 88);
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    bool inFile;
  };
  // The order of the levels does not matter, since each has its own offset. What matters is that a
  // level's images are adjacent, its rows unpadded and its bytes usable unchanged. In a DDS array
  // each layer's whole chain comes before the next layer, so the images of one level lie apart.
  const Case cases[] = {
      {"DDS BC1 levels", Bytes(bc1.view, {.kind = ContainerKind::kDds}), true},
      {"DDS DX10 BC7 levels", Bytes(bc7.view, {.kind = ContainerKind::kDds}), true},
      {"KTX2 BC1 levels, smallest first", Bytes(bc1.view, {}), true},
      {"KTX2 BC5 array", Bytes(bc5Array.view, {}), true},
      {"KTX BC3 cube map", Ktx1(false, 0, 0, 0x83F3, 4, 4, 0, 6, 3, "", cubeLevels), true},
      {"DDS BC5 array: each layer's levels together",
       Bytes(bc5Array.view, {.kind = ContainerKind::kDds}), false},
      {"DDS BC3 cube map", Bytes(bc3Cube.view, {.kind = ContainerKind::kDds}), false},
      {"KTX2 R8G8B8 rows of 9 bytes: unpadded", Bytes(rgb.view, {}), true},
      {"KTX R8G8B8: rows padded to 12 bytes",
       Ktx1(false, 0x1401, 0x1907, 0x8051, 3, 3, 0, 1, 1, "", {std::vector<unsigned char>(36, 7)}),
       false},
      {"DDS B8G8R8X8: alpha made", bgrx, false},
#ifdef QUORVANE_HAVE_ZSTD
      {"KTX2 Zstandard", Bytes(bc1.view, {.supercompression = Supercompression::kZstandard}),
       false},
#endif
  };
  std::string path = testing::TempDir() + "container_in_place_test";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* written = fopen(path.c_str(), "wb");
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(fwrite(c.file.data(), 1, c.file.size(), written), c.file.size());
    fclose(written);
    Freed copied(Read(c.file));
    ASSERT_TRUE(copied.result.Loaded()) << copied.result.message;
    FILE* opened = fopen(path.c_str(), "rb");
    ASSERT_NE(opened, nullptr);
    // Each case is read once by path and once through a stream opened beforehand. The stream is
    // used for one read only, as that read leaves it at its end.
    for (ContainerSource source :
         {ContainerSource::Path(path.c_str()), ContainerSource::File(opened, "open")}) {
      CountingAllocator counter;
      Freed inPlace(ReadContainer(
          source, {.output = ContainerOutput::kBlocksInPlace, .allocator = counter.Get()}));
      ASSERT_TRUE(inPlace.result.Loaded()) << inPlace.result.message;
      EXPECT_EQ(inPlace.result.inFile, c.inFile);
      // In place, the one block is the file itself. Otherwise the file's buffer and the copied
      // images both come from the caller's allocator, which makes two.
      EXPECT_EQ(counter.calls, c.inFile ? 1 : 2);
      // A file handed out counts its header and padding as well, so its size is that of the whole
      // file.
      EXPECT_EQ(inPlace.result.bytes, c.inFile ? c.file.size() : copied.result.bytes);
      // A result that is a whole file is not laid out as TextureView expects, so it gives an
      // unknown format and is not taken for plain images.
      EXPECT_EQ(TextureOfRead(inPlace.result).format,
                c.inFile ? TextureFormat::kUnknown : copied.result.facts.format);
      const ContainerFacts& facts = copied.result.facts;
      // Image has to find the same bytes in both results, although the offsets count from the
      // start of the file in one and from the first image in the other.
      for (int level = 0; level < facts.levels; ++level)
        for (int layer = 0; layer < facts.layers; ++layer)
          for (int face = 0; face < facts.faces; ++face)
            EXPECT_EQ(0, memcmp(inPlace.result.Image(level, layer, face),
                                copied.result.Image(level, layer, face),
                                copied.result.levels[level].imageBytes))
                << "level " << level << ", layer " << layer << ", face " << face;
    }
    fclose(opened);
    // From memory there is no file to hand out.
    Freed fromMemory(Read(c.file, {.output = ContainerOutput::kBlocksInPlace}));
    // The caller's memory is not the reader's to give away, so the images are copied, and the size
    // is that of the images alone.
    EXPECT_FALSE(fromMemory.result.inFile);
    EXPECT_EQ(fromMemory.result.bytes, copied.result.bytes);
  }
  remove(path.c_str());
}

}  // namespace
}  // namespace quorvane
