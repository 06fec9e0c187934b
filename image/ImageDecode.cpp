/*
 * Turns an image source and options into an ImageResult. ReadImage, ReadImageHeader and
 * ReadImageInto all go through DecodeSource, which refuses bad options, opens the source and
 * passes its reader to DecodeWithOptions. There a format is chosen, its decoder run and the pixels
 * converted if asked. A DecodeOutcome carries status and reason from step to step, and
 * WriteMessage runs last because later steps may replace both.
 */
#include <quorvane/ImageDecode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"
#include "Decoding.h"
#include "Formats.h"
#include "ImageSources.h"
#include "PixelConversion.h"

// The options API's entry points: a source opened, its reader chosen, the
// decode, the conversion asked and the message.

namespace quorvane {

namespace {

using detail::ByteReader;
using detail::DecodeOutcome;
using detail::DecodeRequest;
using detail::Fail;
using detail::Format;

// Whether the options ask for pixels other than the reader's own.
bool AsksConversion(const ImageOptions& options) {
  return options.components != 0 || options.alpha == AlphaForm::kPremultiplied;
}

// A cut-short picture gets a message although it has pixels; only kLoaded leaves the message as it
// was.
void WriteMessage(const char* name, const DecodeOutcome& outcome, ImageResult* result) {
  if (result->status == ImageStatus::kLoaded) return;
  snprintf(result->message, sizeof result->message, "%s: %s", name ? name : "(unnamed)",
           outcome.reason);
}

ImageResult DecodeWithOptions(ByteReader* in, const char* name, const ImageOptions& options,
                              unsigned char* buffer, size_t capacity, bool headerOnly) {
  DecodeOutcome outcome;
  bool convert = AsksConversion(options);
  std::string_view first = detail::Peek(in);
  detail::Head head;
  head.size = std::min(first.size(), sizeof head.bytes);
  // The bytes are copied because NameWhatItIs needs them after the decoder has read on. An empty
  // view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (head.size) memcpy(head.bytes, first.data(), head.size);
  // Shorter than a header, a file or a stream is held whole by now.
  uint64_t available = detail::KnownBytesLeft(*in);
  // A failed read can leave nothing to peek at too, so only an empty view without a read error
  // means an empty file.
  if (first.empty() && in->readError == 0) {
    detail::FailDamaged(&outcome, 0, nullptr, "the file is empty");
  } else {
    const Format* format = detail::ChooseReaderFormat(in, name, options, &outcome);
    if (format) {
      DecodeRequest request;
      request.everyVariant = options.variants == Variants::kEvery;
      request.headerOnly = headerOnly;
      request.topFirst = options.rows == RowOrder::kTopFirst;
      request.maxBytes = options.maxBytes;
      request.maxWidth = options.maxWidth;
      request.maxHeight = options.maxHeight;
      request.hugePages = options.hugePages;
      // Lets the limit apply to the picture handed out: a 300 x 200 colour TGA asked for 1
      // component counts as 60000 bytes, not 180000.
      request.outputComponents = options.components;
      request.allocator = options.allocator;
      request.sampleBits = options.sampleBits;
      request.applyOrientation = options.applyOrientation;
      request.convertToSrgb = options.convertToSrgb;
      request.buffer = buffer;
      // Without a buffer the request keeps its default, so the 0 that ReadImage passes is not
      // taken for a capacity.
      if (buffer) request.capacity = capacity;
      if (!format->read && !request.everyVariant)
        Fail(&outcome, ImageStatus::kUnsupportedVariant, nullptr,
             "the classic readers take no %s file", format->name);
      else
        format->core(in, request, &outcome);
    }
    detail::NameWhatItIs(head, format, &outcome);
  }
  // A failure that came of a failed read is that read's.
  if (in->readError != 0 && outcome.result.status != ImageStatus::kUnreadable) {
    // This replaces even a loaded outcome; one already kUnreadable keeps its own reason.
    detail::FailUnreadable(&outcome, in->readError);
  }
  // Status is tested because a short file that starts as another kind does ends as kNotThisFormat
  // and keeps that reason. The count was taken before decoding: a PCX cut to 60 bytes reports
  // damagedAt 60.
  if (outcome.shortHeader && outcome.result.status == ImageStatus::kDamaged) {
    outcome.result.damagedAt = available;
    snprintf(outcome.reason, sizeof outcome.reason,
             "the file ends %llu bytes in, inside the %s header",
             static_cast<unsigned long long>(available), outcome.shortHeader);
  }
  // Must come before the outcome is copied into the result. Header-only calls pass here too: a 2 x
  // 2 header asked for 3 components reports 12 bytes.
  if (outcome.result.Loaded() && convert) detail::ConvertPicture(options, buffer, &outcome);
  ImageResult result = outcome.result;
  // The spelling before 2.1 is set alike until it goes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  result.facts.firstWayTakes = result.facts.classicReadersTake;
#pragma GCC diagnostic pop
  WriteMessage(name, outcome, &result);
  return result;
}

// The result of a call refused before it decoded.
ImageResult Refused(const char* name, ImageStatus status, const std::string& reason,
                    int systemError = 0) {
  DecodeOutcome outcome;
  outcome.result.systemError = systemError;
  // The reason goes in as an argument, so a percent sign in it is printed and not read as a
  // format.
  Fail(&outcome, status, nullptr, "%s", reason.c_str());
  ImageResult result = outcome.result;
  WriteMessage(name, outcome, &result);
  return result;
}

ImageResult Unreadable(const char* name, const char* what, int error) {
  return Refused(name, ImageStatus::kUnreadable, std::string(what) + ": " + strerror(error), error);
}

// Null when the source has neither name nor path; the message then says "(unnamed)".
const char* NameOf(const ImageSource& source) { return source.name ? source.name : source.path; }

ImageResult DecodeSource(const ImageSource& source, const ImageOptions& options,
                         unsigned char* buffer, size_t capacity, bool headerOnly) {
  const char* name = NameOf(source);
  // Components past 4 would be handed out with bytes no conversion writes.
  if (options.components < 0 || options.components > 4)
    return Refused(name, ImageStatus::kInvalidOptions,
                   "ImageOptions::components is " + std::to_string(options.components) +
                       ", where 0 to 4 are allowed");
  if (options.sampleBits != 8 && options.sampleBits != 16)
    return Refused(name, ImageStatus::kInvalidOptions,
                   "ImageOptions::sampleBits is " + std::to_string(options.sampleBits) +
                       ", where 8 and 16 are allowed");
  // Components 4 is refused even for a file that stores 4, as nothing has been opened yet to tell.
  if (options.sampleBits == 16 && AsksConversion(options))
    return Refused(name, ImageStatus::kInvalidOptions,
                   "ImageOptions::sampleBits 16 takes components 0 and straight alpha only");
#ifndef QUORVANE_WITH_LCMS
  if (options.convertToSrgb)
    return Refused(name, ImageStatus::kInvalidOptions,
                   "ImageOptions::convertToSrgb: this build has no colour management");
#endif
  // Opened only after the option checks, so a refused call leaves an open file's position alone.
  // It must stay in scope until the decode returns.
  detail::OpenedSource opened(source);
  if (!opened.in) return Unreadable(name, opened.failure, opened.error);
  return DecodeWithOptions(opened.in, name, options, buffer, capacity, headerOnly);
}

}  // namespace

ImageResult ReadImage(const ImageSource& source, const ImageOptions& options) {
  return DecodeSource(source, options, nullptr, 0, false);
}

// Facts that depend on pixels can differ from a full read's: a 32-bit BMP with all alpha 0 gives
// kStraight here and kZeroAsOpaque from ReadImage.
ImageResult ReadImageHeader(const ImageSource& source, const ImageOptions& options) {
  return DecodeSource(source, options, nullptr, 0, true);
}

ImageResult ReadImageInto(const ImageSource& source, unsigned char* buffer, size_t capacity,
                          const ImageOptions& options) {
  // Further down a null buffer means that the picture is to be allocated, so it has to be caught
  // here.
  if (!buffer)
    return Refused(NameOf(source), ImageStatus::kInvalidOptions,
                   "ReadImageInto was given no buffer");
  return DecodeSource(source, options, buffer, capacity, false);
}

const char* const* ReadImageSuffixes(size_t* count) {
  // Built once, on the first call, and kept, so the returned array stays valid between calls and
  // is not the caller's to free.
  static const std::vector<const char*> suffixes = detail::SuffixesOf(detail::Formats());
  *count = suffixes.size();
  return suffixes.data();
}

const char* StatusName(ImageStatus status) {
  // Without a default case, compilers that warn of unhandled enumerators point here when a status
  // is added; the return after the switch serves values outside the enumeration.
  switch (status) {
    case ImageStatus::kLoaded:
      return "loaded";
    case ImageStatus::kCutShort:
      return "cut-short";
    case ImageStatus::kNotThisFormat:
      return "not-this-format";
    case ImageStatus::kUnsupportedVariant:
      return "unsupported-variant";
    case ImageStatus::kTooLarge:
      return "too-large";
    case ImageStatus::kUnreadable:
      return "unreadable";
    case ImageStatus::kOutOfMemory:
      return "out-of-memory";
    case ImageStatus::kDamaged:
      return "damaged";
    case ImageStatus::kInvalidOptions:
      return "invalid-options";
  }
  return "unknown";
}

}  // namespace quorvane
