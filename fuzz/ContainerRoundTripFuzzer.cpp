// The container writer and reader against each other: a texture made from
// the fuzzer's bytes (its first eight choose the format, size, levels,
// layers, faces, row order and container, the rest fill its images,
// repeated), written, then read back, must give the same images and the
// facts written; and whatever file the bytes are, if it reads, writing its
// images to each container and reading them again gives them back.
#include <quorvane/TextureContainer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TexturePixels.h"

namespace {

using namespace quorvane;

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "container round trip broken: %s\n", what);
  abort();
}

const TextureFormat kFormats[] = {
    TextureFormat::kBC1,    TextureFormat::kBC2,      TextureFormat::kBC3,
    TextureFormat::kBC4,    TextureFormat::kBC5,      TextureFormat::kBC7,
    TextureFormat::kR8,     TextureFormat::kR8G8,     TextureFormat::kR8G8B8,
    TextureFormat::kB8G8R8, TextureFormat::kR8G8B8A8, TextureFormat::kB8G8R8A8,
    TextureFormat::kL8,     TextureFormat::kL8A8};

// Writes `texture` to the container and reads it back; it must give the
// same images and facts, or the writer must have refused it.
void RoundTrip(const TextureView& texture, const ContainerWriteOptions& options) {
  ContainerWriteResult written = WriteContainer(texture, options);
  if (written.status == ContainerWriteStatus::kUnsupported) return;
  if (written.status != ContainerWriteStatus::kWritten) Broken(written.message);
  ContainerResult read =
      ReadContainer(ContainerSource::Memory(written.bytes.data(), written.bytes.size(), "written"),
                    {.maxBytes = uint64_t(1) << 26});
  if (!read.Loaded()) Broken(read.message);
  const ContainerFacts& facts = read.facts;
  bool dds = options.kind == ContainerKind::kDds;
  if (facts.format != texture.format || facts.srgb != texture.srgb ||
      facts.width != texture.width || facts.height != texture.height ||
      facts.levels != texture.levels || facts.layers != texture.layers ||
      facts.faces != texture.faces)
    Broken("the facts read back differ from those written");
  // A DDS holds rows top first: bottom-first images come back turned round.
  bool turned = dds && texture.rows == TextureRows::kBottomFirst;
  if (!turned && (facts.rows != texture.rows || read.bytes != texture.bytes ||
                  memcmp(read.data, texture.data, texture.bytes) != 0))
    Broken("the images read back differ from those written");
  if (turned) {
    // Turned round again, image by image, they are what was written.
    if (read.bytes != texture.bytes) Broken("a turned texture of another size");
    std::vector<unsigned char> back(read.bytes);
    for (int level = 0; level < facts.levels; ++level)
      for (int image = 0; image < facts.layers * facts.faces; ++image) {
        const ContainerLevel& at = read.levels[level];
        uint64_t offset = at.offset + image * at.imageBytes;
        quorvane::detail::CopyFlipped(facts.format, at.width, at.height, read.data + offset,
                                      back.data() + offset);
      }
    if (memcmp(back.data(), texture.data, texture.bytes) != 0)
      Broken("turned images that do not turn back");
  }
  free(read.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Any file that reads goes round each container.
  ContainerResult read =
      ReadContainer(ContainerSource::Memory(data, size, "fuzz"), {.maxBytes = 1 << 20});
  if (read.Loaded()) {
    TextureView texture = TextureOfRead(read);
    RoundTrip(texture, {.kind = ContainerKind::kDds});
    RoundTrip(texture, {.kind = ContainerKind::kKtx2});
    free(read.data);
  }
  if (size < 9) return 0;
  TextureView texture;
  texture.format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
  texture.srgb = data[0] & 0x80;
  texture.width = 1 + data[1] % 40;
  texture.height = 1 + data[2] % 40;
  texture.faces = data[3] & 1 ? 6 : 1;
  if (texture.faces == 6) texture.height = texture.width;
  int most = 1;
  for (uint32_t side = texture.width > texture.height ? texture.width : texture.height; side > 1;
       side >>= 1)
    ++most;
  texture.levels = 1 + data[4] % most;
  texture.layers = 1 + data[5] % 3;
  texture.array = texture.layers > 1 || (data[3] & 2);
  texture.rows = data[3] & 4 ? TextureRows::kBottomFirst : TextureRows::kTopFirst;
  texture.bc1Alpha = data[3] & 8;
  uint64_t bytes = TextureBytes(texture);
  std::vector<unsigned char> images(bytes);
  for (uint64_t i = 0; i < bytes; ++i) images[i] = data[8 + i % (size - 8)];
  texture.data = images.data();
  texture.bytes = images.size();
  ContainerWriteOptions options;
  options.kind = data[6] & 1 ? ContainerKind::kDds : ContainerKind::kKtx2;
  options.ddsDx10 = data[6] & 2;
  options.supercompression = data[6] & 4 ? Supercompression::kZstandard : Supercompression::kNone;
  if (options.kind == ContainerKind::kDds) {
    options.supercompression = Supercompression::kNone;
    // DDS names BC1 with its alpha always.
    if (texture.format == TextureFormat::kBC1) texture.bc1Alpha = true;
  }
  options.zstdLevel = 1 + data[7] % 5;
  RoundTrip(texture, options);
  return 0;
}
