// image-info: loads image files through the reader LoadTexture would choose
// and prints their size; with --pam it also writes the decoded pixels.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <quorvane/ImageReader.h>

namespace {

const char kUsage[] =
    "usage: image-info FILE...\n"
    "       image-info FILE --pam OUT\n";

struct Picture {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
};

bool Load(const char* path, Picture* picture) {
  ImageReader read = ChooseImageReader(path);
  if (!read) {
    // The readers' messages go to standard output: keep the two in order
    // when both streams end up in one place.
    fflush(stdout);
    fputs("Unsupported image format\n", stderr);
    return false;
  }
  return read(path, &picture->pixels, &picture->width, &picture->height, &picture->components);
}

// PAM has no tuple type for other pixel sizes (two-plane PCX files, say);
// such files are written without one.
const char* TupleType(int components) {
  switch (components) {
    case 1:
      return "GRAYSCALE";
    case 3:
      return "RGB";
    case 4:
      return "RGB_ALPHA";
    default:
      return nullptr;
  }
}

// The buffer holds the bottom row first; PAM wants the top row first.
bool WritePam(const char* path, const Picture& picture) {
  FILE* out = fopen(path, "wb");
  if (!out) return false;
  fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\n", picture.width, picture.height,
          picture.components);
  if (const char* type = TupleType(picture.components)) fprintf(out, "TUPLTYPE %s\n", type);
  fputs("ENDHDR\n", out);
  size_t rowBytes = static_cast<size_t>(picture.width) * picture.components;
  bool written = true;
  for (int row = picture.height - 1; row >= 0 && written; --row)
    written = fwrite(picture.pixels + row * rowBytes, 1, rowBytes, out) == rowBytes;
  written = written && !ferror(out);
  return fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in LF alone, as elsewhere, not in CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  int files = argc - 1;
  const char* pamPath = nullptr;
  if (argc == 4 && std::string_view(argv[2]) == "--pam") {
    files = 1;
    pamPath = argv[3];
  }
  // Anything else that starts with '-' is an option we do not have.
  bool usable = files >= 1;
  for (int i = 1; i <= files && usable; ++i) usable = argv[i][0] != '-';
  if (!usable) {
    fputs(kUsage, stderr);
    return 2;
  }

  bool succeeded = true;
  for (int i = 1; i <= files; ++i) {
    const char* path = argv[i];
    Picture picture;
    if (!Load(path, &picture)) {
      printf("%s: not loaded\n", path);
      succeeded = false;
      continue;
    }
    printf("%s: %dx%d, %d components\n", path, picture.width, picture.height, picture.components);
    if (pamPath && !WritePam(pamPath, picture)) {
      fflush(stdout);
      fprintf(stderr, "image-info: cannot write %s\n", pamPath);
      succeeded = false;
    }
    free(picture.pixels);
  }
  return succeeded ? 0 : 1;
}
