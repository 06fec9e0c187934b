#ifndef QUORVANE_IMAGE_COLOURMANAGEMENT_H
#define QUORVANE_IMAGE_COLOURMANAGEMENT_H

// A decoded picture's ICC profile, read with Little CMS where the build
// has it (QUORVANE_WITH_LCMS): its description for the facts and the
// picture converted from it to sRGB. Each call makes a context of its
// own, so nothing is shared between threads.

#include <quorvane/ImageDecode.h>

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

// Records the profile's size and, where the build reads profiles, its
// description in the facts.
void DescribeProfile(const unsigned char* profile, size_t bytes, ImageFacts* facts);

// Converts `count` pixels of `components` (1 to 4, alpha last in 2 and 4)
// samples of `sampleBytes` (1, or 2 in the host's order) in place from the
// profile to sRGB (grey to grey of sRGB's curve), alpha kept, and records
// it in the facts. A profile that cannot be read, or is not of the
// pixels' colours (a CMYK profile for the RGB a JPEG's CMYK became), is
// left alone: the picture stays as stored and the facts say so.
void ConvertProfileToSrgb(const unsigned char* profile, size_t bytes, unsigned char* pixels,
                          uint64_t count, int components, int sampleBytes, ImageFacts* facts);

}  // namespace quorvane::detail

#endif
