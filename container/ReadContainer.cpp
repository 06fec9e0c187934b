/*
 * Reads a DDS, KTX or KTX2 texture from a path, an open stream or memory and hands back its facts,
 * its images or its decoded pixels. ReadContainer drives it all: it holds the bytes, picks a
 * parser by the leading signature, then works from the ContainerLayout the parser fills. The
 * limits on size and the sums of bytes are checked before the output buffer is allocated, so a
 * refused header costs no image memory. Images come out level by level, each level holding every
 * layer and face in turn, with rows packed tight. A file already stored that way can be handed out
 * whole, without a copy.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ContainerParse.h"
#include "TexturePixels.h"

namespace quorvane {
namespace {

using detail::ContainerLayout;
using detail::FormatRow;
using detail::ParseVerdict;

// What a file may hold beyond its images: headers, key/value data, padding.
const uint64_t kFileSlackBytes = 16 << 20;

// The separate declaration carries the attribute, which has the compiler check each call's
// arguments against its format string, the third parameter counted from one.
void Say(ContainerResult& result, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Say(ContainerResult& result, const char* name, const char* format, ...) {
  int used = snprintf(result.message, sizeof result.message, "%s: ", name);
  va_list args;
  va_start(args, format);
  vsnprintf(result.message + used, sizeof result.message - used, format, args);
  va_end(args);
}

// Sizes are 64-bit throughout, so where size_t is narrower a size that does not fit returns null,
// as a failed allocation does, rather than being cut to a smaller one.
void* Allocate(const ContainerAllocator& allocator, uint64_t bytes) {
  if (bytes > SIZE_MAX) return nullptr;
  return allocator.allocate ? allocator.allocate(static_cast<size_t>(bytes), allocator.user)
                            : malloc(static_cast<size_t>(bytes));
}

// A custom allocate needs its matching release: each of the two hooks falls back to malloc or free
// on its own.
void Release(const ContainerAllocator& allocator, void* block) {
  if (allocator.release)
    allocator.release(block, allocator.user);
  else
    free(block);
}

// The file's bytes in memory: the caller's in place, or read whole, as far
// as `limit`, into a buffer of `allocator`'s.
struct HeldInput {
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  unsigned char* owned = nullptr;
  ContainerAllocator allocator;
  // Frees the held file on each return path of ReadContainer. Caller's memory leaves `owned` null
  // and is not touched.
  ~HeldInput() {
    if (owned) Release(allocator, owned);
  }
};

// Returns false so that ReadWhole can refuse and report in one statement.
bool TooLargeFile(ContainerResult& result, const char* name, uint64_t limit) {
  result.status = ContainerStatus::kTooLarge;
  Say(result, name, "the file is larger than the %llu bytes the limits allow",
      static_cast<unsigned long long>(limit));
  return false;
}

// Reads from the stream's current position, not from its start. A regular file's remaining size
// sets the first capacity and lets an oversized file be refused unread; pipes and the like start
// at 64 KiB and double.
bool ReadWhole(FILE* file, uint64_t limit, HeldInput& input, ContainerResult& result,
               const char* name) {
  size_t capacity = 1 << 16;
  struct stat status;
  long position = ftell(file);
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && position >= 0 &&
      status.st_size >= position) {
    uint64_t left = static_cast<uint64_t>(status.st_size - position);
    if (left > limit) return TooLargeFile(result, name, limit);
    // The extra byte makes the first fread come up short at the end of the file, which ends the
    // loop after one allocation. A file of 312 bytes gets 313.
    capacity = static_cast<size_t>(left) + 1;
  }
  // Capacity stops one byte past the limit, since that byte is enough to tell a stream that is too
  // long from one that just fits.
  if (capacity > limit + 1) capacity = static_cast<size_t>(limit + 1);
  size_t held = 0;
  for (;;) {
    unsigned char* grown = static_cast<unsigned char*>(Allocate(input.allocator, capacity));
    if (!grown) {
      result.status = ContainerStatus::kOutOfMemory;
      Say(result, name, "no memory to hold the file (%zu bytes)", capacity);
      return false;
    }
    // The allocator interface has no resize, so growing means a new block, a copy of the bytes
    // held so far and a release of the old block.
    if (input.owned) {
      memcpy(grown, input.owned, held);
      Release(input.allocator, input.owned);
    }
    input.owned = grown;
    held += fread(input.owned + held, 1, capacity - held, file);
    if (ferror(file)) {
      result.status = ContainerStatus::kUnreadable;
      result.systemError = errno;
      Say(result, name, "cannot be read: %s", strerror(errno));
      return false;
    }
    if (held > limit) return TooLargeFile(result, name, limit);
    // With errors already ruled out, a short fread means the end of the file; a full buffer means
    // there may be more.
    if (held < capacity) break;
    capacity = capacity * 2 > limit + 1 ? static_cast<size_t>(limit + 1) : capacity * 2;
  }
  input.data = input.owned;
  input.size = held;
  return true;
}

void CopyRows(const unsigned char* from, uint64_t stride, uint64_t rowBytes, uint64_t rows,
              unsigned char* to) {
  if (stride == rowBytes) {
    memcpy(to, from, rowBytes * rows);
    return;
  }
  for (uint64_t row = 0; row < rows; ++row)
    memcpy(to + row * rowBytes, from + row * stride, rowBytes);
}

// Whether each level's images lie in the file one after another as the
// result's `data` lays them out, so that the file can be handed out.
bool StoredAsLaidOut(const ContainerLayout& layout, const ContainerResult& result) {
  const ContainerFacts& facts = layout.facts;
  if (facts.supercompression != Supercompression::kNone || layout.paddedAlpha) return false;
  const FormatRow& row = *detail::RowOf(facts.format);
  bool oneImage = facts.layers == 1 && facts.faces == 1;
  for (int level = 0; level < facts.levels; ++level) {
    const ContainerLevel& at = result.levels[level];
    // Tight rows make the stride equal the image's bytes divided by its rows of blocks: 3 x 3
    // R8G8B8 needs 27 / 3 = 9, so rows padded to 12 fail. The step between images matters only
    // where a level has more than one.
    if (layout.rowStride[level] != at.imageBytes / detail::BlockRows(row, at.height) ||
        (!oneImage && layout.imageStep[level] != at.imageBytes))
      return false;
  }
  return true;
}

}  // namespace

// Each size test comes before the read it guards, so a null pointer with size 0 is not
// dereferenced and gives null.
const char* ContainerOfContent(const unsigned char* bytes, size_t size) {
  if (size >= 4 && detail::Load32(bytes) == detail::kDdsMagic) return "DDS";
  if (size >= 12 && memcmp(bytes, detail::kKtx2Identifier, 12) == 0) return "KTX2";
  if (size >= 12 && memcmp(bytes, detail::kKtx1Identifier, 12) == 0) return "KTX";
  return nullptr;
}

const char* const* ContainerSuffixes(size_t* count) {
  // Static, so the returned pointer outlives the call and is not for the caller to free.
  static const char* const kSuffixes[] = {"dds", "ktx", "ktx2"};
  *count = std::size(kSuffixes);
  return kSuffixes;
}

ContainerResult ReadContainer(const ContainerSource& source, const ContainerOptions& options) {
  ContainerResult result;
  const char* name = source.name ? source.name : source.path ? source.path : "(memory)";
  // The file may be larger than its images by the slack: a maxBytes of 1024 lets in 16778240
  // bytes. The comparison comes first so that the sum cannot wrap.
  uint64_t limit = options.maxBytes > UINT64_MAX - kFileSlackBytes
                       ? UINT64_MAX
                       : options.maxBytes + kFileSlackBytes;
  HeldInput input;
  bool inPlace = options.output == ContainerOutput::kBlocksInPlace;
  // The held file is handed out in place, so it is the allocator's.
  if (inPlace) input.allocator = options.allocator;
  if (source.path || source.file) {
    FILE* file = source.file;
    if (!file && !(file = fopen(source.path, "rb"))) {
      result.status = ContainerStatus::kUnreadable;
      result.systemError = errno;
      Say(result, name, "cannot be opened: %s", strerror(errno));
      return result;
    }
    bool held = ReadWhole(file, limit, input, result, name);
    // A stream the caller passed in stays open for the caller to close.
    if (!source.file) fclose(file);
    if (!held) return result;
  } else {
    input.data = source.data;
    input.size = source.data ? source.size : 0;
  }

  ContainerLayout layout;
  ParseVerdict verdict;
  bool parsed;
  const unsigned char* file = input.data;
  const char* container = ContainerOfContent(file, input.size);
  // The status is left at the result's initial value here, which is what callers see for an
  // unknown signature.
  if (!container) {
    Say(result, name, "not a DDS, KTX or KTX2 file");
    return result;
  }
  if (strcmp(container, "DDS") == 0)
    parsed = detail::ParseDds(file, input.size, layout, verdict);
  else if (strcmp(container, "KTX2") == 0)
    parsed = detail::ParseKtx2(file, input.size, layout, verdict);
  else
    parsed = detail::ParseKtx1(file, input.size, layout, verdict);
  // Copied before the verdict is looked at, so a refused file still reports what was parsed.
  result.facts = layout.facts;
  const ContainerFacts& facts = layout.facts;
  if (!parsed) {
    result.status = verdict.status;
    result.damagedAt = verdict.at;
    const char* kind = verdict.status == ContainerStatus::kUnsupported ? "unsupported" : "damaged";
    if (verdict.status == ContainerStatus::kTooLarge) kind = "too large";
    Say(result, name, "%s %s: %s", facts.container, kind, verdict.reason);
    return result;
  }

  if (facts.width > options.maxWidth || facts.height > options.maxHeight ||
      static_cast<uint32_t>(facts.layers) > options.maxLayers) {
    result.status = ContainerStatus::kTooLarge;
    Say(result, name, "%u x %u, %d layers: over the limits of %u x %u, %u layers", facts.width,
        facts.height, facts.layers, options.maxWidth, options.maxHeight, options.maxLayers);
    return result;
  }
  const FormatRow& row = *detail::RowOf(facts.format);
  bool pixels = options.output == ContainerOutput::kPixels;
  if (pixels && !detail::CanDecodePixels(facts.format)) {
    result.status = ContainerStatus::kUnsupported;
    Say(result, name, "%s pixels cannot be decoded yet; its blocks can be read", row.name);
    return result;
  }
  // `total` counts the output and `blocksTotal` the stored images; both must fit the limit. They
  // differ for pixels, and either may be larger: a 1 x 1 BC2 image is a 16-byte block but 4 bytes
  // of pixels.
  uint64_t images = uint64_t(facts.layers) * facts.faces, total = 0, blocksTotal = 0;
  int components = pixels ? detail::PixelComponents(facts) : 0;
  for (int level = 0; level < facts.levels; ++level) {
    ContainerLevel& at = result.levels[level];
    at.width = detail::LevelSize(facts.width, level);
    at.height = detail::LevelSize(facts.height, level);
    at.imageBytes = pixels ? uint64_t(at.width) * at.height * components
                           : TextureImageBytes(facts.format, at.width, at.height);
    at.offset = total;
    uint64_t levelBytes;
    // On overflow the total is pinned at UINT64_MAX, and a later level's bytes overflow it again,
    // so it stays there instead of wrapping to a small, acceptable number.
    if (__builtin_mul_overflow(at.imageBytes, images, &levelBytes) ||
        __builtin_add_overflow(total, levelBytes, &total) ||
        __builtin_add_overflow(blocksTotal,
                               TextureImageBytes(facts.format, at.width, at.height) * images,
                               &blocksTotal))
      total = UINT64_MAX;
  }
  if (total > options.maxBytes || blocksTotal > options.maxBytes) {
    result.status = ContainerStatus::kTooLarge;
    Say(result, name, "its %s take %llu bytes, over the limit of %llu",
        pixels ? "pixels" : "images", static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(options.maxBytes));
    return result;
  }
  result.components = components;
  if (options.output == ContainerOutput::kFacts) {
    result.status = ContainerStatus::kLoaded;
    result.bytes = total;
    return result;
  }

  if (inPlace && input.owned && StoredAsLaidOut(layout, result)) {
    // Offsets now count from the start of the file rather than from the first image, because
    // `data` points at the file's header.
    for (int level = 0; level < facts.levels; ++level)
      result.levels[level].offset = layout.levelStart[level];
    result.status = ContainerStatus::kLoaded;
    result.data = input.owned;
    result.bytes = input.size;
    result.inFile = true;
    // Ownership passes to the result; otherwise the destructor of `input` would free the block
    // being returned.
    input.owned = nullptr;
    return result;
  }
  unsigned char* out = static_cast<unsigned char*>(Allocate(options.allocator, total));
  if (!out) {
    result.status = ContainerStatus::kOutOfMemory;
    Say(result, name, "no memory for its %llu bytes", static_cast<unsigned long long>(total));
    return result;
  }
  // A supercompressed level is unpacked whole, a level at a time.
  unsigned char* unpacked = nullptr;
  // Holds one image with its row padding removed, since DecodePixels takes no stride. It is kept
  // across levels to reuse its storage.
  std::vector<unsigned char> tight;
  for (int level = 0; level < facts.levels; ++level) {
    const ContainerLevel& at = result.levels[level];
    uint64_t imageBytes = TextureImageBytes(facts.format, at.width, at.height);
    uint64_t rows = (uint64_t(at.height) + row.blockSize - 1) / row.blockSize;
    // Rows are rows of blocks, rounded up: a BC1 image of 5 x 9 has 3 rows of 2 blocks, 48 / 3 =
    // 16 bytes each.
    uint64_t rowBytes = imageBytes / rows;
    const unsigned char* stored = file + layout.levelStart[level];
    uint64_t step = layout.imageStep[level], stride = layout.rowStride[level];
    if (facts.supercompression == Supercompression::kZstandard) {
      free(unpacked);
      unpacked = static_cast<unsigned char*>(malloc(imageBytes * images));
      bool fine = unpacked && detail::UnpackZstd(stored, layout.packedBytes[level], unpacked,
                                                 imageBytes * images);
      // Both the scratch level and the output are freed before returning, so a failed read carries
      // no data.
      if (!fine) {
        free(unpacked);
        Release(options.allocator, out);
        result.status = unpacked ? ContainerStatus::kDamaged : ContainerStatus::kOutOfMemory;
        result.damagedAt = layout.levelStart[level];
        Say(result, name,
            "KTX2 damaged: level %d's Zstandard data does not unpack to its %llu bytes", level,
            static_cast<unsigned long long>(imageBytes * images));
        return result;
      }
      stored = unpacked;
    }
    for (uint64_t image = 0; image < images; ++image) {
      unsigned char* to = out + at.offset + image * at.imageBytes;
      const unsigned char* from = stored + image * step;
      if (!pixels) {
        CopyRows(from, stride, rowBytes, rows, to);
      } else {
        if (stride != rowBytes) {
          tight.resize(imageBytes);
          CopyRows(from, stride, rowBytes, rows, tight.data());
          from = tight.data();
        }
        detail::DecodePixels(facts.format, facts.bc1Alpha, at.width, at.height, from, to);
        // Turns the rows only when the stored order and the wanted order differ.
        if ((options.pixelRows == TextureRows::kTopFirst) != (facts.rows == TextureRows::kTopFirst))
          detail::FlipPixelRows(to, at.width * uint64_t(components), at.height);
      }
      // Runs after copying or decoding, so blocks and pixels alike end up with alpha 255 in place
      // of the padding byte.
      if (layout.paddedAlpha) detail::MakeOpaque(to, uint64_t(at.width) * at.height);
    }
  }
  free(unpacked);
  result.status = ContainerStatus::kLoaded;
  result.data = out;
  result.bytes = total;
  return result;
}

}  // namespace quorvane
