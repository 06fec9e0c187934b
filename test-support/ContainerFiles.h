#ifndef QUORVANE_TEST_CONTAINERFILES_H
#define QUORVANE_TEST_CONTAINERFILES_H

// Textures and container files made in code for the container reader's
// tests and the texture manager's.

#include <quorvane/TextureContainer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

// A texture of made-up images: every byte differs from its neighbours, so
// that a level, layer or face out of place shows.
struct MadeTexture {
  TextureView view;
  std::vector<unsigned char> bytes;
};

MadeTexture Made(TextureFormat format, uint32_t width, uint32_t height, int levels, int layers,
                 int faces, bool srgb = false, TextureRows rows = TextureRows::kTopFirst);

// KTX 1 files built field by field: little- and big-endian, rows of
// pixels padded to 4 bytes, cube faces, mip levels with their image sizes.
std::vector<unsigned char> Ktx1(bool bigEndian, uint32_t glType, uint32_t glFormat,
                                uint32_t internal, uint32_t width, uint32_t height, uint32_t layers,
                                uint32_t faces, uint32_t levels, const std::string& orientation,
                                const std::vector<std::vector<unsigned char>>& levelImages);

}  // namespace quorvane

#endif
