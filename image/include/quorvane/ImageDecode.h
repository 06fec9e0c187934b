#ifndef QUORVANE_IMAGEDECODE_H
#define QUORVANE_IMAGEDECODE_H

// The readers' options API, the library's main one: a source (a path, an open file or bytes in
// memory) and a plain options struct in; the pixels, or a status and a
// message saying why there are none, and the facts of the file, out.
// Nothing is printed and nothing is kept between calls, so any number of
// threads may decode at once with options of their own.

#include <quorvane/Export.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quorvane {

// Where the bytes come from. `name` stands for the file in messages and,
// for ReaderChoice::kByName, chooses the reader; a path is its own name.
// A file or memory source's bytes are read from where they start (a file
// from its position); the caller closes the file, and memory is read in
// place and not kept. A file that cannot seek, a pipe say, is read for
// its end as far as twice its picture as stored, as its header claims it
// (while content chooses the reader, read as a PCX's and as a TGA's), and
// 1 MiB, and never past twice maxBytes and 1 MiB; past that, the end is
// taken to hold nothing. A reader that needs the end (a TGA footer for
// alpha, a PCX palette) decodes such a stream as it comes and reads on to
// the end after the pixels, holding no more than the picture (an 8-bit
// PCX's in a block with room for the RGB its palette may make); content,
// where the first bytes could be a PCX's or no reader's, holds it in
// memory as far as that for the footer. Content reads such a stream that
// starts as no format's header no further than its first 64 KiB.
struct ImageSource {
  const char* path = nullptr;
  FILE* file = nullptr;
  const unsigned char* data = nullptr;
  size_t size = 0;
  const char* name = nullptr;

  static ImageSource Path(const char* path) { return {.path = path, .name = path}; }
  static ImageSource File(FILE* file, const char* name) { return {.file = file, .name = name}; }
  static ImageSource Memory(const unsigned char* data, size_t size, const char* name) {
    return {.data = data, .size = size, .name = name};
  }
};

enum class ReaderChoice {
  kByNameOrContent,  // the name's suffix where it is one of ours, else content
  kByName,           // the name's last three letters, as ChooseImageReader
  kByContent,        // the first bytes; see ImageFormatOfContent
  kNamed,            // ImageOptions::format
};

enum class Variants {
  kEvery,    // every variant the readers know
  kClassic,  // only those the classic readers (ImageReader.h) take: no PNG or JPEG
  // The name before 2.1; goes in 3.0.
  kFirstWay [[deprecated("use kClassic")]] = kClassic,
};

enum class RowOrder { kBottomFirst, kTopFirst };

enum class AlphaForm { kStraight, kPremultiplied };

// How a caller's allocator is called: allocate(bytes, user) returns a block
// of at least `bytes` (never 0) or null; release(block, user) frees it.
struct ImageAllocator {
  void* (*allocate)(size_t bytes, void* user) = nullptr;
  void (*release)(void* block, void* user) = nullptr;
  void* user = nullptr;

  bool operator==(const ImageAllocator&) const = default;
};

struct ImageOptions {
  ReaderChoice reader = ReaderChoice::kByNameOrContent;
  const char* format = nullptr;  // one of ReadImageSuffixes ("bmp", "jpeg"), any case, for kNamed
  Variants variants = Variants::kEvery;
  // 0 for the components as stored; 1 to 4 to have every pixel converted
  // (any other value is kInvalidOptions):
  // grey from colour is (19595 r + 38470 g + 7471 b + 32768) / 65536, the
  // BT.601 luma of the stored values as Pillow rounds it; alpha is 255
  // where the file has none (the facts' verdict kNone), and is dropped where
  // the components asked for have no place for it. The picture is decoded
  // as stored and converted in place, in one block of the larger of the two
  // pictures (or in ReadImageInto's buffer where the stored one fits it; a
  // block of the stored one beside it where not); with malloc, a block
  // larger than the picture handed out is shrunk to it, while a caller's
  // allocator hands out that block as it is. As many components as stored
  // are no conversion at all unless alpha 255 is added.
  int components = 0;
  RowOrder rows = RowOrder::kBottomFirst;  // bottom first, as glTexImage2D takes them
  AlphaForm alpha = AlphaForm::kStraight;
  // The largest picture handed out, width x height x the components handed
  // out, in bytes. The picture as stored, which a conversion to fewer
  // components starts from, is held to the library's own limit alone,
  // 2^31 - 1 bytes, as is every picture.
  uint64_t maxBytes = 0x7fffffff;
  uint32_t maxWidth = UINT32_MAX;
  uint32_t maxHeight = UINT32_MAX;
  // Null functions: malloc and free.
  ImageAllocator allocator;
  // With malloc, a picture of 4 MiB or more that the file can fill goes on
  // 2 MiB pages where the system offers them (Linux's transparent huge
  // pages), which fault in 512 times fewer; free frees it all the same.
  // QUORVANE_HUGE_PAGES=0 in the environment turns this off for every call.
  bool hugePages = true;
  // 8: every sample handed out as a byte, a PNG's 16-bit ones rounded,
  // (v x 255 + 32767) / 65535. 16: a PNG's 16-bit samples handed out as
  // they are, two bytes each in the host's order (ImageResult::sampleBits
  // says which a picture got; every other file's are 8), with components 0
  // and straight alpha only. Any other value is kInvalidOptions.
  int sampleBits = 8;
  // A JPEG's EXIF orientation applied, the picture turned or mirrored as
  // the file asks (the facts say what it asked either way).
  bool applyOrientation = true;
  // A picture with an ICC profile (PNG's iCCP, JPEG's APP2) of grey or RGB
  // converted to sRGB with Little CMS, perceptual intent; kInvalidOptions
  // in a build without it (QUORVANE_WITH_LCMS off).
  bool convertToSrgb = false;

  bool operator==(const ImageOptions&) const = default;  // `format` compared as a pointer
};

enum class ImageStatus {
  kLoaded,
  kCutShort,            // loaded; the file ended early, `missingBytes` left black
  kNotThisFormat,       // no reader takes the bytes, or not the one chosen
  kUnsupportedVariant,  // the format's, but a variant refused: the message names it
  // Over the limits asked, the library's limit, or larger than the buffer
  // given; the message names the figures and the limit, as "photo.tga:
  // 4096 x 4096 x 3 bytes is 50331648 bytes, over the limit of 20971520
  // (maxBytes)".
  kTooLarge,
  kUnreadable,  // cannot be opened or read: `systemError` holds the errno
  kOutOfMemory,
  kDamaged,         // a header field no file of the format holds, at `damagedAt`
  kInvalidOptions,  // options or a buffer no call takes, refused before the source is read
};

enum class AlphaVerdict {
  kNone,           // no alpha stored
  kStraight,       // alpha stored, colours not multiplied by it
  kPremultiplied,  // alpha stored, colours multiplied by it
  kZeroAsOpaque,   // a fourth byte stored that is 0 in every pixel: taken as 255
};

enum class ImageOrigin { kBottomLeft, kBottomRight, kTopLeft, kTopRight };

// What a file says about itself, as far as its header was read.
// The deprecated member's own initialiser is no use of it: GCC would warn
// of it wherever the struct is made.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct ImageFacts {
  const char* format = nullptr;  // "BMP", "PCX", "TGA", "PNG", "JPEG"; null when no reader took it
  // The header variant in words, as "BMP V5 header, 16-bit bit fields 5-6-5"
  // or "TGA type 10, 32 bits, top-left origin".
  char variant[96] = {};
  int storedBitsPerPixel = 0;
  int paletteEntries = 0;    // 0 without a palette
  int storedComponents = 0;  // what ImageOptions::components 0 hands out
  ImageOrigin origin = ImageOrigin::kBottomLeft;
  AlphaVerdict alpha = AlphaVerdict::kNone;
  bool classicReadersTake = false;  // ReadBMP, ReadPCX or ReadTGA (and LoadTexture) take it
  // The name before 2.1, set alike; goes in 3.0.
  [[deprecated("use classicReadersTake")]] bool firstWayTakes = false;
  double gamma = 0;              // PNG gAMA's file gamma (0.45455 for 1/2.2); 0 without one
  int srgbIntent = -1;           // PNG sRGB's rendering intent, 0 to 3; -1 without the chunk
  uint32_t iccProfileBytes = 0;  // the ICC profile's size; 0 without one
  // The profile's description, where this build reads profiles (Little CMS).
  char iccDescription[64] = {};
  bool convertedToSrgb = false;  // the picture was converted from its profile
  int exifOrientation = 0;       // a JPEG's EXIF orientation, 1 to 8; 0 without one
};
#pragma GCC diagnostic pop

// A decode's outcome. On kLoaded and kCutShort `pixels` holds width x
// height pixels of `components` bytes, rows tightly packed in the order
// asked, 3 and 4 components being red, green, blue (, alpha); the caller
// frees it with the allocator's release (free without one), or owns the
// buffer it gave. Otherwise `pixels` is null and nothing needs freeing.
struct ImageResult {
  ImageStatus status = ImageStatus::kNotThisFormat;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
  uint64_t bytes = 0;  // width x height x components x sampleBits / 8
  int sampleBits = 8;  // 16 only for a 16-bit PNG read with ImageOptions::sampleBits 16
  // kCutShort: the bytes of the picture handed out (of `bytes`) whose
  // pixels the file did not give, zero as stored, then converted (alpha
  // 255 where the file has none); the message counts the same bytes.
  uint64_t missingBytes = 0;
  uint64_t damagedAt = 0;  // kDamaged: the offset of the field at fault
  int systemError = 0;     // kUnreadable: the errno of the open or read
  // Empty on kLoaded; else the name and the reason, as
  // "photo.bmp: not a BMP file (it starts as a PNG file does)".
  char message[320] = {};
  ImageFacts facts;

  bool Loaded() const { return status == ImageStatus::kLoaded || status == ImageStatus::kCutShort; }
};

// Decodes the source's picture as `options` asks.
QUORVANE_IMAGE_API ImageResult ReadImage(const ImageSource& source,
                                         const ImageOptions& options = {});

// Reads the header only: the status, width, height, components (as
// `options` would hand them out), bytes and facts that ReadImage would give,
// with no pixels decoded and none allocated. A header ReadImage would find
// cut short or damaged past the header reads kLoaded here.
QUORVANE_IMAGE_API ImageResult ReadImageHeader(const ImageSource& source,
                                               const ImageOptions& options = {});

// Decodes into the caller's `buffer` of `capacity` bytes (from
// ReadImageHeader's `bytes`) instead of allocating; a picture larger than
// `capacity` is kTooLarge, with the buffer untouched, and a null `buffer`
// kInvalidOptions. On success result.pixels is `buffer`. Forced components
// are converted in the buffer where the picture as stored fits it, else
// from a block of the stored picture that the options' allocator gives and
// takes back.
QUORVANE_IMAGE_API ImageResult ReadImageInto(const ImageSource& source, unsigned char* buffer,
                                             size_t capacity, const ImageOptions& options = {});

// The suffixes of the formats ReadImage reads in this build, in lower case
// ("bmp", "pcx", "tga", and "png" and "jpg", "jpeg", "jpe", "jfif" where
// they are built), each format's usual one first, for listing them:
// `*count` of them, in storage that lasts as long as the program. A name
// ending in any of them, in any case, is the format's.
// ImageFormatSuffixes (ImageReader.h) lists the classic readers'.
QUORVANE_IMAGE_API const char* const* ReadImageSuffixes(size_t* count);

// The format whose reader takes bytes starting as `head` does ("BMP",
// "PCX", "TGA", "PNG", "JPEG"), or null: PNG's 8-byte signature, JPEG's
// FF D8 FF; BMP's "BM"; PCX's manufacturer byte 10 with a
// version of 0 to 5 and an encoding of 0 or 1; a TGA 2.0 footer (`tail`,
// the last 26 bytes of the file, when the caller has them); else a TGA
// header whose fields all hold values a TGA file can hold. `head` holds
// `headBytes` (18 or more are needed for TGA's header), `tail` null or 26
// bytes.
QUORVANE_IMAGE_API const char* ImageFormatOfContent(const unsigned char* head, size_t headBytes,
                                                    const unsigned char* tail);

// The status's name for a log line, its enumerator in lower-case words joined
// by hyphens: "loaded", "cut-short", "not-this-format"...; "unknown" for a
// value no enumerator holds.
QUORVANE_IMAGE_API const char* StatusName(ImageStatus status);

}  // namespace quorvane

#endif
