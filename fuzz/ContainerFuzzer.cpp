// The container reader on the fuzzer's bytes, for facts, blocks and
// pixels: each read either loads images of the sizes its levels give,
// every byte of them readable, or is refused with a message and nothing
// handed out; and the facts agree among the three. Blocks read in place
// from a file are the blocks read from memory.
#include <quorvane/TextureContainer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteStream.h"

namespace {

using namespace quorvane;

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "container reader contract broken: %s\n", what);
  abort();
}

ContainerResult Checked(const uint8_t* data, size_t size, ContainerOutput output) {
  ContainerOptions options;
  options.output = output;
  options.maxBytes = 4 << 20;
  ContainerResult result = ReadContainer(ContainerSource::Memory(data, size, "fuzz"), options);
  if (!result.Loaded()) {
    if (result.data) Broken("data handed out with a refusal");
    if (result.message[0] == 0) Broken("a refusal without a message");
    return result;
  }
  if (result.message[0] != 0) Broken("a message with a load");
  if ((output == ContainerOutput::kFacts) != (result.data == nullptr))
    Broken("data where none was asked, or none where it was");
  uint64_t bytes = 0;
  for (int level = 0; level < result.facts.levels; ++level)
    bytes += result.levels[level].imageBytes * uint64_t(result.facts.layers) * result.facts.faces;
  if (bytes != result.bytes) Broken("the levels' images do not add up to the bytes");
  volatile unsigned char sink = 0;
  for (uint64_t i = 0; result.data && i < result.bytes; ++i) sink = sink + result.data[i];
  return result;
}

// The same bytes read in place from a file: the blocks' verdict and their
// images.
void CheckInPlace(const uint8_t* data, size_t size, const ContainerResult& blocks) {
  FILE* file = OpenBytes(data, size);
  if (!file) return;
  ContainerOptions options;
  options.output = ContainerOutput::kBlocksInPlace;
  options.maxBytes = 4 << 20;
  ContainerResult result = ReadContainer(ContainerSource::File(file, "fuzz"), options);
  fclose(file);
  if (result.status != blocks.status) Broken("in place, the verdict differs");
  if (result.Loaded() && !result.data) Broken("in place, no data");
  const ContainerFacts& facts = blocks.facts;
  for (int level = 0; blocks.Loaded() && level < facts.levels; ++level)
    for (int image = 0; image < facts.layers * facts.faces; ++image)
      if (memcmp(result.Image(level, image / facts.faces, image % facts.faces),
                 blocks.Image(level, image / facts.faces, image % facts.faces),
                 blocks.levels[level].imageBytes) != 0)
        Broken("in place, an image differs from the blocks'");
  free(result.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ContainerResult facts = Checked(data, size, ContainerOutput::kFacts);
  ContainerResult blocks = Checked(data, size, ContainerOutput::kBlocks);
  ContainerResult pixels = Checked(data, size, ContainerOutput::kPixels);
  // The header's verdict is the same whatever is asked of it; only the data
  // (a Zstandard level) or the pixels (BC7) may refuse further on.
  if (facts.status != ContainerStatus::kLoaded && blocks.status != facts.status)
    Broken("blocks read where the facts were refused");
  if (blocks.Loaded() && memcmp(&blocks.facts, &facts.facts, sizeof facts.facts) != 0)
    Broken("the facts differ from the blocks'");
  if (pixels.Loaded() && !blocks.Loaded()) Broken("pixels where there are no blocks");
  CheckInPlace(data, size, blocks);
  free(blocks.data);
  free(pixels.data);
  return 0;
}
