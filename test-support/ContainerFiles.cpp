/*
 * Builds textures with a fixed byte pattern, and KTX 1 files in either byte order, wholly in
 * memory. File fields and level images are written as the caller gives them, with no check that
 * they agree.
 */
#include "ContainerFiles.h"

namespace quorvane {

MadeTexture Made(TextureFormat format, uint32_t width, uint32_t height, int levels, int layers,
                 int faces, bool srgb, TextureRows rows) {
  MadeTexture made;
  made.view = {.format = format,
               .srgb = srgb,
               .width = width,
               .height = height,
               .levels = levels,
               .layers = layers,
               .faces = faces,
               .array = layers > 1,
               .rows = rows};
  made.bytes.resize(TextureBytes(made.view));
  // Neighbours differ by 131 or 132 modulo 256. The i / 251 term keeps the pattern from repeating
  // every 256 bytes: byte 0 is 0, byte 256 is 1.
  for (size_t i = 0; i < made.bytes.size(); ++i)
    made.bytes[i] = static_cast<unsigned char>(i * 131 + i / 251);
  // The view points into `bytes`. Moving the result keeps that buffer, but a copy's view still
  // points at the original's bytes.
  made.view.data = made.bytes.data();
  made.view.bytes = made.bytes.size();
  return made;
}

std::vector<unsigned char> Ktx1(bool bigEndian, uint32_t glType, uint32_t glFormat,
                                uint32_t internal, uint32_t width, uint32_t height, uint32_t layers,
                                uint32_t faces, uint32_t levels, const std::string& orientation,
                                const std::vector<std::vector<unsigned char>>& levelImages) {
  std::vector<unsigned char> file = {0xAB, 'K',  'T',  'X',  ' ',  '1',
                                     '1',  0xBB, '\r', '\n', 0x1A, '\n'};
  auto put = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i)
      file.push_back(static_cast<unsigned char>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
  };
  std::vector<unsigned char> kvd;
  if (!orientation.empty()) {
    // The length covers key, value and both NULs but not the padding: "S=r,T=d" gives 14 + 1 + 7 +
    // 1 = 23, and 4 + 23 is padded to 28.
    std::string entry = std::string("KTXorientation") + '\0' + orientation + '\0';
    uint32_t length = static_cast<uint32_t>(entry.size());
    for (int i = 0; i < 4; ++i)
      kvd.push_back(static_cast<unsigned char>(length >> (bigEndian ? 24 - 8 * i : 8 * i)));
    for (char c : entry) kvd.push_back(static_cast<unsigned char>(c));
    while (kvd.size() % 4) kvd.push_back(0);
  }
  for (uint32_t value :
       {0x04030201u, glType, 1u, glFormat, internal, glFormat == 0 ? 0x1908u : glFormat, width,
        height, 0u, layers, faces, levels, static_cast<uint32_t>(kvd.size())})
    put(value);
  file.insert(file.end(), kvd.begin(), kvd.end());
  for (const auto& image : levelImages) {
    // KTX 1 records one face's size for a cube map that is not an array: six faces of 16 bytes
    // give 16, not 96.
    put(static_cast<uint32_t>(faces == 6 && layers == 0 ? image.size() / 6 : image.size()));
    file.insert(file.end(), image.begin(), image.end());
  }
  return file;
}

}  // namespace quorvane
