/*
 * Holds the steps the DDS, KTX2 and KTX parsers share: refusing a file with a status, an offset
 * and a reason, checking its header's length, size and level count, and working out what its
 * levels take. StartHeader must pass before a parser reads a field, and CheckSize before the level
 * count bounds a loop over the layout's arrays. LevelBytes needs format, layers and faces set. A
 * failed check fills the caller's verdict through Refuse and returns false, which the parser hands
 * on.
 */
#include "ContainerParse.h"

#include <cstdarg>
#include <cstdio>

namespace quorvane::detail {

// A reason longer than the verdict's buffer is cut short by vsnprintf, still with its NUL.
bool Refuse(ParseVerdict& verdict, ContainerStatus status, uint64_t at, const char* format, ...) {
  verdict.status = status;
  verdict.at = at;
  va_list args;
  va_start(args, format);
  vsnprintf(verdict.reason, sizeof verdict.reason, format, args);
  va_end(args);
  return false;
}

bool StartHeader(ContainerFacts& facts, const char* container, uint64_t size, uint64_t headerBytes,
                 ParseVerdict& verdict) {
  facts.container = container;
  if (size >= headerBytes) return true;
  return Refuse(verdict, ContainerStatus::kDamaged, size,
                "the file ends inside its header (%llu of %llu bytes)",
                static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(headerBytes));
}

// Halves the longer side until it is 1: 8 x 4 goes 8, 4, 2, 1, so 4 levels. A 32-bit side gives 32
// at most.
int MostLevels(uint32_t width, uint32_t height) {
  uint32_t size = width > height ? width : height;
  int levels = 1;
  while (size > 1) {
    size >>= 1;
    ++levels;
  }
  return levels;
}

uint32_t LevelSize(uint32_t size, int level) {
  // Shifting 32 bits by 32 or more is undefined, hence the test. A side of 5 is 2 at level 1 and
  // would be 0 at level 3, which counts as 1.
  uint32_t scaled = level >= 32 ? 0 : size >> level;
  return scaled == 0 ? 1 : scaled;
}

bool CheckSize(uint32_t width, uint32_t height, int64_t levels, uint64_t widthAt, uint64_t levelsAt,
               ParseVerdict& verdict) {
  if (width == 0 || height == 0)
    return Refuse(verdict, ContainerStatus::kDamaged, widthAt, "a size of %u x %u", width, height);
  int most = MostLevels(width, height);
  if (levels < 1 || levels > most)
    return Refuse(verdict, ContainerStatus::kDamaged, levelsAt,
                  "%lld levels, where a %u x %u texture has at most %d",
                  static_cast<long long>(levels), width, height, most);
  return true;
}

bool LevelBytes(const ContainerFacts& facts, uint64_t* bytes, ParseVerdict& verdict) {
  uint64_t images = uint64_t(facts.layers) * uint64_t(facts.faces);
  for (int level = 0; level < facts.levels; ++level) {
    uint32_t width = LevelSize(facts.width, level), height = LevelSize(facts.height, level);
    uint64_t image = TextureImageBytes(facts.format, width, height);
    // The sides are nonzero after CheckSize, so an image of 0 bytes is taken as one whose size
    // does not fit.
    if (image == 0 || __builtin_mul_overflow(image, images, &bytes[level]))
      return Refuse(verdict, ContainerStatus::kTooLarge, 0,
                    "level %d's %llu images of %u x %u pass 2^64 bytes", level,
                    static_cast<unsigned long long>(images), width, height);
  }
  return true;
}

void DescribeVariant(ContainerFacts& facts, const char* header, const char* note) {
  char shape[48] = "";
  if (facts.faces == 6 && facts.array)
    snprintf(shape, sizeof shape, ", cube map array of %d", facts.layers);
  else if (facts.faces == 6)
    snprintf(shape, sizeof shape, ", cube map");
  else if (facts.array)
    snprintf(shape, sizeof shape, ", array of %d", facts.layers);
  snprintf(facts.variant, sizeof facts.variant, "%s, %s%s%s%s, %d level%s%s", header,
           TextureFormatName(facts.format), facts.srgb ? " sRGB" : "", note,
           facts.supercompression == Supercompression::kZstandard ? " Zstandard" : "", facts.levels,
           facts.levels == 1 ? "" : "s", shape);
}

}  // namespace quorvane::detail
