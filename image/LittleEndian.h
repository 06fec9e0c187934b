#ifndef QUORVANE_IMAGE_LITTLEENDIAN_H
#define QUORVANE_IMAGE_LITTLEENDIAN_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvane::detail {

// Little-endian fields, whatever the host's byte order: read by the
// readers, written by the file writers in test-support/.

inline uint16_t LoadLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLe32(const unsigned char* p) {
  return LoadLe16(p) | (static_cast<uint32_t>(LoadLe16(p + 2)) << 16);
}

// The bytes of `word` in reverse order, in the form compilers turn into
// one byte-swap instruction.
constexpr uint64_t ReverseBytes64(uint64_t word) {
  return (word >> 56) | ((word >> 40) & 0xff00) | ((word >> 24) & 0xff0000) |
         ((word >> 8) & 0xff000000) | ((word << 8) & 0xff00000000) |
         ((word << 24) & 0xff0000000000) | ((word << 40) & 0xff000000000000) | (word << 56);
}

// Eight bytes in one load, where the others are built a byte at a time.
inline uint64_t LoadLe64(const unsigned char* p) {
  uint64_t value;
  memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = ReverseBytes64(value);
  return value;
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
