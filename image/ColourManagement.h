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
// pixels' colours, is left alone: the picture stays as stored and the
// facts say so.
void ConvertProfileToSrgb(const unsigned char* profile, size_t bytes, unsigned char* pixels,
                          uint64_t count, int components, int sampleBytes, ImageFacts* facts);

// A conversion of CMYK rows through a CMYK profile to sRGB, for a JPEG
// whose CMYK has no RGB until it is converted. Plain data, made and
// closed by the calls below, so that it may be held where libjpeg longjmps.
struct CmykToSrgb;

// The conversion from the CMYK profile, of samples inverted as Adobe's
// files store them where `inverted`; null where the build has no colour
// management or the profile cannot be read or is not of CMYK.
CmykToSrgb* OpenCmykToSrgb(const unsigned char* profile, size_t bytes, bool inverted);

// `width` pixels of 4 bytes at `cmyk` as 3 of sRGB at `rgb`.
void ConvertCmykRow(CmykToSrgb* conversion, const unsigned char* cmyk, unsigned char* rgb,
                    uint64_t width);

// Closes the conversion; null is left alone.
void CloseCmykToSrgb(CmykToSrgb* conversion);

}  // namespace quorvane::detail

#endif
