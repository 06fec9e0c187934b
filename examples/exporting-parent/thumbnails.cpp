// The number of pixels of the picture at `path`, or -1 when it cannot be read.
#include <quorvane/ImageReader.h>

#include <cstdlib>

long PixelCount(const char* path) {
  quorvane::ImageReader read = quorvane::ChooseImageReader(path);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  if (!read || !read(path, &pixels, &width, &height, &components)) return -1;
  std::free(pixels);
  return static_cast<long>(width) * height;
}
