/*
 * Turns BMP, PCX or TGA bytes into GL textures and keeps a record of each success, so that a
 * repeated request only counts another user. A load searches g_loaded, checks the context and the
 * name, decodes the bytes, prepares the levels on the CPU, uploads them and lets Remember record
 * the texture. Reloading joins that path at the file read, but uploads into the texture already
 * recorded, so its id stays valid. Releasing counts users down and, where g_loaded has no such id,
 * searches g_textureCache as well.
 */
#include <quorvane/BlockCompression.h>
#include <quorvane/ImageReader.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "GlState.h"

namespace quorvane {

namespace {

// When a file was last written, and its size: what tells a changed file.
struct FileStamp {
  std::filesystem::file_time_type written;
  uintmax_t size = 0;

  bool operator==(const FileStamp&) const = default;
};

// The error_code overloads report a failure instead of throwing filesystem_error, which the
// callers do not catch. A missing file gets the earliest time and the largest size, so its stamp
// differs from that of a file that was read.
FileStamp StampOf(const char* path) {
  std::error_code failed;
  FileStamp stamp;
  stamp.written = std::filesystem::last_write_time(path, failed);
  stamp.size = std::filesystem::file_size(path, failed);
  return stamp;
}

// Name, fromMemory and options together are the key of an entry. `users` starts at one and counts
// each cached hit; the entry is erased when it falls to zero.
struct LoadedTexture {
  std::string name;
  bool fromMemory;
  TextureOptions options;
  TextureResult result;
  int users;
  FileStamp stamp;  // as read, for a file
};

// Holds successful results only, which Remember sees to. Nothing here locks it, so the functions
// that use it must not run at the same time.
std::vector<LoadedTexture> g_loaded;

// `name` must not be null, since a std::string is built from it; the entry points pass "(null)" in
// its place.
TextureResult Failure(TextureStatus status, const char* name, const std::string& reason) {
  TextureResult result;
  result.status = status;
  result.message = std::string(name) + ": " + reason;
  return result;
}

// Names compare as text, so two spellings of one path are two entries. The pointer leads into
// g_loaded and holds only until the vector next changes, so callers copy the result at once.
const TextureResult* FindCached(const char* name, bool fromMemory, const TextureOptions& options) {
  for (LoadedTexture& loaded : g_loaded) {
    if (loaded.name == name && loaded.fromMemory == fromMemory && loaded.options == options) {
      ++loaded.users;
      return &loaded.result;
    }
  }
  return nullptr;
}

// Not std::to_string, whose std::__detail helpers, templates of the
// standard library's visibility, would be global symbols of ours in the
// static library.
std::string Decimal(int value) {
  // The longest int, -2147483648, takes 12 bytes with its terminator.
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return text;
}

// "BMP", "PCX" or "TGA": the name's last three letters, which chose the reader.
std::string FormatOfName(const char* name) {
  // The name must have at least three characters, or this would start before it. "wall.tga" gives
  // "tga" here and "TGA" after the loop. Loads come here after Refused has passed the name.
  std::string suffix(name + strlen(name) - 3);
  // toupper takes the values of an unsigned char, so a negative char has to be converted first.
  for (char& c : suffix) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return suffix;
}

// Used for error messages alone. A format missing from the list still gives a readable sentence,
// "this GL does not offer the format".
const char* GlFormatName(GLenum format) {
  switch (format) {
    case GL_R8:
      return "GL_R8";
    case GL_RG8:
      return "GL_RG8";
    case GL_RGB8:
      return "GL_RGB8";
    case GL_RGBA8:
      return "GL_RGBA8";
    case GL_SRGB8:
      return "GL_SRGB8";
    case GL_SRGB8_ALPHA8:
      return "GL_SRGB8_ALPHA8";
    case GL_COMPRESSED_RED_RGTC1:
      return "GL_COMPRESSED_RED_RGTC1";
    case GL_COMPRESSED_RG_RGTC2:
      return "GL_COMPRESSED_RG_RGTC2";
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
      return "GL_COMPRESSED_RGB_S3TC_DXT1_EXT";
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT";
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
      return "GL_COMPRESSED_SRGB_S3TC_DXT1_EXT";
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
      return "GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT";
    default:
      return "the format";
  }
}

// A picture's components as uploaded, after sRGB grey is widened, and the
// formats that hold them.
struct Layout {
  int components;
  GLenum pixelFormat;
  GLenum plainFormat;
  GLenum glCompressedFormat;
  bool swizzled;
  GLint swizzle[4];
};

// Picks formats by component count. Grey read as alpha stays linear with one component, whatever
// options.srgb says; that reading applies to one-component pictures only, so grey with alpha
// ignores it.
Layout ChooseLayout(int components, const TextureOptions& options) {
  bool greyAsAlpha = components == 1 && options.grey == GreyAs::kAlpha;
  // Core GL has no sRGB format of one or two channels, so sRGB grey becomes 3 components and grey
  // with alpha becomes 4. Prepare sees the changed count and widens the pixels to match.
  if (options.srgb && components <= 2 && !greyAsAlpha) components += 2;
  bool srgb = options.srgb && !greyAsAlpha;
  switch (components) {
    case 1:
      if (greyAsAlpha)
        return {
            // The swizzle lists the sources of red, green, blue and alpha in turn: a stored 200 is
            // sampled as black with alpha 200. The plain grey below is sampled as 200 in all three
            // colours, opaque.
            1, GL_RED, GL_R8, GL_COMPRESSED_RED_RGTC1, true, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}};
      return {1, GL_RED, GL_R8, GL_COMPRESSED_RED_RGTC1, true, {GL_RED, GL_RED, GL_RED, GL_ONE}};
    case 2:
      // Alpha was stored in the second channel, so sampling takes it from green.
      return {2, GL_RG, GL_RG8, GL_COMPRESSED_RG_RGTC2, true, {GL_RED, GL_RED, GL_RED, GL_GREEN}};
  }
  bool alpha = components == 4;
  GLenum plain = srgb ? (alpha ? GL_SRGB8_ALPHA8 : GL_SRGB8) : (alpha ? GL_RGBA8 : GL_RGB8);
  GLenum compressed =
      srgb ? (alpha ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_SRGB_S3TC_DXT1_EXT)
           : (alpha ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
  return {components, static_cast<GLenum>(alpha ? GL_RGBA : GL_RGB), plain, compressed, false, {}};
}

// Every pixel's grey (and alpha) as red, green and blue (and alpha).
std::vector<unsigned char> WidenGrey(const PictureView& picture) {
  // The factors are converted before the product, which for a large picture could overflow int.
  size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  int widened = picture.components + 2;
  std::vector<unsigned char> out(count * static_cast<size_t>(widened));
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* in = picture.pixels + i * static_cast<size_t>(picture.components);
    unsigned char* to = out.data() + i * static_cast<size_t>(widened);
    // One component becomes three and two become four: grey 200 with alpha 128 is written as 200
    // 200 200 128.
    to[0] = to[1] = to[2] = in[0];
    if (picture.components == 2) to[3] = in[1];
  }
  return out;
}

// One level to upload: pixels, or blocks (our encoder's).
struct UploadLevel {
  int width;
  int height;
  const unsigned char* bytes;
  size_t size;
};

// The levels made on the CPU, with what holds their bytes.
struct PreparedLevels {
  GLenum internalFormat = 0;
  bool blocks = false;  // glCompressedTexImage2D's input
  // The byte pointers lead into the three members below or into the caller's picture, so this
  // object and those pixels must both stay alive and unchanged until the upload is done.
  std::vector<UploadLevel> levels;
  std::vector<unsigned char> widened;
  MipmapResult mipmaps;
  CompressionResult compressed;
};

// Fills `prepared` without touching the GL. The picture is taken by value because its pixels and
// component count are redirected to the widened copy, leaving the caller's view as it was.
CompressionStatus Prepare(PictureView picture, const Layout& layout, const TextureOptions& options,
                          PreparedLevels& prepared) {
  if (layout.components != picture.components) {
    prepared.widened = WidenGrey(picture);
    picture.pixels = prepared.widened.data();
    picture.components = layout.components;
  }
  // Grey read as alpha is the one picture of fewer than three components
  // left with `srgb`, and alpha is linear.
  bool srgb = options.srgb && layout.components >= 3;
  bool encoder = options.compression == TextureCompression::kEncoderFast ||
                 options.compression == TextureCompression::kEncoderBest;
  // The encoder makes its own mipmaps and chooses the block format. ChooseLayout is then asked
  // again with that format's components, not the picture's: a 3 gives a DXT1 format even if the
  // picture had 4 components.
  if (encoder) {
    CompressionOptions compression;
    compression.quality = options.compression == TextureCompression::kEncoderBest
                              ? CompressionQuality::kBest
                              : CompressionQuality::kFast;
    compression.mipmaps = options.mipmaps;
    compression.srgb = srgb;
    prepared.compressed = CompressPicture(picture, compression);
    if (prepared.compressed.status != CompressionStatus::kOk) return prepared.compressed.status;
    // The encoder's choice among the formats a picture of its components takes.
    prepared.internalFormat =
        ChooseLayout(DecodedComponents(prepared.compressed.format), options).glCompressedFormat;
    prepared.blocks = true;
    for (const CompressedLevel& level : prepared.compressed.levels)
      prepared.levels.push_back(
          {level.width, level.height, level.blocks.data(), level.blocks.size()});
    return CompressionStatus::kOk;
  }
  // With kByGl the pixels go up uncompressed and the compressed internal format asks the driver to
  // do the work, so `blocks` stays false.
  prepared.internalFormat = options.compression == TextureCompression::kByGl
                                ? layout.glCompressedFormat
                                : layout.plainFormat;
  // Rows have no padding: 5 x 3 pixels of 3 components are 45 bytes. This must agree with
  // SavedUnpackState::SetForUpload.
  auto pixelBytes = [&](int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) *
           static_cast<size_t>(layout.components);
  };
  prepared.levels.push_back(
      {picture.width, picture.height, picture.pixels, pixelBytes(picture.width, picture.height)});
  // Level 0, pushed above, is the picture itself; MakeMipmaps' levels follow it in order, since
  // Upload takes the index in `levels` as the GL level.
  if (options.mipmaps) {
    prepared.mipmaps = MakeMipmaps(picture, srgb);
    if (prepared.mipmaps.status != CompressionStatus::kOk) return prepared.mipmaps.status;
    for (const PictureLevel& level : prepared.mipmaps.levels)
      prepared.levels.push_back(
          {level.width, level.height, level.pixels.data(), pixelBytes(level.width, level.height)});
  }
  return CompressionStatus::kOk;
}

// The unpack state and bindings the upload changes, as the caller had them.
class SavedUnpackState {
 public:
  // Must run before SetForUpload, which overwrites these values. The texture binding belongs to
  // the active texture unit, which the upload never switches.
  SavedUnpackState() {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
  }
  // Tightly packed rows from client memory.
  static void SetForUpload() {
    // With the GL's default alignment of 4, a 15-byte row would be read as 16 bytes and each later
    // row would be shifted.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // While a buffer is bound here, the GL takes the pixel pointer as an offset into that buffer
    // instead of an address in client memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  void Restore() const {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows_);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
  }

 private:
  GLint alignment_ = 4, rowLength_ = 0, skipRows_ = 0, skipPixels_ = 0, unpackBuffer_ = 0,
        texture_ = 0;
};

GLint WrapMode(TextureWrap wrap) {
  switch (wrap) {
    case TextureWrap::kClampToEdge:
      return GL_CLAMP_TO_EDGE;
    case TextureWrap::kMirroredRepeat:
      return GL_MIRRORED_REPEAT;
    default:
      return GL_REPEAT;
  }
}

// Nearest filtering also picks a single mipmap level, while linear blends two. A mipmap filter on
// a texture with one level would be wasted, so the caller passes whether there are more.
GLint MinFilter(TextureFilter filter, bool mipmaps) {
  if (filter == TextureFilter::kNearest) return mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
  return mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
}

// The first error the GL raised since the last look, as a failure of `step`.
bool StepFailed(const char* name, const std::string& step, TextureResult& failure) {
  // Takes every pending error but reports the first, since later ones may only follow from it. It
  // is right only if the caller's own errors were taken beforehand.
  GlErrors errors = TakeGlErrors();
  if (errors.count == 0) return false;
  char code[16];
  // Four hex digits at least, so GL_INVALID_OPERATION prints as 0x0502.
  snprintf(code, sizeof code, "0x%04x", errors.codes[0]);
  switch (errors.codes[0]) {
    case GL_INVALID_ENUM:
      failure = Failure(TextureStatus::kFormatUnavailable, name,
                        "this GL does not offer " + step + " (GL_INVALID_ENUM)");
      break;
    case GL_OUT_OF_MEMORY:
      failure = Failure(TextureStatus::kOutOfMemory, name, "the GL is out of memory for " + step);
      break;
    default:
      failure = Failure(TextureStatus::kGlError, name, step + " failed with GL error " + code);
  }
  return true;
}

// Gives texture `id` `prepared`'s levels, checking each step.
void Upload(GLuint id, const char* name, const Layout& layout, const TextureOptions& options,
            const PreparedLevels& prepared, TextureResult& result) {
  // The caller must have saved the state and taken the pending errors by now. `result` turns kOk
  // only at the end; a failing step writes its failure there and returns at once.
  SavedUnpackState::SetForUpload();
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapMode(options.wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapMode(options.wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                  options.filter == TextureFilter::kNearest ? GL_NEAREST : GL_LINEAR);
  int levels = static_cast<int>(prepared.levels.size());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinFilter(options.filter, levels > 1));
  // Without this limit, a mipmap filter would need levels all the way down to 1 x 1 before the GL
  // counted the texture as complete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  if (StepFailed(name, "the texture's parameters", result)) return;
  if (layout.swizzled) {
    // Checked apart from the other parameters, so that a GL without swizzles is reported by that
    // name.
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, layout.swizzle);
    if (StepFailed(name, "texture swizzles", result)) return;
  }
  const std::string format = GlFormatName(prepared.internalFormat);
  size_t stored = 0;
  for (int level = 0; level < levels; ++level) {
    const UploadLevel& up = prepared.levels[static_cast<size_t>(level)];
    if (prepared.blocks) {
      glCompressedTexImage2D(GL_TEXTURE_2D, level, prepared.internalFormat, up.width, up.height, 0,
                             static_cast<GLsizei>(up.size), up.bytes);
    } else {
      glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(prepared.internalFormat), up.width,
                   up.height, 0, layout.pixelFormat, GL_UNSIGNED_BYTE, up.bytes);
    }
    if (StepFailed(name, format, result)) return;
    GLint compressed = GL_FALSE, compressedBytes = 0;
    // Only the driver knows what its own compression took. A 64 x 64 RGB level goes up as 12288
    // bytes but takes 2048 in DXT1; if the driver kept it uncompressed, the bytes sent are counted
    // instead.
    if (options.compression == TextureCompression::kByGl)
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED, &compressed);
    if (compressed)
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE,
                               &compressedBytes);
    stored += compressed ? static_cast<size_t>(compressedBytes) : up.size;
  }
  result.status = TextureStatus::kOk;
  result.texture = id;
  result.width = prepared.levels[0].width;
  result.height = prepared.levels[0].height;
  result.internalFormat = prepared.internalFormat;
  result.levels = levels;
  result.bytesStored = stored;
}

// Into texture `into`, or a new one where it is 0, which is deleted again
// on failure.
TextureResult MakeTexture(const PictureView& picture, const char* name,
                          const TextureOptions& options, GLuint into) {
  // Comes before the costly preparation, so a picture that cannot fit is turned away before any
  // level is made or any state is changed.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (picture.width > largest || picture.height > largest) {
    return Failure(TextureStatus::kTooLarge, name,
                   Decimal(picture.width) + " x " + Decimal(picture.height) +
                       " is larger than this GL's largest texture, " + Decimal(largest) + " x " +
                       Decimal(largest));
  }
  Layout layout = ChooseLayout(picture.components, options);
  PreparedLevels prepared;
  CompressionStatus made = Prepare(picture, layout, options, prepared);
  if (made == CompressionStatus::kOutOfMemory)
    return Failure(TextureStatus::kOutOfMemory, name, "out of memory for the texture's levels");
  if (made == CompressionStatus::kTooLarge)
    return Failure(TextureStatus::kTooLarge, name, "too large for the texture's levels");
  if (made != CompressionStatus::kOk)
    return Failure(TextureStatus::kUnsupportedPixels, name, "has no pixels");

  // From here the caller's GL state is disturbed. Its pending errors are taken before the first
  // texture call, so that StepFailed does not blame them on the upload.
  SavedUnpackState saved;
  GlErrors callers = TakeGlErrors();
  GLuint id = into;
  // When `into` is given, the id is kept, and its old levels are replaced one by one.
  if (!into) glGenTextures(1, &id);
  TextureResult result;
  Upload(id, name, layout, options, prepared, result);
  saved.Restore();
  // Comes before the deletion below, because RaiseAgain needs an id that still names a 2D texture.
  // It also comes after the restoring calls, so the caller finds both its state and its errors
  // again.
  RaiseAgain(callers, id);
  // A texture passed in belongs to an entry in g_loaded and is left in place even when the upload
  // failed.
  if (result.status != TextureStatus::kOk && !into) glDeleteTextures(1, &id);
  return result;
}

TextureResult Decode(const unsigned char* data, size_t size, const char* name,
                     const TextureOptions& options, GLuint into) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  if (!ReadImageFromMemory(data, size, name, &pixels, &width, &height, &components))
    return Failure(TextureStatus::kUnreadable, name, "cannot be read as " + FormatOfName(name));
  // The reader's pixels are released with free on each way out. They must outlive MakeTexture, as
  // level 0 may point straight at them.
  std::unique_ptr<unsigned char, decltype(&free)> owned(pixels, free);
  if (width < 1 || height < 1)
    return Failure(TextureStatus::kUnsupportedPixels, name, "has no pixels");
  // Zero or negative sizes were turned away above and other component counts are turned away here,
  // so later conversions to size_t and ChooseLayout's switch see 1 to 4 components and positive
  // sizes.
  if (components < 1 || components > 4) {
    return Failure(TextureStatus::kUnsupportedPixels, name,
                   "pixels of " + Decimal(components) + " bytes have no texture format");
  }
  return MakeTexture(PictureView{pixels, width, height, components}, name, options, into);
}

// What every load checks before it reads: the context, then the name.
bool Refused(const char* name, TextureResult& refusal) {
  if (!HasCurrentContext()) {
    refusal = Failure(TextureStatus::kNoContext, name, "no GL context is current");
    return true;
  }
  if (!ChooseMemoryImageReader(name)) {
    refusal = Failure(TextureStatus::kUnsupportedName, name, "not a BMP, PCX or TGA name");
    return true;
  }
  return false;
}

// Failures pass through unrecorded, so the next request for the same name tries again. Memory
// textures keep the empty stamp, which ReloadChangedTextures never compares.
TextureResult Remember(const char* name, bool fromMemory, const TextureOptions& options,
                       const TextureResult& result, const FileStamp& stamp = {}) {
  if (result.status == TextureStatus::kOk)
    g_loaded.push_back(LoadedTexture{name, fromMemory, options, result, 1, stamp});
  return result;
}

// Reads errno, so it must be called before anything else can change it.
std::string ReadFailure(const char* what) { return std::string(what) + ": " + strerror(errno); }

// Serves both a first load, with `into` 0, and a reload. std::bad_alloc may leave it, and both
// callers catch that.
TextureResult ReadFileTexture(const char* path, const TextureOptions& options, GLuint into) {
  FILE* file = fopen(path, "rb");
  if (!file) return Failure(TextureStatus::kUnreadable, path, ReadFailure("cannot be opened"));
  // Closes the file on every return and when an allocation throws.
  std::unique_ptr<FILE, decltype(&fclose)> closer(file, fclose);
  std::vector<unsigned char> bytes;
  constexpr size_t kChunk = 65536;
  // Room for the whole file at once: a buffer that grows by doubling copies
  // the bytes again and again into fresh pages, which cost more than the read.
  std::error_code unknown;
  uintmax_t expected = std::filesystem::file_size(path, unknown);
  // The size is only a hint, and a file whose size is unknown is still read. The bound keeps
  // reserve from throwing length_error, which the callers do not catch. The extra chunk is there
  // because each pass grows the buffer by a whole chunk before reading.
  if (!unknown && expected < bytes.max_size() - kChunk) bytes.reserve(expected + kChunk);
  // `got` starts at a full chunk so that the first pass runs, and a short read ends the loop. A
  // file of 100000 bytes takes reads of 65536 and 34464; one of exactly 65536 needs a second read,
  // which returns 0.
  for (size_t got = kChunk; got == kChunk;) {
    size_t before = bytes.size();
    bytes.resize(before + kChunk);
    got = fread(bytes.data() + before, 1, kChunk, file);
    bytes.resize(before + got);
  }
  // A short read can mean an error as well as the end. On Linux a directory can be opened, for
  // example, and fails only when read.
  if (ferror(file)) return Failure(TextureStatus::kUnreadable, path, ReadFailure("cannot be read"));
  return Decode(bytes.data(), bytes.size(), path, options, into);
}

}  // namespace

TextureResult LoadTextureFile(const char* path, const TextureOptions& options) {
  if (!path) return Failure(TextureStatus::kUnsupportedName, "(null)", "no name");
  try {
    // The cache comes before the context check, so a hit needs neither a context nor the disk. It
    // also does not notice a changed file; ReloadChangedTextures does that.
    if (const TextureResult* cached = FindCached(path, false, options)) return *cached;
    TextureResult refusal;
    if (Refused(path, refusal)) return refusal;
    // Before the read: a file written during it counts as changed.
    FileStamp stamp = StampOf(path);
    return Remember(path, false, options, ReadFileTexture(path, options, 0), stamp);
  } catch (const std::bad_alloc&) {
    return Failure(TextureStatus::kOutOfMemory, path, "out of memory");
  }
}

TextureResult LoadTextureFromMemory(const unsigned char* data, size_t size, const char* name,
                                    const TextureOptions& options) {
  if (!name) return Failure(TextureStatus::kUnsupportedName, "(null)", "no name");
  try {
    // The bytes are no part of the key: a second call with the same name and options gets the
    // first texture, even if `data` differs.
    if (const TextureResult* cached = FindCached(name, true, options)) return *cached;
    TextureResult refusal;
    if (Refused(name, refusal)) return refusal;
    return Remember(name, true, options, Decode(data, size, name, options, 0));
  } catch (const std::bad_alloc&) {
    return Failure(TextureStatus::kOutOfMemory, name, "out of memory");
  }
}

// Undoes one load: a texture handed out three times goes at the third call. Without a current
// context the record is still dropped, but no GL call is made. An id in neither cache returns
// false.
bool ReleaseTexture(unsigned int texture) {
  bool current = HasCurrentContext();
  for (auto loaded = g_loaded.begin(); loaded != g_loaded.end(); ++loaded) {
    if (loaded->result.texture != texture) continue;
    if (--loaded->users == 0) {
      if (current) glDeleteTextures(1, &texture);
      // Erasing invalidates the iterator, so the function returns without stepping the loop
      // further.
      g_loaded.erase(loaded);
    }
    return true;
  }
  for (auto entry = g_textureCache.begin(); entry != g_textureCache.end(); ++entry) {
    if (entry->second.id != texture) continue;
    if (--entry->second.useCount == 0) {
      if (current) glDeleteTextures(1, &texture);
      g_textureCache.erase(entry);
    }
    return true;
  }
  return false;
}

// Returns one result for each file whose stamp changed, failures included. Nothing called in the
// loop adds to or removes from g_loaded, so the reference stays valid.
std::vector<TextureResult> ReloadChangedTextures() {
  std::vector<TextureResult> reloaded;
  if (!HasCurrentContext()) return reloaded;
  for (LoadedTexture& loaded : g_loaded) {
    if (loaded.fromMemory) continue;
    FileStamp stamp = StampOf(loaded.name.c_str());
    if (stamp == loaded.stamp) continue;
    // Stored before the read and whatever its outcome, so a broken or deleted file is reported
    // once and tried again only when its stamp changes again.
    loaded.stamp = stamp;
    try {
      reloaded.push_back(
          ReadFileTexture(loaded.name.c_str(), loaded.options, loaded.result.texture));
    } catch (const std::bad_alloc&) {
      reloaded.push_back(
          Failure(TextureStatus::kOutOfMemory, loaded.name.c_str(), "out of memory"));
    }
    // Either branch above has pushed this entry's result, so back() is the right one. After a
    // failure the earlier result stays, and with it the texture id that ReleaseTexture looks for.
    if (reloaded.back().status == TextureStatus::kOk) loaded.result = reloaded.back();
  }
  return reloaded;
}

void ReleaseLoadedTextures(bool deleteTextures) {
  // User counts are ignored. The ids are held in the entries, so the deletion has to come before
  // the clearing.
  if (deleteTextures) {
    for (const LoadedTexture& loaded : g_loaded) glDeleteTextures(1, &loaded.result.texture);
  }
  g_loaded.clear();
}

}  // namespace quorvane
