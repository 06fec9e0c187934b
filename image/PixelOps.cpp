#include "PixelOps.h"

#include <cstring>

void SwapRedBlue(unsigned char* data, int count, int step) {
  for (int i = 0; i < count; ++i, data += step) {
    unsigned char red = data[2];
    data[2] = data[0];
    data[0] = red;
  }
}

void FlipRows(unsigned char* data, uint32_t rowBytes, uint32_t rows) {
  unsigned char scratch[4096];
  for (uint32_t i = 0; i < rows / 2; ++i) {
    unsigned char* top = data + static_cast<uint64_t>(i) * rowBytes;
    unsigned char* bottom = data + static_cast<uint64_t>(rows - 1 - i) * rowBytes;
    for (uint32_t done = 0; done < rowBytes; done += sizeof scratch) {
      uint32_t piece = rowBytes - done < sizeof scratch ? rowBytes - done : sizeof scratch;
      memcpy(scratch, top + done, piece);
      memcpy(top + done, bottom + done, piece);
      memcpy(bottom + done, scratch, piece);
    }
  }
}

void SwapBytes16(unsigned char* field) {
  unsigned char first = field[0];
  field[0] = field[1];
  field[1] = first;
}

bool IsBigEndianHost() {
  const uint16_t probe = 1;
  unsigned char first;
  memcpy(&first, &probe, 1);
  return first == 0;
}
