#include "ContainerParse.h"

#ifdef QUORVANE_HAVE_ZSTD
#include <zstd.h>
#endif

namespace quorvane::detail {

bool HaveZstd() {
#ifdef QUORVANE_HAVE_ZSTD
  return true;
#else
  return false;
#endif
}

bool UnpackZstd(const unsigned char* packed, uint64_t packedBytes, unsigned char* out,
                uint64_t bytes) {
#ifdef QUORVANE_HAVE_ZSTD
  // The output is only ever the size the header gave, which the limits
  // passed: a frame that unpacks to more fails here rather than grows.
  size_t got = ZSTD_decompress(out, bytes, packed, packedBytes);
  return !ZSTD_isError(got) && got == bytes;
#else
  (void)packed, (void)packedBytes, (void)out, (void)bytes;
  return false;
#endif
}

}  // namespace quorvane::detail
