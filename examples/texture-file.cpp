// Compresses a small picture of one colour, writes it as a KTX2 file in
// memory and reads the file back, printing what the reader says of it.
#include <quorvane/TextureContainer.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main() {
  const int width = 16, height = 8, components = 3;
  const std::vector<unsigned char> pixels(width * height * components, 128);
  quorvane::CompressionOptions options;
  options.mipmaps = true;
  quorvane::CompressionResult compressed =
      quorvane::CompressPicture({pixels.data(), width, height, components}, options);
  std::vector<unsigned char> storage;
  quorvane::TextureView texture = quorvane::TextureOfCompression(
      compressed, false, quorvane::TextureRows::kBottomFirst, storage);
  quorvane::ContainerWriteResult written = quorvane::WriteContainer(texture, {});
  if (written.status != quorvane::ContainerWriteStatus::kWritten) return 1;
  quorvane::ContainerResult read = quorvane::ReadContainer(quorvane::ContainerSource::Memory(
      written.bytes.data(), written.bytes.size(), "texture.ktx2"));
  if (!read.Loaded()) return 1;
  std::printf("%s\n", read.facts.variant);
  std::free(read.data);
  return 0;
}
