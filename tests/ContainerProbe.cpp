// The containers from the command line, for container_peers.py and
// ktx2-validate.py:
//   container-probe write dds|ktx2|ktx2-zstd|dds-dx10 bc1|bc3|bc4|bc5|bc7|pixels|pixels-bgr
//                   WIDTH HEIGHT COMPONENTS RAW OUT [mipmaps|srgb|bottom-first|cube|layers=N]...
//     compresses (or keeps) RAW, rows top first unless bottom-first, and
//     writes OUT, every image of a cube or of N layers the picture's;
//   container-probe decode FILE LEVEL LAYER FACE OUT
//     writes that image's pixels, rows top first, to OUT and prints
//     "WIDTH HEIGHT COMPONENTS FORMAT LEVELS LAYERS FACES ROWS".
#include <quorvane/TextureContainer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvane;

// The texture with each level's one image repeated for `layers` x `faces`,
// its bytes in `images`.
TextureView Repeated(const TextureView& texture, int layers, int faces,
                     std::vector<unsigned char>& images) {
  const unsigned char* image = texture.data;
  // Output is level by level: all copies of level 0, then all of level 1. With 2 layers of 6
  // faces, each level's image is written 12 times in a row.
  for (int level = 0; level < texture.levels; ++level) {
    // Each side halves per level but stops at 1: a 4 x 1 texture has levels 4 x 1, 2 x 1 and 1 x
    // 1, where the bare shift would give a height of 0.
    uint64_t bytes = TextureImageBytes(texture.format, std::max(texture.width >> level, 1u),
                                       std::max(texture.height >> level, 1u));
    for (int copy = 0; copy < layers * faces; ++copy)
      images.insert(images.end(), image, image + bytes);
    image += bytes;
  }
  // The copy keeps format, size, level count and row order. Its data pointer is taken only now, as
  // growing `images` may move the buffer, and it holds only while the caller keeps `images`
  // unchanged.
  TextureView repeated = texture;
  repeated.layers = layers;
  repeated.faces = faces;
  repeated.array = layers > 1;
  repeated.data = images.data();
  repeated.bytes = images.size();
  return repeated;
}

// argv starts at KIND, so RAW is argv[5], OUT argv[6] and the options begin at argv[7]. Returns
// the exit code.
int Write(char** argv) {
  std::string kind = argv[0], format = argv[1];
  int width = atoi(argv[2]), height = atoi(argv[3]), components = atoi(argv[4]);
  std::ifstream in(argv[5], std::ios::binary);
  std::vector<unsigned char> pixels((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  bool mipmaps = false, srgb = false;
  TextureRows rows = TextureRows::kTopFirst;
  int layers = 1, faces = 1;
  // With no options, argv[7] is the null pointer that ends main's argv, so the loop doesn't run.
  // Flags add up in any order; of several layers=N the last counts.
  for (char** word = argv + 7; *word; ++word) {
    std::string option = *word;
    mipmaps = mipmaps || option == "mipmaps";
    srgb = srgb || option == "srgb";
    if (option == "bottom-first") rows = TextureRows::kBottomFirst;
    if (option == "cube") faces = 6;
    if (option.rfind("layers=", 0) == 0) layers = atoi(option.c_str() + 7);
  }
  PictureView picture{pixels.data(), width, height, components};
  ContainerWriteOptions options;
  // The prefix covers both dds and dds-dx10; every other kind is written as KTX2.
  options.kind = kind.rfind("dds", 0) == 0 ? ContainerKind::kDds : ContainerKind::kKtx2;
  options.ddsDx10 = kind == "dds-dx10";
  if (kind == "ktx2-zstd") options.supercompression = Supercompression::kZstandard;
  // Declared outside the branches because `texture` is still read after the compression result has
  // gone out of scope.
  std::vector<unsigned char> storage;
  TextureView texture;
  if (format == "pixels") {
    texture = TextureOfPicture(picture, srgb, rows);
  } else if (format == "pixels-bgr") {
    // Blue first, as most DDS readers expect colour without looking at the masks.
    for (size_t at = 0; at + components <= pixels.size(); at += components)
      std::swap(pixels[at], pixels[at + 2]);
    // `picture` points into `pixels`, so it already sees the swapped bytes: 10 20 30 is now 30 20
    // 10. The format set next has to name that order.
    texture = TextureOfPicture(picture, srgb, rows);
    texture.format = components == 3 ? TextureFormat::kB8G8R8 : TextureFormat::kB8G8R8A8;
  } else {
    // The two arrays are paired by index, so an added format needs an entry at the same place in
    // both and a higher loop bound.
    const char* names[] = {"bc1", "bc3", "bc4", "bc5", "bc7"};
    const BlockFormat formats[] = {BlockFormat::kBC1, BlockFormat::kBC3, BlockFormat::kBC4,
                                   BlockFormat::kBC5, BlockFormat::kBC7};
    CompressionOptions compression;
    for (int i = 0; i < 5; ++i)
      if (format == names[i]) compression.format = formats[i];
    compression.mipmaps = mipmaps;
    compression.srgb = srgb;
    CompressionResult compressed = CompressPicture(picture, compression);
    texture = TextureOfCompression(compressed, srgb, rows, storage);
  }
  std::vector<unsigned char> images;
  // A single image goes on as it is; a cube alone makes 6 copies, a cube with layers=2 makes 12.
  if (layers * faces > 1) texture = Repeated(texture, layers, faces, images);
  ContainerWriteResult written = WriteContainerFile(argv[6], texture, options);
  if (written.status != ContainerWriteStatus::kWritten) {
    fprintf(stderr, "%s\n", written.message);
    return 1;
  }
  return 0;
}

// argv starts at FILE, followed by LEVEL, LAYER, FACE and OUT.
int Decode(char** argv) {
  ContainerOptions options;
  options.output = ContainerOutput::kPixels;
  options.pixelRows = TextureRows::kTopFirst;
  ContainerResult result = ReadContainer(ContainerSource::Path(argv[0]), options);
  if (!result.Loaded()) {
    fprintf(stderr, "%s\n", result.message);
    return 1;
  }
  int level = atoi(argv[1]), layer = atoi(argv[2]), face = atoi(argv[3]);
  // The null check below also guards the later uses of result.levels[level], which index with the
  // number from the command line.
  const unsigned char* image = result.Image(level, layer, face);
  if (!image) {
    fprintf(stderr, "%s: no level %d, layer %d, face %d\n", argv[0], level, layer, face);
    free(result.data);
    return 1;
  }
  FILE* out = fopen(argv[4], "wb");
  fwrite(image, 1, result.levels[level].imageBytes, out);
  fclose(out);
  const ContainerFacts& facts = result.facts;
  // Width and height are those of the level asked for, while the level, layer and face counts
  // describe the whole file.
  printf("%u %u %d %s %d %d %d %s\n", result.levels[level].width, result.levels[level].height,
         result.components, TextureFormatName(facts.format), facts.levels, facts.layers,
         facts.faces, facts.rows == TextureRows::kTopFirst ? "top-first" : "bottom-first");
  free(result.data);
  return 0;
}

}  // namespace

// Exit code 2 means a wrong command line, 1 a failed write or decode. Nine arguments are the
// program, the word write and its seven required ones; decode takes no options, so its count is
// exact.
int main(int argc, char** argv) {
  if (argc >= 9 && strcmp(argv[1], "write") == 0) return Write(argv + 2);
  if (argc == 7 && strcmp(argv[1], "decode") == 0) return Decode(argv + 2);
  fprintf(stderr,
          "usage: %s write KIND FORMAT WIDTH HEIGHT COMPONENTS RAW OUT [OPTION]...\n"
          "       %s decode FILE LEVEL LAYER FACE OUT\n",
          argv[0], argv[0]);
  return 2;
}
