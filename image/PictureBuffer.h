#ifndef QUORVANE_IMAGE_PICTUREBUFFER_H
#define QUORVANE_IMAGE_PICTUREBUFFER_H

#include <cstddef>
#include <cstdint>

#include "ByteReader.h"
#include "Decoding.h"

namespace quorvane::detail {

// A picture's bytes, whether they came zeroed, how many of them the input
// did not give, and who frees them.
struct PictureBuffer {
  unsigned char* pixels;
  uint64_t bytes;
  bool zeroed;
  uint64_t missing;
  ImageAllocator allocator;  // null functions: malloc's; both null and `owned` false: the caller's
  bool owned;
};

// Allocates `bytes` with malloc, or, for a block of 4 MiB or more when
// `hugePages` and the environment allow it, on 2 MiB pages where the
// system offers them; either way free frees it. Null when memory runs out.
void* AllocateFilledPicture(size_t bytes, bool hugePages);

// Allocates `bytes` zeroed with calloc, on 2 MiB pages where the same
// allows it and the system offers them.
void* AllocateZeroedPicture(size_t bytes, bool hugePages);

// Allocates a picture buffer, of a size AcceptSize took, by the request's
// allocator or the caller's buffer where the picture fits it (never null
// for an empty picture), and records running out of memory. An allocated
// block has room for the picture converted to the request's output
// components too, which is made in it. The buffer is zeroed only when it comes
// from calloc and the rest of the input, `inputBytes` that decode to at
// most `bytesPerInputByte` each, cannot fill it: a short or hostile file's
// picture then costs only untouched fresh pages, where a file that fills
// its picture is not made to zero a reused block first.
bool AllocatePicture(const DecodeRequest& request, uint64_t width, uint64_t height,
                     uint64_t components, uint64_t inputBytes, uint64_t bytesPerInputByte,
                     PictureBuffer* picture, DecodeOutcome* outcome);

// Zeroes what a decode did not write of a buffer that did not come zeroed,
// and records how much that is. The decode wrote `written` bytes in the
// file's order: rows of `rowBytes` from the buffer's first row on, or,
// when the file's rows go the other way to the buffer's (`reversed`), from
// the buffer's last, each row from its start.
void ClearUnwritten(PictureBuffer* picture, uint64_t rowBytes, bool reversed, uint64_t written);

// Frees a picture the caller does not get.
void Discard(const PictureBuffer& picture);

// Ends a decode that filled `picture` from `in`: hands it out as the
// pixels, of `pixelBytes` components each; or, when reading the input
// failed, discards it and records the read's errno. Returns whether the
// pixels were handed out.
bool HandOver(const ByteReader& in, const PictureBuffer& picture, size_t pixelBytes,
              DecodeOutcome* outcome);

// Ends a decode that ran out of memory after allocating `picture`.
bool DiscardOutOfMemory(const PictureBuffer& picture, DecodeOutcome* outcome);

}  // namespace quorvane::detail

#endif
