// The second way in for conformance.py: decodes each FILE with ReadImage,
// every variant, top row first, and writes it to OUT as a PAM file.
//
//   read-image-pam FILE OUT [FILE OUT]...
//
// Prints "FILE: WIDTHxHEIGHT, N components" for a picture loaded (whole or
// cut short), else the result's message and "FILE: not loaded", as
// image-info does; exits 1 when any file did not load or write.
#include <quorvane/ImageDecode.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* const kTupleTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};

bool WritePam(const char* path, const quorvane::ImageResult& result) {
  FILE* out = fopen(path, "wb");
  if (!out) return false;
  fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", result.width,
          result.height, result.components, kTupleTypes[result.components - 1]);
  bool written = fwrite(result.pixels, 1, result.bytes, out) == result.bytes;
  return fclose(out) == 0 && written;
}

bool Convert(const char* path, const char* pamPath) {
  quorvane::ImageOptions options;
  options.rows = quorvane::RowOrder::kTopFirst;
  quorvane::ImageResult result = quorvane::ReadImage(quorvane::ImageSource::Path(path), options);
  if (!result.Loaded()) {
    printf("%s\n%s: not loaded\n", result.message, path);
    return false;
  }
  printf("%s: %dx%d, %d component%s\n", path, result.width, result.height, result.components,
         result.components == 1 ? "" : "s");
  bool written = WritePam(pamPath, result);
  free(result.pixels);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    fprintf(stderr, "usage: read-image-pam FILE OUT [FILE OUT]...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i + 1 < argc; i += 2) ok = Convert(argv[i], argv[i + 1]) && ok;
  return ok ? 0 : 1;
}
