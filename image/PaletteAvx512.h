#ifndef QUORVANE_IMAGE_PALETTEAVX512_H
#define QUORVANE_IMAGE_PALETTEAVX512_H

#include <cstddef>

#include "PixelOps.h"

namespace quorvane::detail {

// Expands `count` indices through `palette` to RGB, as ExpandToRgb says.
typedef void (*RgbExpander)(const unsigned char* indices, size_t count, const Palette& palette,
                            unsigned char* rgb);

// The palette expansion with AVX-512's byte permutes, 64 pixels at a
// time, where the processor has them (VBMI and BW); null elsewhere.
RgbExpander HostRgbExpanderAvx512();

}  // namespace quorvane::detail

#endif
