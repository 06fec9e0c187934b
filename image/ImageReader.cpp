#include <quorvane/ImageReader.h>

#include <cstring>

namespace quorvane {

static bool EndsWith(const char* name, size_t length, const char* lowerSuffix) {
  const char* tail = name + length - 3;
  for (int i = 0; i < 3; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

// 0, 1 or 2 for a BMP, PCX or TGA name; -1 for any other.
static int KindOf(const char* name) {
  size_t length = strlen(name);
  if (length < 3) return -1;
  if (EndsWith(name, length, "bmp")) return 0;
  if (EndsWith(name, length, "pcx")) return 1;
  if (EndsWith(name, length, "tga")) return 2;
  return -1;
}

ImageReader ChooseImageReader(const char* fileName) {
  static const ImageReader readers[] = {ReadBMP, ReadPCX, ReadTGA};
  int kind = KindOf(fileName);
  return kind < 0 ? nullptr : readers[kind];
}

MemoryImageReader ChooseMemoryImageReader(const char* name) {
  static const MemoryImageReader readers[] = {ReadBMPFromMemory, ReadPCXFromMemory,
                                              ReadTGAFromMemory};
  int kind = KindOf(name);
  return kind < 0 ? nullptr : readers[kind];
}

int ReadImageFromMemory(const unsigned char* data, size_t size, const char* name,
                        unsigned char** pixels, int* width, int* height, int* components) {
  MemoryImageReader read = ChooseMemoryImageReader(name);
  return read ? read(data, size, name, pixels, width, height, components) : 0;
}

}  // namespace quorvane
