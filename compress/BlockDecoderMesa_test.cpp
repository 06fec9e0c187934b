// Our block decoder against Mesa's: blocks uploaded as compressed textures
// in a surfaceless EGL context and read back must decode to the same bytes.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <quorvane/BlockCompression.h>

#include <cstdint>
#include <random>
#include <vector>

#include "BlockPictures.h"
#include "EglTestContext.h"

namespace quorvane {
namespace {

// Each mode's blocks: random bits under the mode's marker, as many
// partitions, rotations and p-bits as 64 blocks meet.
std::vector<unsigned char> RandomBlocks(int mode, int count, std::mt19937& random) {
  std::vector<unsigned char> blocks(16 * static_cast<size_t>(count));
  for (unsigned char& byte : blocks) byte = static_cast<unsigned char>(random() & 255);
  for (int i = 0; i < count; ++i) {
    unsigned char& first = blocks[16 * static_cast<size_t>(i)];
    // Mode m is m zeros then a one; the reserved mode has no one in the first byte.
    first = mode == 8 ? 0 : static_cast<unsigned char>((first << (mode + 1)) | (1 << mode));
  }
  return blocks;
}

// What Mesa reads back of blocks uploaded as a width x height texture of
// `internalFormat`.
std::vector<unsigned char> MesaDecode(GLenum internalFormat, int width, int height,
                                      const std::vector<unsigned char>& blocks) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0,
                         static_cast<GLsizei>(blocks.size()), blocks.data());
  std::vector<unsigned char> pixels(4 * static_cast<size_t>(width) * static_cast<size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return pixels;
}

// Random blocks of every other format, both orders of each endpoint pair
// among them (BC1's three-colour blocks, BC3 to BC5's six-value ones),
// compared on the components the format holds. Mesa reads these formats
// back through its sampler, whose interpolation is approximate: within 1
// of ours for BC1's colours and 2 for the channel blocks' values, where a
// texel decoded from the wrong index, mode or endpoint would be far off.
TEST(BlockDecoderMesaTest, RandomBlocksOfEveryFormatDecodeAsMesaDecodesThem) {
  struct Case {
    BlockFormat format;
    GLenum internalFormat;
    int tolerance;
  } cases[] = {{BlockFormat::kBC1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1},
               {BlockFormat::kBC1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 1},
               {BlockFormat::kBC3, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 2},
               {BlockFormat::kBC4, GL_COMPRESSED_RED_RGTC1, 2},
               {BlockFormat::kBC5, GL_COMPRESSED_RG_RGTC2, 2}};
  std::mt19937 random(11);
  const int width = 64, height = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << ", GL 0x"
                                    << std::hex << c.internalFormat);
    std::vector<unsigned char> blocks(static_cast<size_t>(width / 4 * height / 4) *
                                      static_cast<size_t>(BlockBytes(c.format)));
    for (unsigned char& byte : blocks) byte = static_cast<unsigned char>(random() & 255);
    std::vector<unsigned char> ours;
    ASSERT_TRUE(DecodeBlocks(c.format, width, height, blocks.data(), blocks.size(), ours));
    std::vector<unsigned char> mesa = MesaDecode(c.internalFormat, width, height, blocks);
    size_t components = static_cast<size_t>(DecodedComponents(c.format));
    for (size_t pixel = 0; pixel < static_cast<size_t>(width * height); ++pixel)
      for (size_t k = 0; k < components; ++k)
        ASSERT_NEAR(ours[pixel * components + k], mesa[pixel * 4 + k], c.tolerance)
            << "pixel " << pixel << " component " << k;
  }
}

TEST(BlockDecoderMesaTest, RandomBc7BlocksOfEveryModeDecodeAsMesaDecodesThem) {
  std::mt19937 random(7);
  // 16 x 4 blocks a mode; mode 8 is the reserved one.
  const int across = 16, up = 4, width = 4 * across, height = 4 * up;
  for (int mode = 0; mode <= 8; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<unsigned char> blocks = RandomBlocks(mode, across * up, random);
    std::vector<unsigned char> ours;
    ASSERT_TRUE(DecodeBlocks(BlockFormat::kBC7, width, height, blocks.data(), blocks.size(), ours));
    std::vector<unsigned char> mesa =
        MesaDecode(GL_COMPRESSED_RGBA_BPTC_UNORM, width, height, blocks);
    ASSERT_EQ(ours.size(), mesa.size());
    size_t mismatches = 0, first = ours.size();
    for (size_t i = 0; i < ours.size(); ++i) {
      if (ours[i] == mesa[i]) continue;
      ++mismatches;
      first = std::min(first, i);
    }
    EXPECT_EQ(mismatches, 0u) << "first at byte " << first << " of block "
                              << (first / 4 / width / 4) * across + (first / 4 % width) / 4;
  }
}

// Our encoder's blocks, of pictures with alpha and without, at both
// qualities, read back as Mesa decodes them, in both BPTC formats: the
// sRGB one holds the same blocks, and glGetTexImage hands back the stored
// values of either, unconverted.
TEST(BlockDecoderMesaTest, OurBc7BlocksDecodeAsMesaDecodesThemInBothFormats) {
  struct Case {
    test::Synthetic kind;
    int components;
  };
  const Case cases[] = {
      {test::Synthetic::kText, 3}, {test::Synthetic::kNoise, 4}, {test::Synthetic::kAlphaEdges, 4}};
  for (const Case& c : cases) {
    test::TestPicture picture = test::MakeSynthetic(c.kind, 64, 32, c.components);
    for (CompressionQuality quality : {CompressionQuality::kFast, CompressionQuality::kBest}) {
      CompressionOptions options;
      options.format = BlockFormat::kBC7;
      options.quality = quality;
      CompressionResult result = CompressPicture(picture.View(), options);
      ASSERT_EQ(result.status, CompressionStatus::kOk);
      const std::vector<unsigned char>& blocks = result.levels[0].blocks;
      std::vector<unsigned char> ours;
      ASSERT_TRUE(DecodeBlocks(BlockFormat::kBC7, 64, 32, blocks.data(), blocks.size(), ours));
      for (GLenum format : {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM})
        EXPECT_EQ(MesaDecode(format, 64, 32, blocks), ours)
            << test::SyntheticName(c.kind)
            << (quality == CompressionQuality::kBest ? " best" : " fast")
            << (format == GL_COMPRESSED_RGBA_BPTC_UNORM ? "" : " sRGB");
    }
  }
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::RunTestsInEglContext(argc, argv, quorvane::EglProfile::kCompatibility);
}
