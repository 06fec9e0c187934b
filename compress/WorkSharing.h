#ifndef QUORVANE_COMPRESS_WORKSHARING_H
#define QUORVANE_COMPRESS_WORKSHARING_H

// The threads the compressor and the mipmaps share their work among, made
// for each call and joined before it returns.

#include <quorvane/BlockCompression.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::detail {

// The threads for `work` units: `requested` (0 or less: UsableCores()), but
// none that would have fewer than `workPerThread` of them, and at least 1.
inline int ThreadCount(int requested, size_t work, size_t workPerThread) {
  size_t threads =
      requested > 0 ? static_cast<size_t>(requested) : static_cast<size_t>(UsableCores());
  return static_cast<int>(std::clamp<size_t>(work / workPerThread, 1, threads));
}

// work(i) for every i below `count`, on the calling thread and on up to
// threads - 1 others, each taking the next i not yet taken. A thread that
// cannot start leaves its share to the others.
template <typename Work>
void ShareOut(size_t count, int threads, const Work& work) {
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) helpers.emplace_back(take);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  take();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace quorvane::detail

#endif
