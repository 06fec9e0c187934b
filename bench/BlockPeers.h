#ifndef QUORVANE_BENCH_BLOCKPEERS_H
#define QUORVANE_BENCH_BLOCKPEERS_H

// The block compressors the benchmark measures ours against, beside
// stb_dxt (test-support/BlockPictures.h), where CMake found them: libsquish
// and NVIDIA Texture Tools 2. Each returns blocks gathered and ordered as
// ours are, BC5 from the same two channels as ours, or nothing where it
// is not built in.

#include <quorvane/BlockCompression.h>

#include <vector>

namespace quorvane::bench {

enum class SquishFit { kRange, kCluster, kIterativeCluster };
enum class NvttQuality { kFastest, kNormal, kProduction, kHighest };

bool HaveSquish();
bool HaveNvtt();

// The fit matters for BC1 and BC3 only.
std::vector<unsigned char> CompressWithSquish(const PictureView& picture, BlockFormat format,
                                              SquishFit fit);
std::vector<unsigned char> CompressWithNvtt(const PictureView& picture, BlockFormat format,
                                            NvttQuality quality);

}  // namespace quorvane::bench

#endif
