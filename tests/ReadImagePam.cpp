// The second way in, for the conformance test: reads FILE with ReadImage
// and every variant, rows top first, writes its pixels to OUT as a PAM
// file and prints "FILE: WIDTHxHEIGHT, N components" and the variant, or
// "FILE: not loaded: MESSAGE" and exits 1.
//
//   read-image-pam FILE OUT
#include <quorvane/ImageDecode.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read-image-pam FILE OUT\n");
    return 2;
  }
  quorvane::ImageOptions options;
  options.rows = quorvane::RowOrder::kTopFirst;
  quorvane::ImageResult result = quorvane::ReadImage(quorvane::ImageSource::Path(argv[1]), options);
  if (!result.Loaded()) {
    printf("%s: not loaded: %s\n", argv[1], result.message);
    return 1;
  }
  static const char* const kTupleTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  FILE* out = fopen(argv[2], "wb");
  bool written = out != nullptr;
  if (out) {
    fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
            result.width, result.height, result.components, kTupleTypes[result.components - 1]);
    written = fwrite(result.pixels, 1, result.bytes, out) == result.bytes;
    written = fclose(out) == 0 && written;
  }
  free(result.pixels);
  printf("%s: %dx%d, %d component%s, %s\n", argv[1], result.width, result.height, result.components,
         result.components == 1 ? "" : "s", result.facts.variant);
  return written ? 0 : 1;
}
