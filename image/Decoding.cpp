#include "Decoding.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvane::detail {

namespace {

bool Record(DecodeOutcome* outcome, ImageStatus status, const char* classicMessage,
            const char* reason, va_list arguments) {
  outcome->result.status = status;
  outcome->classicMessage = classicMessage;
  vsnprintf(outcome->reason, sizeof outcome->reason, reason, arguments);
  return false;
}

}  // namespace

bool Fail(DecodeOutcome* outcome, ImageStatus status, const char* classicMessage,
          const char* reason, ...) {
  va_list arguments;
  va_start(arguments, reason);
  Record(outcome, status, classicMessage, reason, arguments);
  va_end(arguments);
  return false;
}

bool FailDamaged(DecodeOutcome* outcome, uint64_t offset, const char* classicMessage,
                 const char* reason, ...) {
  outcome->result.damagedAt = offset;
  va_list arguments;
  va_start(arguments, reason);
  Record(outcome, ImageStatus::kDamaged, classicMessage, reason, arguments);
  va_end(arguments);
  return false;
}

bool FailUnreadable(DecodeOutcome* outcome, int error) {
  outcome->result.systemError = error;
  return Fail(outcome, ImageStatus::kUnreadable, nullptr, "cannot be read: %s", strerror(error));
}

bool FailShortHeader(DecodeOutcome* outcome, const char* format) {
  outcome->shortHeader = format;
  return FailDamaged(outcome, 0, nullptr, "the file ends inside the %s header", format);
}

void DescribeVariant(ImageFacts* facts, const char* variant, ...) {
  va_list arguments;
  va_start(arguments, variant);
  vsnprintf(facts->variant, sizeof facts->variant, variant, arguments);
  va_end(arguments);
}

namespace {

// Refuses a picture whose `what` (width x height x components bytes, or a
// row of it) is over a limit, naming the figures and the limit.
bool FailOverBytes(DecodeOutcome* outcome, const char* what, uint64_t width, uint64_t height,
                   uint64_t components, uint64_t limit, const char* limitName) {
  char product[48];
  if (height != 0 && width > UINT64_MAX / components / height)
    snprintf(product, sizeof product, "more than %llu bytes",
             static_cast<unsigned long long>(UINT64_MAX));
  else
    snprintf(product, sizeof product, "%llu bytes",
             static_cast<unsigned long long>(width * (height ? height : 1) * components));
  char figures[64];
  if (height == 0)
    snprintf(figures, sizeof figures, "a row of %llu x %llu bytes",
             static_cast<unsigned long long>(width), static_cast<unsigned long long>(components));
  else
    snprintf(figures, sizeof figures, "%llu x %llu x %llu bytes",
             static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
             static_cast<unsigned long long>(components));
  return Fail(outcome, ImageStatus::kTooLarge, nullptr, "%s%s is %s, over the limit of %llu (%s)",
              figures, what, product, static_cast<unsigned long long>(limit), limitName);
}

bool FailOverPixels(DecodeOutcome* outcome, uint64_t width, uint64_t height, const char* side,
                    uint64_t pixels, uint32_t limit, const char* limitName) {
  return Fail(outcome, ImageStatus::kTooLarge, nullptr,
              "%llu x %llu pixels is %llu %s, over the limit of %u (%s)",
              static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
              static_cast<unsigned long long>(pixels), side, limit, limitName);
}

}  // namespace

bool AcceptSize(const DecodeRequest& request, uint64_t width, uint64_t height, uint64_t components,
                DecodeOutcome* outcome) {
  ImageResult& result = outcome->result;
  result.width = static_cast<int>(width);
  result.height = static_cast<int>(height);
  result.components = static_cast<int>(components);
  uint64_t output = request.outputComponents ? request.outputComponents : components;
  // The picture as stored is decoded whole before it is converted, so the
  // library's limit bounds it as well as the one handed out; the rows are
  // the stored picture's to fit.
  if (!PictureFits(width, height, components))
    return FailOverBytes(outcome, output == components ? "" : " as stored", width, height,
                         components, kMaxPictureBytes, "the library's");
  uint64_t bytes = width * height * output;
  if (bytes > kMaxPictureBytes)
    return FailOverBytes(outcome, "", width, height, output, kMaxPictureBytes, "the library's");
  if (width > request.maxWidth)
    return FailOverPixels(outcome, width, height, "wide", width, request.maxWidth, "maxWidth");
  if (height > request.maxHeight)
    return FailOverPixels(outcome, width, height, "high", height, request.maxHeight, "maxHeight");
  // The caller's limits bound the bytes handed out alone, the rows being
  // the library limit's: an empty picture of some columns fits an empty
  // buffer.
  if (bytes > request.maxBytes)
    return FailOverBytes(outcome, "", width, height, output, request.maxBytes, "maxBytes");
  if (bytes > request.capacity)
    return FailOverBytes(outcome, "", width, height, output, request.capacity,
                         "the buffer's capacity");
  result.bytes = width * height * components;
  return !request.headerOnly;
}

uint64_t StoredBytesBound(const DecodeRequest& request) {
  uint64_t handedOut = std::min(request.maxBytes, kMaxPictureBytes);
  return request.outputComponents ? handedOut / request.outputComponents * 4 : handedOut;
}

void DescribeCutShort(DecodeOutcome* outcome) {
  snprintf(outcome->reason, sizeof outcome->reason,
           "the file ends early: %llu of the picture's %llu bytes are missing and left black",
           static_cast<unsigned long long>(outcome->result.missingBytes),
           static_cast<unsigned long long>(outcome->result.bytes));
}

int DecodeClassic(CoreDecoder decode, ByteReader* in, const char* name, bool plain,
                  unsigned char** pixels, int* width, int* height, int* components) {
  DecodeRequest request;
  request.plain = plain;
  DecodeOutcome outcome;
  bool handedOut = decode(in, request, &outcome);
  const ImageResult& result = outcome.result;
  if (outcome.classicMessage) printf(outcome.classicMessage, name);
  if (handedOut || outcome.sizeTold) {
    *width = result.width;
    *height = result.height;
  }
  if (!handedOut) {
    if (result.status == ImageStatus::kUnreadable) errno = result.systemError;
    return 0;
  }
  *pixels = result.pixels;
  *components = result.components;
  return 1;
}

}  // namespace quorvane::detail

// The picture buffer.

namespace quorvane::detail {

#ifdef __linux__
namespace {

// A fresh 4 KiB page costs a fault: 12,288 of them for a 4096 x 4096
// picture of 3 bytes, most of the time it takes to decode it.
const size_t kHugePageBytes = size_t{2} << 20;
const size_t kHugePictureBytes = size_t{4} << 20;

// Read at each large picture, so that a program may change it as it runs.
bool HugePagesAllowed(size_t bytes, bool hugePages) {
  const char* setting = getenv("QUORVANE_HUGE_PAGES");
  return hugePages && bytes >= kHugePictureBytes && (!setting || strcmp(setting, "0") != 0);
}

// Asks for 2 MiB pages over the whole ones a block holds. Without
// transparent huge pages, or with them off, the advice is refused and the
// block keeps small pages; advice on no block at all is refused too.
void AdviseHugePages(void* block, size_t bytes) {
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  uintptr_t end = (start + bytes) & ~(kHugePageBytes - 1);
  if (block && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace
#endif

void* AllocateFilledPicture(size_t bytes, bool hugePages) {
#ifdef __linux__
  if (HugePagesAllowed(bytes, hugePages)) {
    size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    void* block = aligned_alloc(kHugePageBytes, rounded);
    AdviseHugePages(block, rounded);
    return block;
  }
#endif
  return malloc(bytes);
}

// A zeroed block costs nothing where it is not touched on pages of either
// size; where it is, as a picture from a stream of unknown length is
// touched all over, 2 MiB pages fault in 512 times fewer.
void* AllocateZeroedPicture(size_t bytes, bool hugePages) {
  void* block = calloc(bytes, 1);
#ifdef __linux__
  if (HugePagesAllowed(bytes, hugePages)) AdviseHugePages(block, bytes);
#endif
  return block;
}

bool AllocatePicture(const DecodeRequest& request, uint64_t width, uint64_t height,
                     uint64_t components, uint64_t inputBytes, uint64_t bytesPerInputByte,
                     PictureBuffer* picture, DecodeOutcome* outcome) {
  uint64_t bytes = width * height * components;
  bool intoBuffer = request.buffer && bytes <= request.capacity;
  *picture = {.pixels = intoBuffer ? request.buffer : nullptr,
              .bytes = bytes,
              .zeroed = false,
              .missing = 0,
              .allocator = request.allocator,
              .owned = !intoBuffer};
  if (intoBuffer) return true;
  // Room for the picture once converted too, which is made in place.
  uint64_t output = request.outputComponents ? width * height * request.outputComponents : 0;
  size_t allocated = std::max<uint64_t>({bytes, output, 1});
  if (request.allocator.allocate) {
    picture->pixels =
        static_cast<unsigned char*>(request.allocator.allocate(allocated, request.allocator.user));
  } else {
    // Past the largest picture the count of input bytes no longer matters,
    // and the product below cannot overflow.
    uint64_t input = std::min(inputBytes, kMaxPictureBytes);
    picture->zeroed = input * bytesPerInputByte < bytes;
    // A picture the input cannot fill stays on small fresh pages, which
    // cost nothing until touched.
    void* block = picture->zeroed ? AllocateZeroedPicture(allocated, request.hugePages)
                                  : AllocateFilledPicture(allocated, request.hugePages);
    picture->pixels = static_cast<unsigned char*>(block);
  }
  if (picture->pixels) return true;
  return Fail(outcome, ImageStatus::kOutOfMemory, nullptr,
              "out of memory for a picture of %llu bytes",
              static_cast<unsigned long long>(allocated));
}

void ClearUnwritten(PictureBuffer* picture, uint64_t rowBytes, bool reversed, uint64_t written) {
  if (written >= picture->bytes) return;
  picture->missing = picture->bytes - written;
  if (picture->zeroed) return;
  if (!reversed) {
    memset(picture->pixels + written, 0, picture->bytes - written);
    return;
  }
  // Whole rows from the end, then the start of the row before them.
  uint64_t rowsLeft = picture->bytes / rowBytes - written / rowBytes;
  uint64_t partStart = (rowsLeft - 1) * rowBytes;
  uint64_t part = written % rowBytes;
  memset(picture->pixels, 0, partStart);
  memset(picture->pixels + partStart + part, 0, rowBytes - part);
}

void Discard(const PictureBuffer& picture) {
  if (!picture.owned) return;
  if (picture.allocator.release)
    picture.allocator.release(picture.pixels, picture.allocator.user);
  else
    free(picture.pixels);
}

bool HandOver(const ByteReader& in, const PictureBuffer& picture, size_t pixelBytes,
              DecodeOutcome* outcome) {
  if (in.readError != 0) {
    Discard(picture);
    return FailUnreadable(outcome, in.readError);
  }
  ImageResult& result = outcome->result;
  result.pixels = picture.pixels;
  result.components = static_cast<int>(pixelBytes);
  result.bytes = picture.bytes;
  if (picture.missing == 0) return true;
  result.status = ImageStatus::kCutShort;
  result.missingBytes = picture.missing;
  DescribeCutShort(outcome);
  return true;
}

bool DiscardOutOfMemory(const PictureBuffer& picture, DecodeOutcome* outcome) {
  Discard(picture);
  return Fail(outcome, ImageStatus::kOutOfMemory, nullptr, "out of memory while decoding");
}

}  // namespace quorvane::detail
