#include "PictureBuffer.h"

#include <cstdlib>

unsigned char* AllocatePicture(uint64_t width, uint64_t height, uint64_t components) {
  if (!PictureFits(width, height, components)) return nullptr;
  uint64_t bytes = width * height * components;
  return static_cast<unsigned char*>(calloc(bytes ? bytes : 1, 1));
}
