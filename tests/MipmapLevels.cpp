// Prints the mipmap levels of a picture for mipmap-reference.py: reads
// WIDTH x HEIGHT pixels of COMPONENTS bytes from standard input and writes
// every level below, one after the other, to standard output.
//
//   mipmap-levels WIDTH HEIGHT COMPONENTS FILTER EDGE [srgb] [weighted]
//                 [premultiplied] [normal] [coverage=REFERENCE]
//
// FILTER is box, kaiser, lanczos3 or mitchell; EDGE clamp or wrap.
#include <quorvane/BlockCompression.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
#ifdef _WIN32
  // The pixels are bytes, not text.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 6) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT COMPONENTS FILTER EDGE [OPTION]...\n", argv[0]);
    return 2;
  }
  int width = atoi(argv[1]), height = atoi(argv[2]), components = atoi(argv[3]);
  quorvane::MipmapOptions options;
  const char* const filters[] = {"box", "kaiser", "lanczos3", "mitchell"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(argv[4], filters[i]) == 0) options.filter = static_cast<quorvane::MipmapFilter>(i);
  options.edge =
      strcmp(argv[5], "wrap") == 0 ? quorvane::MipmapEdge::kWrap : quorvane::MipmapEdge::kClamp;
  for (int i = 6; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "srgb") options.srgb = true;
    if (option == "weighted") options.alphaWeighted = true;
    if (option == "premultiplied") options.premultipliedOutput = true;
    if (option == "normal") options.normalMap = true;
    if (option.rfind("coverage=", 0) == 0) options.alphaTestReference = std::stof(option.substr(9));
  }
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                    static_cast<size_t>(components));
  if (fread(pixels.data(), 1, pixels.size(), stdin) != pixels.size()) {
    fprintf(stderr, "%s: fewer bytes than the picture needs\n", argv[0]);
    return 1;
  }
  quorvane::MipmapResult result =
      quorvane::MakeMipmaps({pixels.data(), width, height, components}, options);
  if (result.status != quorvane::CompressionStatus::kOk) {
    fprintf(stderr, "%s: %s\n", argv[0], quorvane::StatusName(result.status));
    return 1;
  }
  for (const quorvane::PictureLevel& level : result.levels)
    fwrite(level.pixels.data(), 1, level.pixels.size(), stdout);
  return 0;
}
