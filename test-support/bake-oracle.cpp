// bake-oracle PICTURE CONTAINER FORMAT QUALITY MIPMAPS SRGB GREY FILTER EDGE NORMAL: whether a
// container quorvane-bake wrote holds the texture the texture manager makes
// of the picture (TextureLoader.h): sRGB grey widened to colour unless grey
// is read as alpha, then CompressPicture's blocks, on every core. A KTX2
// file must hold those blocks byte for byte, bottom row first; a DDS file,
// top row first, the same pixels, or where DDS cannot turn the blocks (BC7,
// or a level of a height over 4 and no multiple of 4) those of the picture
// compressed from its top row. FORMAT is auto, bc1, bc3, bc4, bc5 or bc7,
// QUALITY fast, best or a level 0 to 8 (TextureOptions::encoderLevel),
// MIPMAPS and SRGB 0 or 1, GREY grey or alpha, FILTER box, kaiser, lanczos
// or mitchell, EDGE clamp or wrap and NORMAL (a normal map) 0 or 1
// (TextureOptions::mipmapOptions).
// Prints what differs and exits 1, or exits 0.
#include <quorvane/BlockCompression.h>
#include <quorvane/ImageDecode.h>
#include <quorvane/TextureContainer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "PixelWidening.h"

using namespace quorvane;

namespace {

int Differs(const char* what) {
  fprintf(stderr, "bake-oracle: %s\n", what);
  return 1;
}

BlockFormat FormatNamed(std::string_view name) {
  if (name == "bc1") return BlockFormat::kBC1;
  if (name == "bc3") return BlockFormat::kBC3;
  if (name == "bc4") return BlockFormat::kBC4;
  if (name == "bc5") return BlockFormat::kBC5;
  if (name == "bc7") return BlockFormat::kBC7;
  return BlockFormat::kAutomatic;
}

MipmapFilter FilterNamed(std::string_view name) {
  if (name == "kaiser") return MipmapFilter::kKaiser;
  if (name == "lanczos") return MipmapFilter::kLanczos3;
  if (name == "mitchell") return MipmapFilter::kMitchell;
  return MipmapFilter::kBox;
}

std::vector<unsigned char> Turned(const unsigned char* pixels, int width, int height, int bytes) {
  size_t row = static_cast<size_t>(width) * bytes;
  std::vector<unsigned char> turned(row * height);
  for (int y = 0; y < height; ++y)
    memcpy(turned.data() + (height - 1 - y) * row, pixels + y * row, row);
  return turned;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11)
    return Differs("usage: PICTURE CONTAINER FORMAT QUALITY MIPMAPS SRGB GREY FILTER EDGE NORMAL");
  bool mipmaps = std::string_view(argv[5]) == "1";
  bool srgbAsked = std::string_view(argv[6]) == "1";
  bool greyAsAlpha = std::string_view(argv[7]) == "alpha";
  ImageResult read = ReadImage(ImageSource::Path(argv[1]));
  if (!read.Loaded()) return Differs(read.message);
  std::vector<unsigned char> pixels(read.pixels, read.pixels + read.bytes);
  int components = read.components;
  if (srgbAsked && components <= 2 && !(components == 1 && greyAsAlpha)) {
    std::vector<unsigned char> widened;
    for (size_t i = 0; i < pixels.size(); i += components) {
      unsigned char rgba[4];
      detail::WidenPixel(&pixels[i], components, components == 2, rgba);
      widened.insert(widened.end(), rgba, rgba + components + 2);
    }
    pixels = widened;
    components += 2;
  }
  bool srgb = srgbAsked && components >= 3;

  ContainerResult blocks = ReadContainer(ContainerSource::Path(argv[2]));
  if (!blocks.Loaded()) return Differs(blocks.message);
  bool dds = std::string_view(blocks.facts.container) == "DDS";
  // BC7's blocks do not turn at all.
  bool turnable = blocks.facts.format != TextureFormat::kBC7;
  for (int level = 0; level < blocks.facts.levels; ++level) {
    uint32_t height = blocks.levels[level].height;
    turnable = turnable && (height % 4 == 0 || height < 4);
  }
  bool topFirst = dds && !turnable;
  if (topFirst) pixels = Turned(pixels.data(), read.width, read.height, components);

  CompressionOptions options;
  options.format = FormatNamed(argv[3]);
  std::string_view quality = argv[4];
  options.quality = quality == "best" ? CompressionQuality::kBest : CompressionQuality::kFast;
  if (quality != "fast" && quality != "best") options.level = atoi(argv[4]);
  options.mipmaps = mipmaps;
  options.mipmapOptions.filter = FilterNamed(argv[8]);
  options.mipmapOptions.edge =
      std::string_view(argv[9]) == "wrap" ? MipmapEdge::kWrap : MipmapEdge::kClamp;
  options.mipmapOptions.normalMap = std::string_view(argv[10]) == "1";
  options.srgb = srgb;
  CompressionResult expected =
      CompressPicture({pixels.data(), read.width, read.height, components}, options);
  free(read.pixels);
  if (expected.status != CompressionStatus::kOk) return Differs("the picture does not compress");

  const ContainerFacts& facts = blocks.facts;
  if (facts.format != TextureFormatOf(expected.format)) return Differs("the format differs");
  if (facts.srgb != srgb) return Differs("sRGB differs");
  if (facts.levels != static_cast<int>(expected.levels.size()))
    return Differs("the count of levels differs");
  ContainerOptions asPixels;
  asPixels.output = ContainerOutput::kPixels;
  asPixels.pixelRows = topFirst ? TextureRows::kTopFirst : TextureRows::kBottomFirst;
  ContainerResult decoded = ReadContainer(ContainerSource::Path(argv[2]), asPixels);
  if (!decoded.Loaded()) return Differs(decoded.message);
  for (size_t level = 0; level < expected.levels.size(); ++level) {
    const CompressedLevel& want = expected.levels[level];
    const unsigned char* got = blocks.Image(static_cast<int>(level), 0, 0);
    if (!dds && !std::equal(want.blocks.begin(), want.blocks.end(), got))
      return Differs("the blocks differ");
    std::vector<unsigned char> wantPixels;
    DecodeBlocks(expected.format, want.width, want.height, want.blocks.data(), want.blocks.size(),
                 wantPixels);
    // A DDS's BC1 decodes with its punch-through alpha, opaque in our blocks.
    if (decoded.components == 4 && DecodedComponents(expected.format) == 3) {
      std::vector<unsigned char> opaque;
      for (size_t at = 0; at < wantPixels.size(); at += 3)
        opaque.insert(opaque.end(), {wantPixels[at], wantPixels[at + 1], wantPixels[at + 2], 255});
      wantPixels = opaque;
    }
    if (decoded.levels[level].imageBytes != wantPixels.size() ||
        memcmp(wantPixels.data(), decoded.Image(static_cast<int>(level), 0, 0),
               wantPixels.size()) != 0)
      return Differs("the pixels differ");
  }
  free(blocks.data);
  free(decoded.data);
  return 0;
}
