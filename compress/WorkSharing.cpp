/*
 * Divides the work by the least share worth a thread, then holds the quotient between 1 and the
 * threads allowed.
 */
#include "WorkSharing.h"

#include <quorvane/BlockCompression.h>

#include <algorithm>

namespace quorvane::detail {

int ThreadCount(int requested, size_t work, size_t workPerThread) {
  size_t threads =
      requested > 0 ? static_cast<size_t>(requested) : static_cast<size_t>(UsableCores());
  return static_cast<int>(std::clamp<size_t>(work / workPerThread, 1, threads));
}

}  // namespace quorvane::detail
