// Compresses a small picture of its own with the block compressor, which
// needs no GL, and prints the bytes of blocks each mipmap level takes.
#include <quorvane/BlockCompression.h>

#include <cstdio>
#include <vector>

int main() {
  const int width = 16, height = 8, components = 3;
  std::vector<unsigned char> pixels(width * height * components);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  quorvane::CompressionOptions options;
  options.mipmaps = true;
  quorvane::CompressionResult result =
      quorvane::CompressPicture({pixels.data(), width, height, components}, options);
  if (result.status != quorvane::CompressionStatus::kOk) return 1;
  for (const quorvane::CompressedLevel& level : result.levels)
    std::printf("%d x %d: %zu bytes\n", level.width, level.height, level.blocks.size());
  return 0;
}
