#ifndef QUORVANE_IMAGE_LITTLEENDIAN_H
#define QUORVANE_IMAGE_LITTLEENDIAN_H

#include <cstdint>

namespace quorvane::detail {

// Little-endian fields, whatever the host's byte order: read by the
// readers, written by the file writers in test-support/.

inline uint16_t LoadLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLe32(const unsigned char* p) {
  return LoadLe16(p) | (static_cast<uint32_t>(LoadLe16(p + 2)) << 16);
}

inline void PutLe16(unsigned char* p, uint32_t value) {
  p[0] = value & 0xff;
  p[1] = (value >> 8) & 0xff;
}

inline void PutLe32(unsigned char* p, uint32_t value) {
  PutLe16(p, value & 0xffff);
  PutLe16(p + 2, value >> 16);
}

}  // namespace quorvane::detail

#endif
