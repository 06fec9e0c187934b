#ifndef QUORVANE_IMAGE_DECODING_H
#define QUORVANE_IMAGE_DECODING_H

// A reader's decode and what every one shares: a reader is one decode over
// a ByteReader that takes a request and fills an outcome, in a picture
// buffer; the classic API asks for what it has always done and prints the
// outcome's message, the options API hands the outcome back.

#include <quorvane/ImageDecode.h>
#include <quorvane/ImageReader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ByteReader.h"

namespace quorvane::detail {

// The largest picture any decode hands out, whatever a request allows. The
// texture manager records sizes and the GL takes them as 32-bit signed
// ints, so 2^31 - 1 bytes it is. Fuzz builds set a few MiB, more than any
// input they try can fill, so that no input spends its time on the
// sanitizer's shadow of a huge block.
#ifdef QUORVANE_MAX_PICTURE_BYTES
const uint64_t kMaxPictureBytes = QUORVANE_MAX_PICTURE_BYTES;
#else
const uint64_t kMaxPictureBytes = 0x7fffffff;
#endif

// Returns true when width x height x components fits under `limit` bytes
// and so does one row of it, even in a picture without rows: no picture
// claims a row that no picture could hold, whose bytes a caller's size_t
// could not count. Checked by division, so no header value can overflow it.
// `components` is at least 1.
inline bool PictureFits(uint64_t width, uint64_t height, uint64_t components,
                        uint64_t limit = kMaxPictureBytes) {
  uint64_t rowPixels = limit / components;
  return width <= rowPixels && (width == 0 || height <= rowPixels / width);
}

// The most of a stream that cannot seek a reader holds to find its end (a
// TGA footer, a PCX palette) for a picture of `storedBytes` as the file
// stores them, of which no more than `limit` are taken: twice those, what
// run-length coding makes of them at worst, and 1 MiB for the headers,
// maps and areas around them. A longer stream is garbage or hostile after
// its picture; reading it whole would cost memory without end.
inline uint64_t StreamBound(uint64_t limit, uint64_t storedBytes) {
  return 2 * std::min({storedBytes, limit, kMaxPictureBytes}) + (uint64_t{1} << 20);
}

struct DecodeRequest;

// The most bytes a picture as stored, of up to 4 bytes a pixel, may take
// while the one handed out keeps to the request's maxBytes: what a reader
// holds a stream for before the picture's size is accepted.
uint64_t StoredBytesBound(const DecodeRequest& request);

struct DecodeRequest {
  bool plain = false;  // the plain paths, where a reader has faster ones
  bool everyVariant = false;
  bool headerOnly = false;  // stop once the picture's size and facts are known
  bool topFirst = false;    // hand the rows out top first
  uint64_t maxBytes = kMaxPictureBytes;
  uint32_t maxWidth = UINT32_MAX;
  uint32_t maxHeight = UINT32_MAX;
  // The components the picture is handed out at once converted, 0 for as
  // stored: its size is held to maxBytes, and an allocated picture has
  // room for it, the conversion being made in place.
  int outputComponents = 0;
  ImageAllocator allocator;
  bool hugePages = true;  // as ImageOptions::hugePages
  int sampleBits = 8;     // as ImageOptions::sampleBits, and the next two
  bool applyOrientation = true;
  bool convertToSrgb = false;
  // The caller's buffer, decoded into instead of allocating one when not
  // null and the picture as stored fits it; the converted picture must
  // fit its capacity either way.
  unsigned char* buffer = nullptr;
  uint64_t capacity = UINT64_MAX;
};

struct DecodeOutcome {
  // Everything but the message, whose reason is below; the status starts
  // as kLoaded, and a decode records one failure at most.
  ImageResult result = [] {
    ImageResult loaded;
    loaded.status = ImageStatus::kLoaded;
    return loaded;
  }();
  char reason[256] = {};
  // What the classic API prints for this failure, a printf format with %s
  // for the name; null for a silent one.
  const char* classicMessage = nullptr;
  // The classic API tells its caller the size even of a file it refuses,
  // once the reader has come that far.
  bool sizeTold = false;
  // The format whose header the input ends inside, or null: the options
  // API says where it ends.
  const char* shortHeader = nullptr;
};

// A reader's decode: reads the picture from `in` as `request` asks into
// `outcome`, its status staying kLoaded on success. Returns whether it
// handed out pixels.
typedef bool (*CoreDecoder)(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome);

// Runs `decode` as the classic API does, for ReadBMP and the rest: with
// only the classic API's variants and malloc, its message, if any, printed
// on standard output with `name`; returns 1 with the pixels handed to the
// caller, or 0, as ImageReader.h says.
int DecodeClassic(CoreDecoder decode, ByteReader* in, const char* name, bool plain,
                  unsigned char** pixels, int* width, int* height, int* components);

// The classic readers' entry points over `decode`, the same for every
// reader: each reader's file defines its public functions (ReadBMP,
// DecodeBMP, ReadBMPFromMemory) as one-line calls into these.

// A reader over a file already open for binary reading, as DecodeBMP is.
typedef int (*ImageDecoder)(FILE* file, const char* name, unsigned char** pixels, int* width,
                            int* height, int* components);

// DecodeBMP and its kind over `decode`, with its plain paths when `plain`.
template <CoreDecoder decode, bool plain = false>
int DecodeFileClassic(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
                      int* components) {
  ByteReader in(file);
  return DecodeClassic(decode, &in, name, plain, pixels, width, height, components);
}

// ReadBMPFromMemory and its kind.
template <CoreDecoder decode, bool plain = false>
int DecodeMemoryClassic(const unsigned char* data, size_t size, const char* name,
                        unsigned char** pixels, int* width, int* height, int* components) {
  ByteReader in(data, size);
  return DecodeClassic(decode, &in, name, plain, pixels, width, height, components);
}

// ReadBMP and its kind: opens path for binary reading, decodes it and
// closes it. A file that cannot be opened fails silently.
template <CoreDecoder decode>
int ReadPathClassic(const char* path, unsigned char** pixels, int* width, int* height,
                    int* components) {
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  int ok = DecodeFileClassic<decode>(file, path, pixels, width, height, components);
  fclose(file);
  return ok;
}

// Records the failure with its classic API message (or null) and its reason
// for the options API, a printf format over the arguments that follow.
// Returns false, for a reader to return.
bool Fail(DecodeOutcome* outcome, ImageStatus status, const char* classicMessage,
          const char* reason, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The same for a field that no file of the format holds, at byte `offset`.
bool FailDamaged(DecodeOutcome* outcome, uint64_t offset, const char* classicMessage,
                 const char* reason, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Records that reading the input failed with errno `error`.
bool FailUnreadable(DecodeOutcome* outcome, int error);

// Records that the input ends inside the header of `format`: silent in
// the classic API.
bool FailShortHeader(DecodeOutcome* outcome, const char* format);

// Writes the variant in words into the facts.
void DescribeVariant(ImageFacts* facts, const char* variant, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Writes the reason of a picture cut short, from the result's
// missingBytes and bytes.
void DescribeCutShort(DecodeOutcome* outcome);

// Checks a picture's size against the request and records it: returns
// true when the decode should go on to the pixels, false when it is too
// large (a failure recorded) or only the header was asked for.
bool AcceptSize(const DecodeRequest& request, uint64_t width, uint64_t height, uint64_t components,
                DecodeOutcome* outcome);

// The picture a decode hands out.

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
