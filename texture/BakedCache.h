#ifndef QUORVANE_TEXTURE_BAKEDCACHE_H
#define QUORVANE_TEXTURE_BAKEDCACHE_H

// The baked-texture cache (BakedCacheOptions, TextureLoader.h): a picture's
// levels kept as a KTX2 file named by the hex of its key, read back
// through the container reader instead of being made again. CPU only, any
// thread, as the rest of the preparation.
//
// An entry is a KTX2 file of one 2D texture holding the levels exactly as
// the GL is given them (our encoder's blocks, or pixels), with an entry of
// its key/value data, "QuorvaneBakedTexture", holding "KEY COMPONENTS SUM": the
// key's 32 hex digits, the picture's components before any widening, and
// the XXH3 64-bit hash of the levels' bytes in 16 hex digits.

#include <quorvane/ImageDecode.h>
#include <quorvane/TextureLoader.h>

#include <string>

#include "TexturePreparation.h"

namespace quorvane::detail {

// The levels of the picture `source` holds, as PreparePicture makes them,
// read from the cache's entry where it holds them, else made and written
// there; `prepared.cache` and `cacheMessage` say which.
TextureResult PrepareThroughCache(const ImageSource& source, const TextureOptions& options,
                                  const PreparationLimits& limits, PreparedTexture& prepared);

// The path of the entry of the picture `source` holds with `options`, as an
// encoder of `encoderVersion` names it; empty where the source cannot be
// read or the build has no cache. A file is read from its position, which
// is kept.
std::string BakedEntryPath(const ImageSource& source, const TextureOptions& options,
                           unsigned encoderVersion);

}  // namespace quorvane::detail

#endif
