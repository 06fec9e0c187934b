#ifndef QUORVANE_CONTAINER_CONTAINERPARSE_H
#define QUORVANE_CONTAINER_CONTAINERPARSE_H

#include <quorvane/TextureContainer.h>

#include <cstddef>
#include <cstdint>

#include "ContainerFormats.h"

namespace quorvane::detail {

inline uint32_t Load32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Load64(const unsigned char* p) { return Load32(p) | uint64_t(Load32(p + 4)) << 32; }

// What a header says and where each image lies in the file: image i of
// level l (layer x faces + face) starts at levelStart[l] + i x imageStep[l],
// its rows `rowStride[l]` apart (rows of blocks for the block formats). A
// supercompressed level is the `packedBytes[l]` at levelStart[l], which
// unpack to the level's images tightly packed.
struct ContainerLayout {
  ContainerFacts facts;
  uint64_t levelStart[kMaxContainerLevels] = {};
  uint64_t imageStep[kMaxContainerLevels] = {};
  uint64_t rowStride[kMaxContainerLevels] = {};
  uint64_t packedBytes[kMaxContainerLevels] = {};
  // Four bytes a pixel whose fourth is padding (DDS's B8G8R8X8): handed
  // out as alpha 255.
  bool paddedAlpha = false;
};

// A parser's verdict: kLoaded, or the status with the field's offset and
// the reason (without the file's name).
struct ParseVerdict {
  ContainerStatus status = ContainerStatus::kLoaded;
  uint64_t at = 0;
  char reason[256] = {};
};

// Sets the verdict and returns false, for `return Refuse(...)`.
bool Refuse(ParseVerdict& verdict, ContainerStatus status, uint64_t at, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The levels a width x height texture can have: down to 1 x 1.
int MostLevels(uint32_t width, uint32_t height);
// The rows of blocks (or pixels) of an image `height` high.
inline uint64_t BlockRows(const FormatRow& row, uint32_t height) {
  return (uint64_t(height) + row.blockSize - 1) / row.blockSize;
}
// Names the container in the facts; false with a kDamaged verdict when the
// file is shorter than its header of `headerBytes`.
bool StartHeader(ContainerFacts& facts, const char* container, uint64_t size, uint64_t headerBytes,
                 ParseVerdict& verdict);
uint32_t LevelSize(uint32_t size, int level);

// Checks a header's size and level count (the field at `levelsAt`);
// false with a kDamaged verdict on a fault.
bool CheckSize(uint32_t width, uint32_t height, int64_t levels, uint64_t widthAt, uint64_t levelsAt,
               ParseVerdict& verdict);
// The bytes of each level's images laid one after another (layers x faces
// images); false with a kTooLarge verdict when they would pass UINT64_MAX.
bool LevelBytes(const ContainerFacts& facts, uint64_t* bytes, ParseVerdict& verdict);
// Sets the facts' variant: the container, the format's name and `note`,
// and the shape.
void DescribeVariant(ContainerFacts& facts, const char* header, const char* note = "");

bool ParseDds(const unsigned char* file, uint64_t size, ContainerLayout& layout,
              ParseVerdict& verdict);
bool ParseKtx2(const unsigned char* file, uint64_t size, ContainerLayout& layout,
               ParseVerdict& verdict);
bool ParseKtx1(const unsigned char* file, uint64_t size, ContainerLayout& layout,
               ParseVerdict& verdict);

// Unpacks a Zstandard level of `packed` bytes into exactly `bytes`; false
// when it does not hold exactly that many, or the build has no Zstandard.
bool UnpackZstd(const unsigned char* packed, uint64_t packedBytes, unsigned char* out,
                uint64_t bytes);
bool HaveZstd();

}  // namespace quorvane::detail

#endif
