// JPEG through libjpeg-turbo's libjpeg API: baseline and progressive, any
// subsampling, grey, and CMYK and YCCK (Adobe's inverted form) made RGB as
// Pillow makes it, or through the file's CMYK profile where sRGB is asked;
// the EXIF orientation applied where asked. libjpeg's errors come back
// here by longjmp, so the decode keeps only plain data between setjmp and
// the library's calls.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After it, which it needs.
#include <jerror.h>

#include "ColourManagement.h"
#include "Formats.h"

namespace quorvane::detail {

namespace {

bool StartsAsJpeg(const unsigned char* head, size_t bytes) {
  return bytes >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// No progressive file needs more scans than this; a hostile one of
// millions would cost a pass over the coefficients each.
const int kMostScans = 1000;

const unsigned char kEndOfImage[2] = {0xFF, 0xD9};

struct Source {
  jpeg_source_mgr manager;
  ByteReader* in;
  bool ended;             // the input ran out: an end of image was made up
  JDIMENSION endedAtRow;  // the first row not whole when it did
  j_decompress_ptr decoder;
};

struct Errors {
  jpeg_error_mgr manager;
  jmp_buf back;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr decoder) {
  Source* source = reinterpret_cast<Source*>(decoder->src);
  ByteReader* in = source->in;
  if (in->pos == in->end) RefillByteReader(in);
  if (in->pos < in->end) {
    source->manager.next_input_byte = in->buffer + in->pos;
    source->manager.bytes_in_buffer = in->end - in->pos;
    in->pos = in->end;
    return TRUE;
  }
  if (!source->ended) {
    source->ended = true;
    source->endedAtRow = decoder->output_scanline;
  }
  source->manager.next_input_byte = kEndOfImage;
  source->manager.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void SkipInput(j_decompress_ptr decoder, long count) {
  jpeg_source_mgr* manager = decoder->src;
  while (count > 0) {
    if (manager->bytes_in_buffer == 0) FillInput(decoder);
    size_t take = std::min<size_t>(manager->bytes_in_buffer, static_cast<size_t>(count));
    if (reinterpret_cast<Source*>(manager)->ended) return;
    manager->next_input_byte += take;
    manager->bytes_in_buffer -= take;
    count -= static_cast<long>(take);
  }
}

[[noreturn]] void ErrorExit(j_common_ptr decoder) {
  longjmp(reinterpret_cast<Errors*>(decoder->err)->back, 1);
}

// Warnings and traces go nowhere: nothing is printed.
void OutputMessage(j_common_ptr) {}

void CountScans(j_common_ptr common) {
  j_decompress_ptr decoder = reinterpret_cast<j_decompress_ptr>(common);
  if (decoder->input_scan_number > kMostScans)
    longjmp(reinterpret_cast<Errors*>(common->err)->back, 2);
}

uint16_t Read16(const unsigned char* at, bool big) {
  return big ? static_cast<uint16_t>(at[0] << 8 | at[1])
             : static_cast<uint16_t>(at[1] << 8 | at[0]);
}

uint32_t Read32(const unsigned char* at, bool big) {
  return big ? uint32_t{Read16(at, true)} << 16 | Read16(at + 2, true)
             : uint32_t{Read16(at + 2, false)} << 16 | Read16(at, false);
}

// The orientation tag of an EXIF APP1's first directory, or 0.
int ExifOrientation(const jpeg_saved_marker_ptr markers) {
  for (jpeg_saved_marker_ptr marker = markers; marker; marker = marker->next) {
    const unsigned char* data = marker->data;
    size_t size = marker->data_length;
    if (marker->marker != JPEG_APP0 + 1 || size < 14 || memcmp(data, "Exif\0\0", 6) != 0) continue;
    const unsigned char* tiff = data + 6;
    size_t tiffBytes = size - 6;
    bool big = tiff[0] == 'M';
    if (!(tiff[0] == tiff[1] && (big || tiff[0] == 'I'))) continue;
    uint32_t directory = Read32(tiff + 4, big);
    if (directory > tiffBytes - 2) continue;
    uint16_t entries = Read16(tiff + directory, big);
    for (uint32_t i = 0; i < entries; ++i) {
      uint64_t at = directory + 2 + uint64_t{12} * i;
      if (at + 12 > tiffBytes) break;
      if (Read16(tiff + at, big) != 0x0112) continue;
      uint16_t value = Read16(tiff + at + 8, big);
      return value >= 1 && value <= 8 ? value : 0;
    }
  }
  return 0;
}

// Where pixel (x, y) of the picture turned as `orientation` asks comes
// from in the decoded one of `width` x `height`, rows top first.
void SourceOf(int orientation, uint64_t x, uint64_t y, uint64_t width, uint64_t height,
              uint64_t* sx, uint64_t* sy) {
  switch (orientation) {
    case 2:
      *sx = width - 1 - x, *sy = y;
      return;
    case 3:
      *sx = width - 1 - x, *sy = height - 1 - y;
      return;
    case 4:
      *sx = x, *sy = height - 1 - y;
      return;
    case 5:
      *sx = y, *sy = x;
      return;
    case 6:
      *sx = y, *sy = height - 1 - x;
      return;
    case 7:
      *sx = width - 1 - y, *sy = height - 1 - x;
      return;
    case 8:
      *sx = width - 1 - y, *sy = x;
      return;
    default:
      *sx = x, *sy = y;
      return;
  }
}

// CMYK to RGB in place over a row, as Pillow converts: each of red, green
// and blue is (255 - k) less its share of c, m, y. Adobe's files store the
// four inverted.
void RgbOfCmyk(unsigned char* row, uint64_t width, bool inverted) {
  for (uint64_t i = 0; i < width; ++i) {
    unsigned v[4];
    for (int c = 0; c < 4; ++c) v[c] = inverted ? 255u - row[i * 4 + c] : row[i * 4 + c];
    unsigned notBlack = 255 - v[3];
    for (int c = 0; c < 3; ++c) {
      unsigned product = v[c] * notBlack + 128;
      row[i * 3 + c] = static_cast<unsigned char>(notBlack - ((product + (product >> 8)) >> 8));
    }
  }
}

const char* ColourName(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return "grey";
    case JCS_RGB:
      return "RGB";
    case JCS_YCbCr:
      return "YCbCr";
    case JCS_CMYK:
      return "CMYK";
    case JCS_YCCK:
      return "YCCK";
    default:
      return "unknown colours";
  }
}

// Everything the decode keeps across libjpeg's calls, which may longjmp.
struct Decode {
  jpeg_decompress_struct decoder;
  Errors errors;
  Source source;
  PictureBuffer picture;  // the picture handed out
  PictureBuffer decoded;  // the picture as the file has it, when it is turned
  bool havePicture = false;
  bool haveDecoded = false;
  JOCTET* profile = nullptr;  // libjpeg's malloc
  unsigned char* cmykRow = nullptr;
  CmykToSrgb* cmykToSrgb = nullptr;  // the file's CMYK profile's, where asked
  jpeg_progress_mgr progress = {};
  unsigned int profileBytes = 0;
};

void DescribeJpeg(const jpeg_decompress_struct& decoder, ImageFacts* facts) {
  facts->format = "JPEG";
  facts->origin = ImageOrigin::kTopLeft;
  facts->storedBitsPerPixel = 8 * decoder.num_components;
  char sampling[32] = "";
  if (decoder.num_components >= 3) {
    const jpeg_component_info& luma = decoder.comp_info[0];
    const jpeg_component_info& chroma = decoder.comp_info[1];
    snprintf(sampling, sizeof sampling, ", %dx%d:%dx%d sampling", luma.h_samp_factor,
             luma.v_samp_factor, chroma.h_samp_factor, chroma.v_samp_factor);
  }
  DescribeVariant(facts, "JPEG %s, %s%s%s", decoder.progressive_mode ? "progressive" : "baseline",
                  ColourName(decoder.jpeg_color_space), sampling,
                  decoder.saw_Adobe_marker ? ", Adobe marker" : "");
}

// The decode proper; returns 0, or what longjmp brought back.
int Run(Decode* d, ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  jpeg_decompress_struct& decoder = d->decoder;
  if (int back = setjmp(d->errors.back)) return back;
  jpeg_create_decompress(&decoder);
  d->source.manager.init_source = InitSource;
  d->source.manager.fill_input_buffer = FillInput;
  d->source.manager.skip_input_data = SkipInput;
  d->source.manager.resync_to_restart = jpeg_resync_to_restart;
  d->source.manager.term_source = TermSource;
  d->source.in = in;
  decoder.src = &d->source.manager;
  jpeg_save_markers(&decoder, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&decoder, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&decoder, TRUE);
  ImageFacts& facts = outcome->result.facts;
  DescribeJpeg(decoder, &facts);
  if (jpeg_read_icc_profile(&decoder, &d->profile, &d->profileBytes))
    DescribeProfile(d->profile, d->profileBytes, &facts);
  int orientation = ExifOrientation(decoder.marker_list);
  facts.exifOrientation = orientation;
  if (orientation == 0 || !request.applyOrientation) orientation = 1;
  bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
  bool grey = decoder.jpeg_color_space == JCS_GRAYSCALE;
  decoder.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  uint64_t components = grey ? 1 : 3;
  facts.storedComponents = static_cast<int>(components);
  uint64_t width = decoder.image_width, height = decoder.image_height;
  bool turned = orientation >= 5;
  uint64_t outWidth = turned ? height : width, outHeight = turned ? width : height;
  outcome->result.width = static_cast<int>(outWidth);
  outcome->result.height = static_cast<int>(outHeight);
  if (!AcceptSize(request, outWidth, outHeight, components, outcome)) return 0;
  // libjpeg's own buffers, a progressive file's coefficients the most of
  // them, held to what a picture of this size needs.
  decoder.mem->max_memory_to_use = static_cast<long>(
      std::min<uint64_t>(8 * width * height * decoder.num_components + (64 << 20), LONG_MAX));
  d->progress.progress_monitor = CountScans;
  decoder.progress = &d->progress;
  uint64_t rowBytes = width * components;
  uint64_t inputBytes = BytesLeft(*in) + (in->end - in->pos);
  // A byte of a JPEG is at most 64 coefficients of 3 components, up to 4x
  // over with 4:2:0 subsampling's chroma.
  const uint64_t kBytesPerInputByte = 64 * 3 * 4;
  if (orientation == 1) {
    if (!AllocatePicture(request, width, height, components, inputBytes, kBytesPerInputByte,
                         &d->picture, outcome))
      return 0;
    d->havePicture = true;
  } else {
    DecodeRequest plain = request;
    plain.buffer = nullptr;
    plain.outputComponents = 0;
    plain.allocator = {};
    if (!AllocatePicture(plain, width, height, components, inputBytes, kBytesPerInputByte,
                         &d->decoded, outcome))
      return 0;
    d->haveDecoded = true;
  }
  jpeg_start_decompress(&decoder);
  unsigned char* target = orientation == 1 ? d->picture.pixels : d->decoded.pixels;
  bool reversed = orientation == 1 && !request.topFirst;
  // CMYK rows, 4 bytes a pixel, are decoded into a row of their own.
  if (cmyk && !(d->cmykRow = static_cast<unsigned char*>(malloc(width * 4))))
    longjmp(d->errors.back, 3);
  unsigned char* spare = d->cmykRow;
  if (cmyk && d->profile && request.convertToSrgb &&
      (d->cmykToSrgb = OpenCmykToSrgb(d->profile, d->profileBytes, decoder.saw_Adobe_marker)))
    facts.convertedToSrgb = true;
  while (decoder.output_scanline < decoder.output_height) {
    uint64_t row = decoder.output_scanline;
    unsigned char* at = target + (reversed ? height - 1 - row : row) * rowBytes;
    JSAMPROW rows[1] = {cmyk ? spare : at};
    jpeg_read_scanlines(&decoder, rows, 1);
    if (d->cmykToSrgb) {
      ConvertCmykRow(d->cmykToSrgb, spare, at, width);
    } else if (cmyk) {
      RgbOfCmyk(spare, width, decoder.saw_Adobe_marker);
      memcpy(at, spare, rowBytes);
    }
  }
  if (!d->source.ended) jpeg_finish_decompress(&decoder);
  return 0;
}

}  // namespace

bool DecodeJpegCore(ByteReader* in, const DecodeRequest& request, DecodeOutcome* outcome) {
  if (in->pos == in->end) RefillByteReader(in);
  size_t buffered = in->end - in->pos;
  if (!StartsAsJpeg(in->buffer + in->pos, buffered)) {
    if (buffered < 3 && buffered > 0 && in->buffer[in->pos] == 0xFF &&
        (buffered == 1 || in->buffer[in->pos + 1] == 0xD8))
      return FailShortHeader(outcome, "JPEG");
    return Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "not a JPEG file");
  }
  Decode* d = new (std::nothrow) Decode();
  if (!d) return Fail(outcome, ImageStatus::kOutOfMemory, nullptr, "out of memory");
  d->decoder.err = jpeg_std_error(&d->errors.manager);
  d->errors.manager.error_exit = ErrorExit;
  d->errors.manager.output_message = OutputMessage;
  d->source.decoder = &d->decoder;
  int back = Run(d, in, request, outcome);
  bool handedOut = false;
  ImageResult& result = outcome->result;
  if (back == 0 && result.status == ImageStatus::kLoaded && !request.headerOnly) {
    // The rows from the one being made when the input ran out are left black.
    uint64_t width = d->decoder.image_width, height = d->decoder.image_height;
    uint64_t components = result.components;
    uint64_t rowBytes = width * components;
    int orientation = request.applyOrientation ? result.facts.exifOrientation : 1;
    if (orientation == 0) orientation = 1;
    PictureBuffer& written = orientation == 1 ? d->picture : d->decoded;
    bool reversed = orientation == 1 && !request.topFirst;
    uint64_t whole = d->source.ended ? d->source.endedAtRow : height;
    // libjpeg writes every row, those past the input's end too.
    written.zeroed = false;
    ClearUnwritten(&written, rowBytes, reversed, whole * rowBytes);
    bool converted = true;
    if (orientation != 1) {
      DecodeRequest sized = request;
      converted = AllocatePicture(sized, result.width, result.height, components, UINT64_MAX, 1,
                                  &d->picture, outcome);
      if (converted) {
        d->havePicture = true;
        uint64_t outWidth = result.width, outHeight = result.height;
        for (uint64_t y = 0; y < outHeight; ++y) {
          unsigned char* row = d->picture.pixels +
                               (request.topFirst ? y : outHeight - 1 - y) * outWidth * components;
          for (uint64_t x = 0; x < outWidth; ++x) {
            uint64_t sx, sy;
            SourceOf(orientation, x, y, width, height, &sx, &sy);
            memcpy(row + x * components, d->decoded.pixels + (sy * width + sx) * components,
                   components);
          }
        }
        d->picture.missing = written.missing;
      }
    }
    if (converted && d->profile && request.convertToSrgb && !result.facts.convertedToSrgb)
      ConvertProfileToSrgb(d->profile, d->profileBytes, d->picture.pixels, width * height,
                           static_cast<int>(components), 1, &result.facts);
    if (converted) {
      handedOut = HandOver(*in, d->picture, components, outcome);
      d->havePicture = false;
    }
  } else if (back != 0) {
    char reason[JMSG_LENGTH_MAX] = {};
    if (back == 2)
      snprintf(reason, sizeof reason, "more than %d scans", kMostScans);
    else if (back == 3)
      snprintf(reason, sizeof reason, "out of memory");
    else
      d->errors.manager.format_message(reinterpret_cast<j_common_ptr>(&d->decoder), reason);
    int code = d->errors.manager.msg_code;
    if (back == 3 || code == JERR_OUT_OF_MEMORY)
      Fail(outcome, ImageStatus::kOutOfMemory, nullptr, "libjpeg: %s", reason);
    else if (d->source.ended && result.facts.format == nullptr)
      FailShortHeader(outcome, "JPEG");
    else if (back == 1 && (code == JERR_CONVERSION_NOTIMPL || code == JERR_NOT_COMPILED ||
                           code == JERR_BAD_PRECISION || code == JERR_ARITH_NOTIMPL))
      Fail(outcome, ImageStatus::kUnsupportedVariant, nullptr, "libjpeg: %s", reason);
    else
      Fail(outcome, ImageStatus::kDamaged, nullptr, "libjpeg: %s", reason);
  }
  if (d->havePicture) Discard(d->picture);
  if (d->haveDecoded) Discard(d->decoded);
  free(d->profile);
  free(d->cmykRow);
  CloseCmykToSrgb(d->cmykToSrgb);
  jpeg_destroy_decompress(&d->decoder);
  delete d;
  return handedOut;
}

constinit const Format kJpegFormat = {.name = "JPEG",
                                      .suffix = "jpg",
                                      .otherSuffixes = {"jpeg", "jpe", "jfif"},
                                      .core = DecodeJpegCore,
                                      .startsAs = StartsAsJpeg,
                                      .signature = true};

}  // namespace quorvane::detail
