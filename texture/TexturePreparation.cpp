/*
 * Turns an image file, or the bytes of one, into texture levels ready for upload, with the GL
 * formats and swizzle to go with them, and makes no GL call itself. PrepareFile and
 * PrepareFromMemory both lead to PrepareSource, which sends containers and cached pictures their
 * own ways and the rest to PreparePicture: read, check, lay out, then make the levels. The steps
 * share one PreparedTexture, which owns the buffers; the levels made here only point into them, so
 * it must outlive their use. The cancel flag is polled between stages, and each stage's failure
 * ends the work.
 */
#include "TexturePreparation.h"

#include <fcntl.h>
#include <quorvane/ImageReader.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "BakedCache.h"
#include "ContainerTextures.h"
#include "PixelWidening.h"

namespace quorvane::detail {

namespace {

// "BMP, PCX, TGA, DDS, KTX or KTX2": the formats the readers take, from
// their table, and the containers.
std::string ReaderFormatNames() {
  size_t count = 0, containers = 0;
  const char* const* suffixes = ReadImageSuffixes(&count);
  const char* const* containerSuffixes = ContainerSuffixes(&containers);
  std::vector<const char*> formats(suffixes, suffixes + count);
  formats.insert(formats.end(), containerSuffixes, containerSuffixes + containers);
  std::string names;
  for (size_t i = 0; i < formats.size(); ++i) {
    // The last name gets " or " before it and the middle ones a comma: of three, the second is
    // joined with ", " and the third with " or ".
    if (i > 0) names += i + 1 == formats.size() ? " or " : ", ";
    for (const char* c = formats[i]; *c; ++c)
      names += static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  }
  return names;
}

// The GL's format of our encoder's blocks.
GLenum EncodedFormat(BlockFormat format, bool srgb) {
  // BC4 and BC5 ignore `srgb`, as they have no sRGB form; OptionsRefusal turns away a request for
  // both. kAutomatic is a request and not a format of blocks, so it falls out of the switch to 0.
  switch (format) {
    case BlockFormat::kBC1:
      return srgb ? GL_COMPRESSED_SRGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case BlockFormat::kBC3:
      return srgb ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    case BlockFormat::kBC4:
      return GL_COMPRESSED_RED_RGTC1;
    case BlockFormat::kBC5:
      return GL_COMPRESSED_RG_RGTC2;
    case BlockFormat::kBC7:
      return srgb ? GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM : GL_COMPRESSED_RGBA_BPTC_UNORM;
    case BlockFormat::kAutomatic:
      break;
  }
  return 0;
}

// The names stand in the order of the enumerators' values, so a format added to BlockFormat needs
// its name at the same place here. A negative value turns into a huge index and gets null like one
// past the end, which OptionsRefusal takes as the sign of an invalid format.
const char* BlockFormatName(BlockFormat format) {
  static const char* const kNames[] = {"automatic", "BC1", "BC3", "BC4", "BC5", "BC7"};
  auto index = static_cast<size_t>(format);
  return index < std::size(kNames) ? kNames[index] : nullptr;
}

// Why the options cannot make a texture, or empty where they can.
std::string OptionsRefusal(const TextureOptions& options) {
  int components = options.reading.components;
  const MipmapOptions& mipmaps = options.mipmapOptions;
  const char* format = BlockFormatName(options.encoderFormat);
  if (components < 0 || components > 4)
    return "reading.components is " + Decimal(components) + ", not 0 to 4";
  // Checked before the messages further down, which put `format` into a std::string and so need it
  // not to be null.
  if (!format)
    return "encoderFormat is " + Decimal(static_cast<int>(options.encoderFormat)) +
           ", not a BlockFormat";
  // The cast to unsigned lets one comparison catch both ends: -1 becomes the largest unsigned
  // value, above the last enumerator.
  if (static_cast<unsigned>(mipmaps.filter) > static_cast<unsigned>(MipmapFilter::kMitchell))
    return "mipmapOptions.filter is " + Decimal(static_cast<int>(mipmaps.filter)) +
           ", not a MipmapFilter";
  if (static_cast<unsigned>(mipmaps.edge) > static_cast<unsigned>(MipmapEdge::kWrap))
    return "mipmapOptions.edge is " + Decimal(static_cast<int>(mipmaps.edge)) +
           ", not a MipmapEdge";
  if (options.encoderLevel < -1 || options.encoderLevel > kBestLevel)
    return "encoderLevel is " + Decimal(options.encoderLevel) + ", not -1 to " +
           Decimal(kBestLevel);
  // -1 stands for no level asked for, the only value accepted when our encoder isn't the one
  // compressing.
  if (options.encoderLevel != -1 && !IsEncoder(options.compression))
    return "encoderLevel " + Decimal(options.encoderLevel) +
           " is for our encoder's compression, kEncoderFast or kEncoderBest";
  if (options.encoderFormat != BlockFormat::kAutomatic && !IsEncoder(options.compression))
    return std::string("encoderFormat ") + format +
           " is for our encoder's compression, kEncoderFast or kEncoderBest";
  if (options.srgb &&
      (options.encoderFormat == BlockFormat::kBC4 || options.encoderFormat == BlockFormat::kBC5))
    return std::string("encoderFormat ") + format + " has no sRGB form";
  if (options.srgb && mipmaps.normalMap)
    return "a normal map (mipmapOptions.normalMap) is not sRGB";
  // The mipmap maker would multiply by alpha a second time if the reader had already done it.
  if (mipmaps.premultipliedOutput && options.reading.alpha == AlphaForm::kPremultiplied)
    return "mipmapOptions.premultipliedOutput takes straight alpha, and reading.alpha is "
           "kPremultiplied";
  return {};
}

// Every pixel's grey (and alpha) as red, green and blue (and alpha).
std::vector<unsigned char> WidenGrey(const PictureView& picture) {
  size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  // One component becomes three and two become four, so this is only for pictures of one or two;
  // MakeLevels calls it only where the layout has more components than the picture.
  int widened = picture.components + 2;
  std::vector<unsigned char> out(count * static_cast<size_t>(widened));
  for (size_t i = 0; i < count; ++i) {
    unsigned char rgba[4];
    WidenPixel(picture.pixels + i * static_cast<size_t>(picture.components), picture.components,
               picture.components == 2, rgba);
    // WidenPixel has four bytes to write to, and only the first three are kept for grey without
    // alpha.
    std::copy_n(rgba, widened, out.data() + i * static_cast<size_t>(widened));
  }
  return out;
}

// Without a flag nothing can be cancelled. Relaxed order is enough, as the flag guards no other
// data: a poll that misses it is followed by a later one.
bool Cancelled(const PreparationLimits& limits) {
  return limits.cancelled && limits.cancelled->load(std::memory_order_relaxed);
}

// Where a preparation may be cancelled, our encoder takes a level in
// bands of rows about this many pixels, the stages it stops between.
constexpr int kBandPixels = 128 << 10;

// One level by our encoder, in bands of rows where `limits` may cancel it,
// each band's blocks the level's: the format each band chooses is the
// level's where all choose the same, and else the level is compressed
// again whole. The result is cut short where cancelled.
CompressionResult CompressLevel(const PictureView& level, const CompressionOptions& compression,
                                const PreparationLimits& limits) {
  // Blocks are four rows high, so a band must hold a multiple of four rows for its blocks to join
  // the next band's. At a width of 1000, 131072 / 1000 is 131 rows, rounded down to 128; at 65536
  // it is 2, rounded to 0, and the minimum of 4 applies. The width must not be 0, which
  // PrepareRead has made sure of.
  int bandRows = std::max(4, kBandPixels / level.width / 4 * 4);
  if (!limits.cancelled || level.height <= bandRows) return CompressPicture(level, compression);
  CompressionResult whole;
  size_t rowBytes = static_cast<size_t>(level.width) * static_cast<size_t>(level.components);
  for (int y = 0; y < level.height; y += bandRows) {
    if (Cancelled(limits)) return whole;
    // The band is a view into the level's own rows, not a copy. The last one may be shorter than
    // the others, and since nothing follows it, its height need not be a multiple of four.
    PictureView band = {level.pixels + static_cast<size_t>(y) * rowBytes, level.width,
                        std::min(bandRows, level.height - y), level.components};
    CompressionResult part = CompressPicture(band, compression);
    if (part.status != CompressionStatus::kOk) return part;
    if (y == 0) {
      whole = std::move(part);
      // The first band's result becomes the whole level's, but it still has the band's height.
      whole.levels[0].height = level.height;
      continue;
    }
    // Blocks of two formats can't share a level. This happens when the format is left to the
    // encoder and, say, only a lower band has something that calls for another one; the work done
    // so far is dropped, and the new pass over the whole level isn't split by cancel checks.
    if (part.format != whole.format) return CompressPicture(level, compression);
    std::vector<unsigned char>& blocks = whole.levels[0].blocks;
    blocks.insert(blocks.end(), part.levels[0].blocks.begin(), part.levels[0].blocks.end());
  }
  return whole;
}

// Our encoder's levels: where `limits` may cancel them, one at a time,
// the picture's first, each later one in the format chosen for it, so
// that a cancel stops between them: the blocks CompressPicture makes of
// the whole chain, which it makes in one call in half the time otherwise.
CompressionStatus CompressLevels(const PictureView& picture, CompressionOptions compression,
                                 const PreparationLimits& limits, PreparedTexture& prepared) {
  if (!limits.cancelled) {
    prepared.compressed = CompressPicture(picture, compression);
    return prepared.compressed.status;
  }
  bool mipmaps = compression.mipmaps;
  // The first level is compressed alone, and the levels below are made here instead of inside the
  // encoder; `mipmaps` remembers whether they were wanted.
  compression.mipmaps = false;
  prepared.compressed = CompressLevel(picture, compression, limits);
  if (prepared.compressed.status != CompressionStatus::kOk || !mipmaps || Cancelled(limits))
    return prepared.compressed.status;
  MipmapOptions mipmapOptions = compression.mipmapOptions;
  // An sRGB texture has its mipmaps filtered as sRGB even if the mipmap options don't say so.
  mipmapOptions.srgb = mipmapOptions.srgb || compression.srgb;
  prepared.mipmaps = MakeMipmaps(picture, mipmapOptions);
  if (prepared.mipmaps.status != CompressionStatus::kOk) return prepared.mipmaps.status;
  // A texture has one format for all its levels, so the choice made for the first is imposed on
  // the rest. Left automatic, a small level could choose differently.
  compression.format = prepared.compressed.format;
  // The levels below come premultiplied already.
  compression.mipmapOptions.premultipliedOutput = false;
  for (const PictureLevel& level : prepared.mipmaps.levels) {
    if (Cancelled(limits)) return CompressionStatus::kOk;
    CompressionResult below = CompressLevel(
        {level.pixels.data(), level.width, level.height, picture.components}, compression, limits);
    if (below.status != CompressionStatus::kOk) return below.status;
    prepared.compressed.levels.push_back(std::move(below.levels[0]));
  }
  // Swapping with a temporary frees the pixels of the levels at once, where clear() would keep the
  // vector's storage. The blocks are all that is needed from here on.
  MipmapResult().levels.swap(prepared.mipmaps.levels);
  return CompressionStatus::kOk;
}

// Each pixel's first two components, in place: a normal map's x and y.
void KeepXAndY(unsigned char* pixels, size_t count, int components) {
  // Going forward in place works because the write at i * 2 is never ahead of the read at i *
  // components, for two components or more: with four, pixel 3 is read from bytes 12 and 13 and
  // written to 6 and 7. The buffer keeps its length, so callers count two bytes a pixel
  // themselves.
  for (size_t i = 0; i < count; ++i) {
    pixels[i * 2] = pixels[i * static_cast<size_t>(components)];
    pixels[i * 2 + 1] = pixels[i * static_cast<size_t>(components) + 1];
  }
}

// Fills `prepared.levels`, largest first, from a layout already chosen. The picture is taken by
// value because widening points it at another buffer. A return of kOk doesn't prove the levels are
// complete, since a cancelled run can also return it; PrepareLevels asks the flag first.
CompressionStatus MakeLevels(PictureView picture, const TextureOptions& options,
                             const PreparationLimits& limits, PreparedTexture& prepared) {
  Layout& layout = prepared.layout;
  // Only sRGB grey comes here, as ChooseLayout adds two components to it: grey of 1 is widened to
  // 3, grey and alpha of 2 to 4.
  if (layout.components > picture.components) {
    prepared.widened = WidenGrey(picture);
    picture.pixels = prepared.widened.data();
    picture.components = layout.components;
  }
  // Grey read as alpha is the one picture of fewer than three components
  // left with `srgb`, and alpha is linear.
  bool srgb = options.srgb && layout.components >= 3;
  MipmapOptions mipmapOptions = options.mipmapOptions;
  mipmapOptions.srgb = mipmapOptions.srgb || srgb;
  // An even count, 2 or 4, is one with alpha last. A normal map's fourth component isn't treated
  // as alpha.
  bool premultiply =
      mipmapOptions.premultipliedOutput && !mipmapOptions.normalMap && picture.components % 2 == 0;
  if (IsEncoder(options.compression)) {
    CompressionOptions compression;
    compression.format = options.encoderFormat;
    compression.quality = options.compression == TextureCompression::kEncoderBest
                              ? CompressionQuality::kBest
                              : CompressionQuality::kFast;
    compression.level = options.encoderLevel;
    compression.mipmaps = options.mipmaps;
    compression.srgb = srgb;
    compression.mipmapOptions = options.mipmapOptions;
    compression.threads = limits.compressionThreads;
    CompressionStatus made = CompressLevels(picture, compression, limits, prepared);
    if (made != CompressionStatus::kOk || Cancelled(limits)) return made;
    // Has to wait for the compression, since an automatic format is known only from its result.
    ChooseStoredFormat(prepared.compressed.format, options, prepared);
    // The levels take the addresses of the blocks, so `prepared.compressed.levels` must not change
    // after this.
    for (const CompressedLevel& level : prepared.compressed.levels)
      prepared.levels.push_back(
          {level.width, level.height, level.blocks.data(), level.blocks.size()});
    return CompressionStatus::kOk;
  }
  ChooseStoredFormat(std::nullopt, options, prepared);
  auto pixelBytes = [&](int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) *
           static_cast<size_t>(layout.components);
  };
  auto pixels = [](int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height);
  };
  const unsigned char* levelZero = picture.pixels;
  if (premultiply) {
    // MakeMipmaps gives only the levels below the first, so the first is premultiplied separately.
    // `picture` itself stays straight, as the mipmaps are still to be made from it.
    prepared.premultipliedPicture = PremultiplyAlpha(picture, mipmapOptions.srgb);
    if (prepared.premultipliedPicture.status != CompressionStatus::kOk)
      return prepared.premultipliedPicture.status;
    levelZero = prepared.premultipliedPicture.levels[0].pixels.data();
  }
  // True only for a normal map, whose layout has two components against the picture's three or
  // four. The reduction is done on a copy, because the mipmaps below are filtered from all the
  // components and cut to x and y afterwards.
  if (layout.components < picture.components) {
    size_t count = pixels(picture.width, picture.height);
    prepared.widened.assign(picture.pixels,
                            picture.pixels + count * static_cast<size_t>(picture.components));
    KeepXAndY(prepared.widened.data(), count, picture.components);
    prepared.widened.resize(count * 2);
    levelZero = prepared.widened.data();
  }
  prepared.levels.push_back(
      {picture.width, picture.height, levelZero, pixelBytes(picture.width, picture.height)});
  if (options.mipmaps && !Cancelled(limits)) {
    prepared.mipmaps = MakeMipmaps(picture, mipmapOptions);
    if (prepared.mipmaps.status != CompressionStatus::kOk) return prepared.mipmaps.status;
    for (PictureLevel& level : prepared.mipmaps.levels) {
      if (layout.components < picture.components)
        KeepXAndY(level.pixels.data(), pixels(level.width, level.height), picture.components);
      // The size comes from the layout and not from the vector, which for a normal map is still as
      // long as before KeepXAndY.
      prepared.levels.push_back(
          {level.width, level.height, level.pixels.data(), pixelBytes(level.width, level.height)});
    }
  }
  return CompressionStatus::kOk;
}

// Checks what the GL and the options demand of the picture before spending time on its levels. The
// layout must be chosen before MakeLevels, which compares its components with the picture's.
TextureResult PrepareLevels(const PictureView& picture, const char* name,
                            const TextureOptions& options, const PreparationLimits& limits,
                            PreparedTexture& prepared) {
  int largest = limits.largestTexture;
  if (picture.width > largest || picture.height > largest) {
    return Failure(TextureStatus::kTooLarge, name,
                   Decimal(picture.width) + " x " + Decimal(picture.height) +
                       " is larger than this GL's largest texture, " + Decimal(largest) + " x " +
                       Decimal(largest));
  }
  if (options.mipmapOptions.normalMap && picture.components < 3) {
    return Failure(
        TextureStatus::kUnsupportedPixels, name,
        "a normal map needs 3 or 4 components a pixel, not " + Decimal(picture.components));
  }
  prepared.layout = ChooseLayout(picture.components, options);
  CompressionStatus made = MakeLevels(picture, options, limits, prepared);
  // Asked before the status, which may be kOk for levels cut short. A cancel that arrives just
  // after the last level is finished is reported as cancelled too.
  if (Cancelled(limits)) return Failure(TextureStatus::kCancelled, name, "cancelled");
  if (made == CompressionStatus::kOutOfMemory)
    return Failure(TextureStatus::kOutOfMemory, name, "out of memory for the texture's levels");
  if (made == CompressionStatus::kTooLarge)
    return Failure(TextureStatus::kTooLarge, name, "too large for the texture's levels");
  if (made != CompressionStatus::kOk)
    return Failure(TextureStatus::kUnsupportedPixels, name, "has no pixels");
  TextureResult ready;
  ready.status = TextureStatus::kOk;
  return ready;
}

// The one place the readers are called: the file or its bytes in, the
// picture out (its pixels owned by `prepared`), or the failure. A file is
// read by the reader itself, straight into the picture where it can be.
TextureResult ReadPicture(const ImageSource& source, const TextureOptions& options,
                          PreparedTexture& prepared, PictureView& picture) {
  ImageOptions reading = options.reading;
  // `decoded` is later handed the bare pointer, with no allocator to go with it, so the caller's
  // own is left out of this read.
  reading.allocator = {};
  // Textures are uploaded from bytes.
  reading.sampleBits = 8;
  ImageResult read = ReadImage(source, reading);
  TextureResult result;
  result.readerStatus = read.status;
  if (!read.Loaded()) {
    result.status = StatusOf(read.status);
    result.message = read.message;
    return result;
  }
  // From here `prepared` frees the pixels, and `picture` only looks at them. A picture can be
  // loaded and still lack bytes, so the reader's status, count and message are kept beside it.
  prepared.decoded.reset(read.pixels);
  prepared.readerStatus = read.status;
  prepared.missingBytes = read.missingBytes;
  prepared.readerMessage = read.message;
  picture = {read.pixels, read.width, read.height, read.components};
  result.status = TextureStatus::kOk;
  return result;
}

// Refuses an empty picture first: the band size in CompressLevel divides by the width. The
// component counts let through, 1 to 4, are those ChooseLayout has a layout for.
TextureResult PrepareRead(const PictureView& picture, const char* name,
                          const TextureOptions& options, const PreparationLimits& limits,
                          PreparedTexture& prepared) {
  if (picture.width < 1 || picture.height < 1)
    return Failure(TextureStatus::kUnsupportedPixels, name, "has no pixels");
  if (picture.components < 1 || picture.components > 4) {
    return Failure(TextureStatus::kUnsupportedPixels, name,
                   "pixels of " + Decimal(picture.components) + " bytes have no texture format");
  }
  return PrepareLevels(picture, name, options, limits, prepared);
}

}  // namespace

// Reads the picture, then makes its levels. Reading isn't interrupted by the flag here, which is
// looked at once the pixels are in.
TextureResult PreparePicture(const ImageSource& source, const TextureOptions& options,
                             const PreparationLimits& limits, PreparedTexture& prepared) {
  PictureView picture;
  TextureResult read = ReadPicture(source, options, prepared, picture);
  if (read.status != TextureStatus::kOk) return read;
  if (Cancelled(limits)) return Failure(TextureStatus::kCancelled, source.name, "cancelled");
  TextureResult result = PrepareRead(picture, source.name, options, limits, prepared);
  // PrepareRead returns a fresh result that knows nothing of the reader, so what the reader said
  // is put back, on failure as well as success.
  result.readerStatus = prepared.readerStatus;
  result.missingBytes = prepared.missingBytes;
  return result;
}

namespace {

TextureResult PrepareSource(const ImageSource& source, const TextureOptions& options,
                            const PreparationLimits& limits, PreparedTexture& prepared) {
  bool cached = !options.bakedCache.folder.empty();
  // Containers are told apart before the cache is considered, so they go around it even when a
  // folder is set; `cache` then says kNotKept instead of kNotAsked.
  if (ReadsAsContainer(source, options)) {
    prepared.cache = cached ? CacheUse::kNotKept : CacheUse::kNotAsked;
    return PrepareContainer(source, options, limits, prepared);
  }
  if (cached) return PrepareThroughCache(source, options, limits, prepared);
  return PreparePicture(source, options, limits, prepared);
}

// Sets the reader's status as well, so that a file that couldn't be opened looks to the caller
// like one the reader found unreadable.
TextureResult Unreadable(const char* path, const std::string& reason) {
  TextureResult result = Failure(TextureStatus::kUnreadable, path, reason);
  result.readerStatus = ImageStatus::kUnreadable;
  return result;
}

#ifdef _WIN32
// No path names a FIFO here; a file is read as bytes only when told.
const int kOpenFlags = O_RDONLY | O_BINARY;
#else
// Not waiting for a FIFO's writer, nor making a terminal ours.
const int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// The regular file at `path` opened for reading, or null and the failure,
// worded as ReadImage words it. Anything else is refused unread and
// without a wait: a FIFO waits for a writer that may never come.
FILE* OpenRegularFile(const char* path, TextureResult& failure) {
  // A failing stat isn't reported here: the open that follows fails in its turn and gives the
  // reason.
  struct stat status;
  // Windows refuses to open a directory as if permission were lacking.
  if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
    failure = Unreadable(path, std::string("cannot be read: ") + strerror(EISDIR));
    return nullptr;
  }
  int descriptor = open(path, kOpenFlags);
  if (descriptor < 0) {
    failure = Unreadable(path, std::string("cannot be opened: ") + strerror(errno));
    return nullptr;
  }
  FILE* file = nullptr;
  // Asks about the open descriptor and not the path, which may by now name another file.
  if (fstat(descriptor, &status) != 0) {
    failure = Unreadable(path, std::string("cannot be read: ") + strerror(errno));
  } else if (!S_ISREG(status.st_mode)) {
    failure = Unreadable(path, "cannot be read: not a regular file");
  } else {
#ifndef _WIN32
    // O_NONBLOCK was wanted only so that the open wouldn't wait; reads from the file are to block
    // as usual.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
#endif
    file = fdopen(descriptor, "rb");
    if (!file) failure = Unreadable(path, std::string("cannot be opened: ") + strerror(errno));
  }
  // Once fdopen succeeds, the FILE owns the descriptor and fclose closes it, so it is closed here
  // only on failure. This comes after the messages are built, as close may change errno.
  if (!file) close(descriptor);
  return file;
}

}  // namespace

// Gives the components to upload, their GL formats and, where the flag is true, a swizzle that
// makes one or two channels read as grey or alpha.
Layout ChooseLayout(int components, const TextureOptions& options) {
  // A normal map's x and y; GL's default swizzle reads (x, y, 0, 1).
  if (options.mipmapOptions.normalMap) return {2, GL_RG, GL_RG8, GL_COMPRESSED_RG_RGTC2, false, {}};
  bool greyAsAlpha = components == 1 && options.grey == GreyAs::kAlpha;
  // The sRGB formats used here have three or four components, so sRGB grey is laid out as colour:
  // 1 becomes 3 with GL_SRGB8, 2 becomes 4 with GL_SRGB8_ALPHA8. Grey read as alpha stays at 1 and
  // linear. MakeLevels widens the pixels to match.
  if (options.srgb && components <= 2 && !greyAsAlpha) components += 2;
  bool srgb = options.srgb && !greyAsAlpha;
  switch (components) {
    case 1:
      if (greyAsAlpha)
        return {
            1, GL_RED, GL_R8, GL_COMPRESSED_RED_RGTC1, true, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}};
      return {1, GL_RED, GL_R8, GL_COMPRESSED_RED_RGTC1, true, {GL_RED, GL_RED, GL_RED, GL_ONE}};
    case 2:
      return {2, GL_RG, GL_RG8, GL_COMPRESSED_RG_RGTC2, true, {GL_RED, GL_RED, GL_RED, GL_GREEN}};
  }
  bool alpha = components == 4;
  GLenum plain = srgb ? (alpha ? GL_SRGB8_ALPHA8 : GL_SRGB8) : (alpha ? GL_RGBA8 : GL_RGB8);
  GLenum compressed =
      srgb ? (alpha ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_SRGB_S3TC_DXT1_EXT)
           : (alpha ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
  return {components, static_cast<GLenum>(alpha ? GL_RGBA : GL_RGB), plain, compressed, false, {}};
}

bool IsEncoder(TextureCompression compression) {
  return compression == TextureCompression::kEncoderFast ||
         compression == TextureCompression::kEncoderBest;
}

// Settles the internal format and whether the colours are premultiplied. Without an `encoded`
// format the levels are plain pixels, kept so or left to the GL to compress; with one they are
// blocks. Needs `prepared.layout` chosen, and may change its swizzle.
void ChooseStoredFormat(std::optional<BlockFormat> encoded, const TextureOptions& options,
                        PreparedTexture& prepared) {
  Layout& layout = prepared.layout;
  bool srgb = options.srgb && layout.components >= 3;
  bool alpha = layout.components % 2 == 0 && !options.mipmapOptions.normalMap;
  prepared.premultiplied = alpha && (options.mipmapOptions.premultipliedOutput ||
                                     options.reading.alpha == AlphaForm::kPremultiplied);
  if (!encoded) {
    prepared.internalFormat = options.compression == TextureCompression::kByGl
                                  ? layout.glCompressedFormat
                                  : layout.plainFormat;
    return;
  }
  prepared.internalFormat = EncodedFormat(*encoded, srgb);
  // Grey and alpha in blocks of other than two components: alpha is where
  // the blocks keep it.
  if (DecodedComponents(*encoded) != 2 && layout.swizzle[3] == GL_GREEN)
    layout.swizzle[3] = GL_ALPHA;
  prepared.blocks = true;
}

// Not std::to_string, whose std::__detail helpers, templates of the
// standard library's visibility, would be global symbols of ours in the
// static library.
std::string Decimal(long long value) {
  // The longest value, -9223372036854775808, takes 20 characters and the terminator, so 24 are
  // enough.
  char text[24];
  snprintf(text, sizeof text, "%lld", value);
  return text;
}

// Only for statuses of a read that gave no picture. Whatever isn't about size or memory counts as
// unreadable, including statuses added later.
TextureStatus StatusOf(ImageStatus status) {
  switch (status) {
    case ImageStatus::kTooLarge:
      return TextureStatus::kTooLarge;
    case ImageStatus::kOutOfMemory:
      return TextureStatus::kOutOfMemory;
    default:
      return TextureStatus::kUnreadable;
  }
}

// `name` goes into a std::string and must not be null.
TextureResult Failure(TextureStatus status, const char* name, const std::string& reason) {
  TextureResult result;
  result.status = status;
  result.message = std::string(name) + ": " + reason;
  return result;
}

// Only the name is lowered, so `suffix` has to be lower case and without its dot: "a.TGA" matches
// "tga", while "tga" and "atga" don't. The length check also guarantees that a character stands
// before the suffix to compare with the dot.
bool HasSuffix(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size()) return false;
  std::string_view end = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i)
    if (tolower(static_cast<unsigned char>(end[i])) != suffix[i]) return false;
  return name[name.size() - suffix.size() - 1] == '.';
}

bool HasReadersSuffix(const char* name) {
  size_t count = 0;
  const char* const* suffixes = ReadImageSuffixes(&count);
  return std::any_of(suffixes, suffixes + count,
                     [&](const char* suffix) { return HasSuffix(name, suffix); });
}

// True means refused, with `refusal` filled in; on false it is left alone. The first reason found
// wins: context, then options, then name. The name matters only when the reader is chosen by it,
// and a container's name passes as well.
bool RefusedUnread(const char* name, const TextureOptions& options, bool hasContext,
                   TextureResult& refusal) {
  std::string invalid;
  if (!hasContext) {
    refusal = Failure(TextureStatus::kNoContext, name, "no GL context is current");
  } else if (!(invalid = OptionsRefusal(options)).empty()) {
    refusal = Failure(TextureStatus::kInvalidOptions, name, invalid);
  } else if (options.reading.reader == ReaderChoice::kByName && !HasReadersSuffix(name) &&
             !IsContainerName(name)) {
    refusal =
        Failure(TextureStatus::kUnsupportedName, name, "not a " + ReaderFormatNames() + " name");
  } else {
    return false;
  }
  return true;
}

// Points the format's name at the readers' own table in place of the caller's string, which may be
// gone by the time the options are used. The comparison ignores case, so "TGA" comes out as the
// table's "tga".
TextureOptions WithLastingFormat(const TextureOptions& options) {
  TextureOptions lasting = options;
  const char* format = options.reading.format;
  if (options.reading.reader != ReaderChoice::kNamed || !format) return lasting;
  size_t count = 0;
  const char* const* suffixes = ReadImageSuffixes(&count);
  std::string lower = format;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < count; ++i)
    if (lower == suffixes[i]) lasting.reading.format = suffixes[i];
  return lasting;
}

TextureResult PrepareFromMemory(const unsigned char* data, size_t size, const char* name,
                                const TextureOptions& options, const PreparationLimits& limits,
                                PreparedTexture& prepared) {
  return PrepareSource(ImageSource::Memory(data, size, name), options, limits, prepared);
}

TextureResult PrepareFile(const char* path, const TextureOptions& options,
                          const PreparationLimits& limits, PreparedTexture& prepared) {
  TextureResult failure;
  FILE* file = OpenRegularFile(path, failure);
  if (!file) return failure;
  // Closes the file on leaving, after PrepareSource has returned, as the source reads from it
  // until then.
  std::unique_ptr<FILE, decltype(&fclose)> closed(file, fclose);
  return PrepareSource(ImageSource::File(file, path), options, limits, prepared);
}

}  // namespace quorvane::detail
