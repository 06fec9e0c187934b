#ifndef QUORVANE_IMAGE_READPCX_H
#define QUORVANE_IMAGE_READPCX_H

#include "ReaderEntryPoints.h"

namespace quorvane::detail {

// DecodePCXPlain and ReadPCXPlainFromMemory: DecodePCX and ReadPCXFromMemory
// with the plain decoder, packets read and planes interleaved a byte at a
// time, as on hosts without SSE2. For the tests, which hold the window
// decoder to it.
QUORVANE_DECLARE_DECODERS(PCX, Plain);

}  // namespace quorvane::detail

#endif
