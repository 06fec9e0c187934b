#include "ImageReader.h"

int DecodeTGA(FILE*, const char*, unsigned char**, int*, int*, int*) { return 0; }

int ReadTGA(const char* path, unsigned char** pixels, int* width, int* height, int* components) {
  return ReadImageFile(DecodeTGA, path, pixels, width, height, components);
}
