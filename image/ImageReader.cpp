#include <quorvane/ImageReader.h>

#include <cstring>

int ReadImageFile(ImageDecoder decode, const char* path, unsigned char** pixels, int* width,
                  int* height, int* components) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  int ok = decode(file, path, pixels, width, height, components);
  fclose(file);
  return ok;
}

static bool EndsWith(const char* name, size_t length, const char* lowerSuffix) {
  const char* tail = name + length - 3;
  for (int i = 0; i < 3; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

ImageReader ChooseImageReader(const char* fileName) {
  size_t length = strlen(fileName);
  if (length < 3) return nullptr;
  if (EndsWith(fileName, length, "bmp")) return ReadBMP;
  if (EndsWith(fileName, length, "pcx")) return ReadPCX;
  if (EndsWith(fileName, length, "tga")) return ReadTGA;
  return nullptr;
}
