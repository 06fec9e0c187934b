// read-image-pam: decodes a file through the second way, ReadImage with
// every variant, and writes its pixels as a PAM (P7) file, top row first,
// for conformance.py to hold against Pillow and ImageMagick.
//
//   read-image-pam FILE OUT [NAME]
//
// A FILE of - is standard input, read as the stream it is (a pipe, say)
// and called NAME, which chooses its reader. Prints
// "NAME: WIDTHxHEIGHT, N components" and "NAME: VARIANT, alpha VERDICT"
// and exits 0 when the picture loads, or prints the result's message and
// exits 1.
#include <quorvane/ImageDecode.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvane {
namespace {

const char* TupleType(int components) {
  switch (components) {
    case 1:
      return "GRAYSCALE";
    case 2:
      return "GRAYSCALE_ALPHA";
    case 3:
      return "RGB";
    default:
      return "RGB_ALPHA";
  }
}

const char* VerdictName(AlphaVerdict alpha) {
  switch (alpha) {
    case AlphaVerdict::kNone:
      return "none";
    case AlphaVerdict::kStraight:
      return "straight";
    case AlphaVerdict::kPremultiplied:
      return "premultiplied";
    case AlphaVerdict::kZeroAsOpaque:
      return "zero as opaque";
  }
  return "";
}

bool WritePam(const char* path, const ImageResult& result) {
  FILE* out = fopen(path, "wb");
  if (!out) return false;
  fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", result.width,
          result.height, result.components, TupleType(result.components));
  size_t bytes = static_cast<size_t>(result.bytes);
  bool written = fwrite(result.pixels, 1, bytes, out) == bytes;
  return fclose(out) == 0 && written;
}

int Run(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: read-image-pam FILE OUT [NAME]\n");
    return 2;
  }
  bool standardInput = strcmp(argv[1], "-") == 0;
#ifdef _WIN32
  // Standard input is text on Windows, which would change the file's bytes.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const char* name = argc == 4 ? argv[3] : argv[1];
  ImageOptions options;
  options.rows = RowOrder::kTopFirst;
  ImageResult result = ReadImage(
      standardInput ? ImageSource::File(stdin, name) : ImageSource::Path(argv[1]), options);
  if (!result.Loaded()) {
    printf("%s\n", result.message);
    return 1;
  }
  printf("%s: %dx%d, %d component%s\n", name, result.width, result.height, result.components,
         result.components == 1 ? "" : "s");
  printf("%s: %s, alpha %s\n", name, result.facts.variant, VerdictName(result.facts.alpha));
  bool written = WritePam(argv[2], result);
  free(result.pixels);
  if (!written) {
    fprintf(stderr, "read-image-pam: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::Run(argc, argv); }
