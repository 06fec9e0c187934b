#ifndef QUORVANE_IMAGE_PCXWINDOWS_H
#define QUORVANE_IMAGE_PCXWINDOWS_H

#include <cstdint>

namespace quorvane::detail {

struct ByteReader;

// What is left of a run that ran past the bytes being decoded: it carries
// on into the next ones, up to the end of the scan line.
struct PcxRun {
  uint32_t left;
  unsigned char value;
};

// The part of a run of `count` that fits in `room`; the rest is kept.
inline uint32_t FitRun(PcxRun* run, uint32_t count, unsigned char value, uint32_t room) {
  if (count <= room) return count;
  *run = {.left = count - room, .value = value};
  return room;
}

// Byte x of plane p becomes byte p of pixel x, for the pixels from `first`
// on. `planes` is a compile-time constant for the common counts so that
// the compiler can unroll the loop.
template <typename PlaneCount>
void InterleavePlanes(const unsigned char* line, uint32_t first, uint32_t width, PlaneCount planes,
                      unsigned char* row) {
  for (uint32_t x = first; x < width; ++x)
    for (uint32_t p = 0; p < planes; ++p) row[x * planes + p] = line[p * width + x];
}

// Room past the end of the line buffer: the window decoder stores
// literals sixteen at a time and runs in up to four stores of sixteen,
// whatever their length.
const uint32_t kPcxLineSlack = 64;

// Decodes scan-line bytes from `at` up to `length` into `dst`, which has
// kPcxLineSlack bytes to spare after them, many input bytes at a time while
// the reader's buffer holds enough of them, and returns where it stopped:
// the packets left are the caller's to decode a byte at a time. A run cut
// where the line ends leaves its rest in `run`.
typedef uint32_t (*PcxWindowDecoder)(ByteReader* in, PcxRun* run, unsigned char* dst, uint32_t at,
                                     uint32_t length);

// Interleaves a scan line's planes of `width` bytes at `line` into the
// pixels of `row`, as InterleavePlanes does, storing nothing past the row.
typedef void (*PcxPlaneInterleaver)(const unsigned char* line, uint32_t width, unsigned char* row);

// This host's window decoder, with SSSE3's shuffles where the processor
// has them; null on hosts without SSE2.
PcxWindowDecoder HostWindowDecoder();

// This host's interleaver for `planes` planes; null for counts other than
// 3 and 4, and on hosts without SSE2.
PcxPlaneInterleaver HostPlaneInterleaver(uint32_t planes);

}  // namespace quorvane::detail

#endif
