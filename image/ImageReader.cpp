#include <quorvane/ImageReader.h>

#include "Formats.h"

namespace quorvane {

int ReadImageFile(ImageDecoder decode, const char* path, unsigned char** pixels, int* width,
                  int* height, int* components) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  int ok = decode(file, path, pixels, width, height, components);
  fclose(file);
  return ok;
}

ImageReader ChooseImageReader(const char* fileName) {
  const detail::Format* format = detail::FormatOfName(fileName);
  return format ? format->read : nullptr;
}

MemoryImageReader ChooseMemoryImageReader(const char* name) {
  const detail::Format* format = detail::FormatOfName(name);
  return format ? format->fromMemory : nullptr;
}

int ReadImageFromMemory(const unsigned char* data, size_t size, const char* name,
                        unsigned char** pixels, int* width, int* height, int* components) {
  MemoryImageReader read = ChooseMemoryImageReader(name);
  return read ? read(data, size, name, pixels, width, height, components) : 0;
}

}  // namespace quorvane
