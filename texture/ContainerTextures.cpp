/*
 * Turns a DDS, KTX or KTX2 source into a PreparedTexture and finds out what the current GL takes
 * of such files. PrepareContainer reads the file with its blocks kept, checks its shape against
 * the limits, picks the format's row in kGlFormats, and reads a second time for pixels where the
 * GL lacks the block family. The level pointers it hands on point into prepared.decoded, so they
 * last no longer than that buffer. The GL is called in ContainerGlOfCurrentContext alone;
 * preparation works from the ContainerGl in its limits.
 */
#include "ContainerTextures.h"

#include <quorvane/ImageReader.h>
#include <quorvane/TextureContainer.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane::detail {

namespace {

// What a GL must offer before a format can be uploaded as stored. PrepareContainer also takes any
// family but kPlain to mean that the levels are compressed blocks.
enum class Family { kPlain, kS3tc, kRgtc, kBptc };

// How a container format goes to the GL: its internal formats, linear and
// sRGB (0 for none), and for the plain formats the pixels' format and the
// swizzle that reads luminance as grey.
struct GlFormatRow {
  TextureFormat format;
  Family family;
  GLenum linear;
  GLenum srgb;
  GLenum pixelFormat;
  // The swizzle counts only when this is true. Other rows hold four zeros, and 0 is GL_ZERO, so
  // applying them would make the texture read as transparent black.
  bool swizzled;
  GLint swizzle[4];
};

// The RGB and BGR orders share their internal formats and differ in pixelFormat, so the GL
// reorders the components at upload. A kL8A8 pixel of luminance 200 and alpha 50 is stored as red
// 200 and green 50, and reads back as (200, 200, 200, 50).
constexpr GlFormatRow kGlFormats[] = {
    {TextureFormat::kBC1,
     Family::kS3tc,
     GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
     GL_COMPRESSED_SRGB_S3TC_DXT1_EXT,
     0,
     false,
     {}},
    {TextureFormat::kBC2,
     Family::kS3tc,
     GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT,
     0,
     false,
     {}},
    {TextureFormat::kBC3,
     Family::kS3tc,
     GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT,
     0,
     false,
     {}},
    {TextureFormat::kBC4, Family::kRgtc, GL_COMPRESSED_RED_RGTC1, 0, 0, false, {}},
    {TextureFormat::kBC5, Family::kRgtc, GL_COMPRESSED_RG_RGTC2, 0, 0, false, {}},
    {TextureFormat::kBC7,
     Family::kBptc,
     GL_COMPRESSED_RGBA_BPTC_UNORM,
     GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM,
     0,
     false,
     {}},
    {TextureFormat::kR8, Family::kPlain, GL_R8, 0, GL_RED, false, {}},
    {TextureFormat::kR8G8, Family::kPlain, GL_RG8, 0, GL_RG, false, {}},
    {TextureFormat::kR8G8B8, Family::kPlain, GL_RGB8, GL_SRGB8, GL_RGB, false, {}},
    {TextureFormat::kB8G8R8, Family::kPlain, GL_RGB8, GL_SRGB8, GL_BGR, false, {}},
    {TextureFormat::kR8G8B8A8, Family::kPlain, GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, false, {}},
    {TextureFormat::kB8G8R8A8, Family::kPlain, GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, false, {}},
    {TextureFormat::kL8, Family::kPlain, GL_R8, 0, GL_RED, true, {GL_RED, GL_RED, GL_RED, GL_ONE}},
    {TextureFormat::kL8A8,
     Family::kPlain,
     GL_RG8,
     0,
     GL_RG,
     true,
     {GL_RED, GL_RED, GL_RED, GL_GREEN}},
};

// The plain formats decoded blocks are uploaded in, by their components.
constexpr TextureFormat kDecodedFormats[] = {TextureFormat::kR8, TextureFormat::kR8G8,
                                             TextureFormat::kR8G8B8, TextureFormat::kR8G8B8A8};

const GlFormatRow* RowOf(TextureFormat format) {
  for (const GlFormatRow& row : kGlFormats)
    if (row.format == format) return &row;
  return nullptr;
}

// S3TC is the one family whose sRGB blocks need more than its linear ones. RGTC has no sRGB
// formats in the table, so such a load is refused before it gets here.
bool Offered(Family family, bool srgb, const ContainerGl& gl) {
  switch (family) {
    case Family::kPlain:
      return true;
    case Family::kS3tc:
      return srgb ? gl.s3tcSrgb : gl.s3tc;
    case Family::kRgtc:
      return gl.rgtc;
    case Family::kBptc:
      return gl.bptc;
  }
  return false;
}

// The GL's internal format for `format`, or 0 where it has no sRGB one.
GLenum InternalFormat(const GlFormatRow& row, bool srgb, bool bc1Alpha) {
  // The table holds BC1's opaque form. Read through it, a transparent texel comes out as opaque
  // black, so a file whose blocks may hold such texels takes the RGBA form, sRGB or not.
  if (row.format == TextureFormat::kBC1 && bc1Alpha)
    return srgb ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT : GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  return srgb ? row.srgb : row.linear;
}

ImageStatus ImageStatusOf(ContainerStatus status) {
  switch (status) {
    case ContainerStatus::kLoaded:
      return ImageStatus::kLoaded;
    case ContainerStatus::kNotAContainer:
      return ImageStatus::kNotThisFormat;
    case ContainerStatus::kUnsupported:
      return ImageStatus::kUnsupportedVariant;
    case ContainerStatus::kTooLarge:
      return ImageStatus::kTooLarge;
    case ContainerStatus::kOutOfMemory:
      return ImageStatus::kOutOfMemory;
    case ContainerStatus::kDamaged:
      return ImageStatus::kDamaged;
    default:
      return ImageStatus::kUnreadable;
  }
}

// The reader's refusal as the texture's: its status and its message.
TextureResult Refused(const ContainerResult& read) {
  TextureResult result;
  // Set first, as the status below is worked out from it: kDamaged becomes ImageStatus::kDamaged,
  // and StatusOf makes the texture's status of that.
  result.readerStatus = ImageStatusOf(read.status);
  result.containerStatus = read.status;
  result.message = read.message;
  result.status = StatusOf(*result.readerStatus);
  return result;
}

// Whether the texture is an array: of more than one layer, or a KTX or
// KTX2 file's that says array (a DDS's DX10 header says array for every
// texture: one layer of it is no array).
bool IsArray(const ContainerFacts& facts) {
  // With one layer and the array flag set, a KTX2 file is an array and a DDS is not. With three
  // layers both are, by the first test alone.
  return facts.layers > 1 || (facts.array && strcmp(facts.container, "DDS") != 0);
}

// The shape's refusal where this GL cannot hold it, else kOk.
TextureResult CheckShape(const ContainerFacts& facts, const char* name,
                         const PreparationLimits& limits) {
  if (facts.faces == 6 && IsArray(facts) && !limits.container.cubeArrays)
    return Failure(TextureStatus::kUnsupportedPixels, name,
                   "a cube map array, which this GL lacks (GL_ARB_texture_cube_map_array)");
  int largest = facts.faces == 6 ? limits.container.largestCube : limits.largestTexture;
  if (facts.width > static_cast<uint32_t>(largest) || facts.height > static_cast<uint32_t>(largest))
    return Failure(TextureStatus::kTooLarge, name,
                   Decimal(facts.width) + " x " + Decimal(facts.height) +
                       " is larger than this GL's largest " +
                       (facts.faces == 6 ? "cube map" : "texture") + ", " + Decimal(largest) +
                       " x " + Decimal(largest));
  // A cube map array's layers are its cubes' faces.
  long long layers = static_cast<long long>(facts.layers) * (IsArray(facts) ? facts.faces : 1);
  // A lone cube map counts as 1 layer, an array of two cubes as 2 x 6 = 12. A single layer passes
  // whatever mostLayers holds, since a GL before version 3 is not asked for it.
  if (layers > 1 && layers > limits.container.mostLayers)
    return Failure(TextureStatus::kTooLarge, name,
                   Decimal(layers) + " layers are more than this GL's array takes, " +
                       Decimal(limits.container.mostLayers));
  TextureResult fits;
  fits.status = TextureStatus::kOk;
  return fits;
}

ContainerOptions ContainerReading(const TextureOptions& options) {
  ContainerOptions reading;
  reading.maxBytes = options.reading.maxBytes;
  reading.maxWidth = options.reading.maxWidth;
  reading.maxHeight = options.reading.maxHeight;
  return reading;
}

bool ContentIsContainer(const ImageSource& source) {
  if (!source.file) return ContainerOfContent(source.data, source.data ? source.size : 0);
  unsigned char magic[12];
  long start = ftell(source.file);
  size_t got = fread(magic, 1, sizeof magic, source.file);
  bool container = ContainerOfContent(magic, got) != nullptr;
  // A successful fseek also drops the end-of-file flag that a file under 12 bytes leaves; clearerr
  // drops it where the seek is not possible.
  if (start < 0 || fseek(source.file, start, SEEK_SET) != 0) clearerr(source.file);
  return container;
}

}  // namespace

bool IsContainerName(const char* name) {
  size_t count = 0;
  const char* const* suffixes = ContainerSuffixes(&count);
  return name && std::any_of(suffixes, suffixes + count,
                             [&](const char* suffix) { return HasSuffix(name, suffix); });
}

bool ReadsAsContainer(const ImageSource& source, const TextureOptions& options) {
  switch (options.reading.reader) {
    case ReaderChoice::kByName:
      return IsContainerName(source.name);
    case ReaderChoice::kByContent:
      return ContentIsContainer(source);
    case ReaderChoice::kByNameOrContent:
      if (IsContainerName(source.name)) return true;
      // The content counts only when the suffix is no reader's own: DDS bytes under a name that
      // HasReadersSuffix accepts are not taken as a container.
      return !HasReadersSuffix(source.name) && ContentIsContainer(source);
    case ReaderChoice::kNamed:
      break;
  }
  return false;
}

TextureResult PrepareContainer(const ImageSource& source, const TextureOptions& options,
                               const PreparationLimits& limits, PreparedTexture& prepared) {
  const char* name = source.name;
  ContainerSource from = source.file ? ContainerSource::File(source.file, name)
                                     : ContainerSource::Memory(source.data, source.size, name);
  // Kept for the second read, which must begin where the first did and not at the file's
  // beginning. A position of -1 matters only if that read is needed.
  long start = source.file ? ftell(source.file) : 0;
  ContainerOptions reading = ContainerReading(options);
  // The levels uploaded from the file as read, where it holds them so.
  reading.output = ContainerOutput::kBlocksInPlace;
  ContainerResult read = ReadContainer(from, reading);
  if (!read.Loaded()) return Refused(read);
  // From here prepared owns the buffer, so the early returns below need not free it.
  prepared.decoded.reset(read.data);
  // A reference to the first read's facts, which stay in force after decoding: the second read
  // supplies components and levels, not facts.
  const ContainerFacts& facts = read.facts;
  TextureResult shape = CheckShape(facts, name, limits);
  if (shape.status != TextureStatus::kOk) return shape;
  const GlFormatRow* row = RowOf(facts.format);
  if (!row) return Failure(TextureStatus::kFormatUnavailable, name, "has no GL format here");
  // Either one is enough: the caller can make a linear file sRGB but not the reverse.
  bool srgb = facts.srgb || options.srgb;
  // Worked out before asking what the GL offers, so sRGB BC4 fails here and is never decoded.
  GLenum stored = InternalFormat(*row, srgb, facts.bc1Alpha);
  if (!stored)
    return Failure(TextureStatus::kFormatUnavailable, name,
                   std::string("sRGB ") + TextureFormatName(facts.format) + " has no GL format");
  if (!Offered(row->family, srgb, limits.container)) {
    // The file's blocks as pixels, in the rows the blocks have, so that the
    // texture is the same either way up.
    reading.output = ContainerOutput::kPixels;
    reading.pixelRows = facts.rows;
    // The blocks are freed before the pixels are read, so that both are not held at once.
    prepared.decoded.reset();
    if (source.file && (start < 0 || fseek(source.file, start, SEEK_SET) != 0))
      return Failure(TextureStatus::kUnreadable, name, "cannot be read again to be decoded");
    ContainerResult pixels = ReadContainer(from, reading);
    if (!pixels.Loaded()) return Refused(pixels);
    prepared.decoded.reset(pixels.data);
    // Components run from 1 to 4 and index the table from 0: 4 gives kR8G8B8A8.
    row = RowOf(kDecodedFormats[pixels.components - 1]);
    GLenum plain = InternalFormat(*row, srgb, false);
    if (!plain) plain = row->linear;
    prepared.decodedOnCpu = true;
    prepared.readerMessage = std::string(name) + ": this GL lacks " + TextureFormatName(stored) +
                             "; decoded on the CPU to " + TextureFormatName(plain);
    // Changed after the message, which names the format the GL lacks.
    stored = plain;
    read.components = pixels.components;
    // The level loop below reads read.levels, whose offsets must now be those in the pixel buffer.
    std::copy(std::begin(pixels.levels), std::end(pixels.levels), std::begin(read.levels));
  }
  // Asked once the reading is done, before anything is laid out for upload.
  if (limits.cancelled && limits.cancelled->load(std::memory_order_relaxed))
    return Failure(TextureStatus::kCancelled, name, "cancelled");
  prepared.blocks = row->family != Family::kPlain;
  prepared.internalFormat = stored;
  prepared.layout = {TexturePixelComponents(facts.format),
                     row->pixelFormat,
                     stored,
                     0,
                     row->swizzled,
                     {row->swizzle[0], row->swizzle[1], row->swizzle[2], row->swizzle[3]}};
  bool array = IsArray(facts);
  prepared.target = facts.faces == 6 ? (array ? GL_TEXTURE_CUBE_MAP_ARRAY : GL_TEXTURE_CUBE_MAP)
                    : array          ? GL_TEXTURE_2D_ARRAY
                                     : GL_TEXTURE_2D;
  prepared.containerStatus = ContainerStatus::kLoaded;
  prepared.layers = facts.layers;
  prepared.faces = facts.faces;
  prepared.rows = facts.rows;
  size_t images = static_cast<size_t>(facts.layers) * static_cast<size_t>(facts.faces);
  for (int level = 0; level < facts.levels; ++level) {
    const ContainerLevel& at = read.levels[level];
    // One entry covers all of a level's images, which lie one after another from its offset. An 8
    // x 8 BC1 cube map has 4 blocks of 8 bytes a face, so its first level is 32 x 6 = 192 bytes.
    prepared.levels.push_back({static_cast<int>(at.width), static_cast<int>(at.height),
                               prepared.decoded.get() + at.offset,
                               static_cast<size_t>(at.imageBytes) * images});
  }
  TextureResult ready;
  ready.status = TextureStatus::kOk;
  ready.readerStatus = ImageStatus::kLoaded;
  ready.containerStatus = ContainerStatus::kLoaded;
  return ready;
}

ContainerGl ContainerGlOfCurrentContext() {
  ContainerGl gl;
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (version) sscanf(version, "%d.%d", &major, &minor);
  bool s3tc = false, srgb = false, rgtc = false;
  // One pass over the extensions: every load asks.
  auto take = [&](std::string_view extension) {
    // Whole names are compared, because one extension's name can begin another's:
    // GL_EXT_texture_compression_s3tc begins GL_EXT_texture_compression_s3tc_srgb.
    s3tc = s3tc || extension == "GL_EXT_texture_compression_s3tc";
    srgb = srgb || extension == "GL_EXT_texture_sRGB" ||
           extension == "GL_EXT_texture_compression_s3tc_srgb";
    rgtc = rgtc || extension == "GL_ARB_texture_compression_rgtc";
    gl.bptc = gl.bptc || extension == "GL_ARB_texture_compression_bptc";
    gl.cubeArrays = gl.cubeArrays || extension == "GL_ARB_texture_cube_map_array";
  };
  // From 3.0 the extensions are listed by index, and a core profile no longer gives them as one
  // string.
  if (major >= 3) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
      if (const GLubyte* named = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
        take(reinterpret_cast<const char*>(named));
  } else if (const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))) {
    // Takes one name a turn. After the last name find gives npos, so substr takes the rest and the
    // loop ends; a trailing space ends it too.
    for (std::string_view rest = all; !rest.empty();) {
      size_t space = rest.find(' ');
      take(rest.substr(0, space));
      rest = space == rest.npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  gl.s3tc = s3tc;
  gl.s3tcSrgb = s3tc && srgb;
  // RGTC is part of the GL since 3.0 and cube map arrays since 4.0, so their extensions need not
  // be listed there.
  gl.rgtc = major >= 3 || rgtc;
  gl.cubeArrays = gl.cubeArrays || major >= 4;
  glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &gl.largestCube);
  // An older GL may not know this limit, and asking would leave an error pending.
  if (major >= 3) glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &gl.mostLayers);
  return gl;
}

}  // namespace quorvane::detail
