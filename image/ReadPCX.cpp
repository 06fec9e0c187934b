#include "ImageReader.h"

int DecodePCX(FILE*, const char*, unsigned char**, int*, int*, int*) { return 0; }

int ReadPCX(const char* path, unsigned char** pixels, int* width, int* height, int* components) {
  return ReadImageFile(DecodePCX, path, pixels, width, height, components);
}
