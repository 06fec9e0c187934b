// PNG through libspng: every colour type and bit depth, palettes with
// tRNS and interlaced files, behind the options API only. The picture's
// size is held to the request from IHDR before any pixel buffer exists,
// and libspng's own limits bound the chunks it keeps.
#include <spng.h>

#include <cstring>
#include <vector>

#include "ColourManagement.h"
#include "Formats.h"

namespace quorvane::detail {

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The most memory libspng keeps for the chunks around the picture (text,
// profiles, the rest), whatever a file claims or inflates to.
const size_t kChunkCacheBytes = size_t{64} << 20;

// At most 1032 bytes out of one deflated byte, each of them up to 32
// picture bytes: a 1-bit palette index made 4 bytes.
const uint64_t kBytesPerInputByte = 1032 * 32;

bool StartsAsPng(const unsigned char* head, size_t bytes) {
  return bytes >= sizeof kSignature && memcmp(head, kSignature, sizeof kSignature) == 0;
}

// Every chunk's CRC is checked, the compressed pixels' included, which
// leaves zlib's Adler-32 over the inflated bytes nothing to find: skipping
// it is a sixteenth of a large picture's decode.
struct Context {
  spng_ctx* handle = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
  ~Context() { spng_ctx_free(handle); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context() = default;
};

int ReadStream(spng_ctx*, void* user, void* dest, size_t length) {
  ByteReader* in = static_cast<ByteReader*>(user);
  return ReadBytes(in, static_cast<unsigned char*>(dest), length) == length ? 0 : SPNG_IO_EOF;
}

const char* ColourTypeName(uint8_t type) {
  switch (type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      return "grey";
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return "RGB";
    case SPNG_COLOR_TYPE_INDEXED:
      return "palette";
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return "grey and alpha";
    default:
      return "RGBA";
  }
}

// What libspng is asked to decode to, and how many samples a pixel has.
struct Layout {
  int format;
  int components;
  bool wide;  // 16-bit samples
};

Layout LayoutOf(const spng_ihdr& header, bool transparency) {
  bool wide = header.bit_depth == 16;
  switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (transparency) return {wide ? SPNG_FMT_GA16 : SPNG_FMT_GA8, 2, wide};
      return {wide ? SPNG_FMT_PNG : SPNG_FMT_G8, 1, wide};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return {SPNG_FMT_PNG, 2, wide};
    case SPNG_COLOR_TYPE_INDEXED:
      return {transparency ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8, transparency ? 4 : 3, false};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (transparency) return {wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, 4, wide};
      return {wide ? SPNG_FMT_PNG : SPNG_FMT_RGB8, 3, wide};
    default:
      return {wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, 4, wide};
  }
}

// 16-bit samples, in the host's order, rounded to 8 bits in place.
void NarrowSamples(unsigned char* pixels, uint64_t samples) {
  const uint16_t* from = reinterpret_cast<const uint16_t*>(pixels);
  for (uint64_t i = 0; i < samples; ++i) {
    uint16_t value;
    memcpy(&value, from + i, 2);
    pixels[i] = static_cast<unsigned char>((value * 255u + 32767u) / 65535u);
  }
}

bool FailSpng(DecodeOutcome* outcome, int error, const char* where) {
  ImageStatus status = error == SPNG_ECHUNK_LIMITS || error == SPNG_EMEM ? ImageStatus::kTooLarge
                                                                         : ImageStatus::kDamaged;
  if (error == SPNG_EMEM) status = ImageStatus::kOutOfMemory;
  if (error == SPNG_IO_EOF) return FailShortHeader(outcome, "PNG");
  return Fail(outcome, status, nullptr, "%s: %s", where, spng_strerror(error));
}

void ReadFacts(spng_ctx* png, const spng_ihdr& header, ImageFacts* facts) {
  facts->format = "PNG";
  facts->origin = ImageOrigin::kTopLeft;
  int channels = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                 : header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                 : header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                        : 1;
  facts->storedBitsPerPixel = channels * header.bit_depth;
  DescribeVariant(facts, "PNG %s, %u bits a sample%s", ColourTypeName(header.color_type),
                  header.bit_depth, header.interlace_method ? ", interlaced" : "");
  double gamma = 0;
  if (spng_get_gama(png, &gamma) == 0) facts->gamma = gamma;
  uint8_t intent = 0;
  if (spng_get_srgb(png, &intent) == 0) facts->srgbIntent = intent;
  spng_plte palette;
  if (spng_get_plte(png, &palette) == 0 && header.color_type == SPNG_COLOR_TYPE_INDEXED)
    facts->paletteEntries = static_cast<int>(palette.n_entries);
}

}  // namespace

bool DecodePngCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  if (in->pos == in->end) RefillByteReader(in);
  size_t buffered = in->end - in->pos;
  if (!StartsAsPng(in->buffer + in->pos, buffered)) {
    if (buffered < sizeof kSignature && memcmp(in->buffer + in->pos, kSignature, buffered) == 0)
      return FailShortHeader(outcome, "PNG");
    return Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "not a PNG file");
  }
  Context context;
  spng_ctx* png = context.handle;
  if (!png) return Fail(outcome, ImageStatus::kOutOfMemory, nullptr, "out of memory");
  spng_set_image_limits(png, INT32_MAX, INT32_MAX);
  spng_set_chunk_limits(png, kMaxPictureBytes, kChunkCacheBytes);
  // Memory is handed over whole, a file read through the byte reader.
  if (in->file)
    spng_set_png_stream(png, ReadStream, in);
  else
    spng_set_png_buffer(png, in->buffer + in->pos, buffered);

  spng_ihdr header;
  if (int error = spng_get_ihdr(png, &header)) return FailSpng(outcome, error, "its header");
  ImageFacts& facts = outcome->result.facts;
  ReadFacts(png, header, &facts);
  spng_trns transparency;
  bool hasTransparency = spng_get_trns(png, &transparency) == 0;
  Layout layout = LayoutOf(header, hasTransparency);
  facts.storedComponents = layout.components;
  facts.alpha = layout.components == 2 || layout.components == 4 ? AlphaVerdict::kStraight
                                                                 : AlphaVerdict::kNone;
  spng_iccp profile;
  bool hasProfile = spng_get_iccp(png, &profile) == 0;
  if (hasProfile)
    DescribeProfile(reinterpret_cast<const unsigned char*>(profile.profile), profile.profile_len,
                    &facts);
  outcome->result.width = static_cast<int>(header.width);
  outcome->result.height = static_cast<int>(header.height);

  bool handOutWide = layout.wide && request.sampleBits == 16;
  uint64_t sampleBytes = layout.wide ? 2 : 1;
  uint64_t decodedPixel = layout.components * sampleBytes;
  uint64_t handedPixel = layout.components * (handOutWide ? 2 : 1);
  // Held to the limits as handed out: the picture's own bytes, or what the
  // options convert it to; the block has room for the 16-bit rows it is
  // decoded as.
  DecodeRequest sized = request;
  sized.outputComponents =
      request.outputComponents ? request.outputComponents : static_cast<int>(handedPixel);
  if (!AcceptSize(sized, header.width, header.height, decodedPixel, outcome)) {
    outcome->result.components = layout.components;
    outcome->result.bytes = uint64_t{header.width} * header.height * handedPixel;
    if (handOutWide) outcome->result.sampleBits = 16;
    return false;
  }
  PictureBuffer picture;
  if (!AllocatePicture(sized, header.width, header.height, decodedPixel, BytesLeft(*in),
                       kBytesPerInputByte, &picture, outcome))
    return false;
  int flags = SPNG_DECODE_PROGRESSIVE | (hasTransparency ? SPNG_DECODE_TRNS : 0);
  int error = spng_decode_image(png, nullptr, 0, layout.format, flags);
  uint64_t rowBytes = header.width * decodedPixel;
  uint32_t rowsDone = 0;
  bool lastPass = !header.interlace_method;
  while (error == 0) {
    spng_row_info row;
    if ((error = spng_get_row_info(png, &row)) != 0) break;
    uint64_t at = request.topFirst ? row.row_num : header.height - 1 - row.row_num;
    error = spng_decode_row(png, picture.pixels + at * rowBytes, rowBytes);
    if (error == 0 || error == SPNG_EOI) {
      lastPass = lastPass || row.pass == 6;
      rowsDone = lastPass ? row.row_num + 1 : 0;
    }
  }
  // The last compressed pixels' CRC is checked only once the chunks after
  // them are read; what else those chunks hold does not matter here.
  if (error == SPNG_EOI && spng_decode_chunks(png) == SPNG_ECHUNK_CRC) error = SPNG_ECHUNK_CRC;
  if (error == SPNG_EOI) rowsDone = header.height;
  // The file ends, or its compressed pixels do, before the picture.
  bool cut = error == SPNG_IO_EOF || error == SPNG_EIDAT_TOO_SHORT;
  if (error != SPNG_EOI && !cut) {
    Discard(picture);
    return FailSpng(outcome, error, "its pixels");
  }
  // An interlaced file's earlier passes wrote into rows the last did not
  // reach: they are cleared as rows not written.
  if (cut && header.interlace_method) picture.zeroed = false;
  ClearUnwritten(&picture, rowBytes, !request.topFirst, rowsDone * rowBytes);
  uint64_t samples = uint64_t{header.width} * header.height * layout.components;
  if (hasProfile && request.convertToSrgb)
    ConvertProfileToSrgb(reinterpret_cast<const unsigned char*>(profile.profile),
                         profile.profile_len, picture.pixels,
                         uint64_t{header.width} * header.height, layout.components,
                         static_cast<int>(sampleBytes), &facts);
  if (layout.wide && !handOutWide) {
    NarrowSamples(picture.pixels, samples);
    picture.bytes = samples;
    picture.missing /= 2;
  }
  // 16-bit rows narrowed in a block of their own go to the caller's
  // buffer, which has room for them narrowed.
  if (request.buffer && picture.owned && picture.bytes <= request.capacity) {
    memcpy(request.buffer, picture.pixels, picture.bytes);
    Discard(picture);
    picture.pixels = request.buffer;
    picture.owned = false;
  }
  if (!HandOver(*in, picture, handedPixel, outcome)) return false;
  outcome->result.components = layout.components;
  if (handOutWide) outcome->result.sampleBits = 16;
  return true;
}

constinit const Format kPngFormat = {.name = "PNG",
                                     .suffix = "png",
                                     .core = DecodePngCore,
                                     .startsAs = StartsAsPng,
                                     .signature = true};

}  // namespace quorvane::detail
