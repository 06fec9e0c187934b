// Prints the size of each image file named on the command line.
#include <quorvane/ImageReader.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // Once a file fails this stays 1, while the loop goes on to the remaining names.
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    quorvane::ImageReader read = quorvane::ChooseImageReader(argv[i]);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, components = 0;
    if (!read || !read(argv[i], &pixels, &width, &height, &components)) {
      std::fprintf(stderr, "%s: not a BMP, PCX or TGA picture we can read\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s: %d x %d, %d bytes per pixel\n", argv[i], width, height, components);
    // Only the sizes are printed, but a successful read also hands over a malloc'd pixel buffer to
    // free.
    std::free(pixels);
  }
  return status;
}
