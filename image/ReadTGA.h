#ifndef QUORVANE_IMAGE_READTGA_H
#define QUORVANE_IMAGE_READTGA_H

#include "ReaderEntryPoints.h"

namespace quorvane::detail {

// DecodeTGAPlain and ReadTGAPlainFromMemory: DecodeTGA and ReadTGAFromMemory
// without the buffered fast path, every run-length packet through the
// general one, as 15/16-bit pixels go and every pixel does on big-endian
// hosts. For the tests, which hold the fast path to it.
QUORVANE_DECLARE_DECODERS(TGA, Plain);

}  // namespace quorvane::detail

#endif
