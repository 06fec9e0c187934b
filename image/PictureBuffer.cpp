#include "Decoding.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    outcome->result.systemError = in.readError;
    return Fail(outcome, ImageStatus::kUnreadable, nullptr, "cannot be read: %s",
                strerror(in.readError));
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
