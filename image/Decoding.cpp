/*
 * Turns what a reader finds into a DecodeOutcome and hands that back to a first-way caller. The
 * failure functions funnel into Record, which fills the status and reason, and return false so
 * that a reader can end with them. AcceptSize stands between header and pixels, and its false
 * means either a recorded failure or a header-only request, told apart by the status.
 * DecodeFirstWay runs a reader with a default request and unpacks the outcome.
 */
#include "Decoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace quorvane::detail {

namespace {

// Keeps the pointer `firstWayMessage` unexpanded, so the string must outlive the outcome; the
// reason is formatted at once and cut to 255 characters.
bool Record(DecodeOutcome* outcome, ImageStatus status, const char* firstWayMessage,
            const char* reason, va_list arguments) {
  outcome->result.status = status;
  outcome->firstWayMessage = firstWayMessage;
  vsnprintf(outcome->reason, sizeof outcome->reason, reason, arguments);
  return false;
}

}  // namespace

bool Fail(DecodeOutcome* outcome, ImageStatus status, const char* firstWayMessage,
          const char* reason, ...) {
  va_list arguments;
  va_start(arguments, reason);
  Record(outcome, status, firstWayMessage, reason, arguments);
  va_end(arguments);
  return false;
}

bool FailDamaged(DecodeOutcome* outcome, uint64_t offset, const char* firstWayMessage,
                 const char* reason, ...) {
  outcome->result.damagedAt = offset;
  va_list arguments;
  va_start(arguments, reason);
  Record(outcome, ImageStatus::kDamaged, firstWayMessage, reason, arguments);
  va_end(arguments);
  return false;
}

bool FailShortHeader(DecodeOutcome* outcome, const char* format) {
  outcome->shortHeader = format;
  return FailDamaged(outcome, 0, nullptr, "the file ends inside the %s header", format);
}

void DescribeVariant(ImageFacts* facts, const char* variant, ...) {
  va_list arguments;
  va_start(arguments, variant);
  vsnprintf(facts->variant, sizeof facts->variant, variant, arguments);
  va_end(arguments);
}

bool AcceptSize(const DecodeRequest& request, uint64_t width, uint64_t height, uint64_t components,
                DecodeOutcome* outcome) {
  ImageResult& result = outcome->result;
  result.width = static_cast<int>(width);
  result.height = static_cast<int>(height);
  result.components = static_cast<int>(components);
  // The caller's limits bound the bytes alone, the rows being the library
  // limit's: an empty picture of some columns fits an empty buffer.
  uint64_t output = request.outputComponents ? request.outputComponents : components;
  uint64_t outputLimit = std::min(request.maxBytes, request.capacity);
  // A caller's buffer takes the stored pixels before conversion, so they must fit it too. With a
  // capacity of 300, a 10 x 10 picture stored as 4 bytes and handed out as 3 is refused for its
  // 400 bytes, but passes without a buffer.
  uint64_t storedLimit = request.buffer ? outputLimit : request.maxBytes;
  // PictureFits comes first, so the products after it cannot overflow.
  uint64_t refused = !PictureFits(width, height, components)     ? components
                     : width * height * components > storedLimit ? components
                     : width * height * output > outputLimit     ? output
                                                                 : 0;
  if (refused || width > request.maxWidth || height > request.maxHeight)
    return Fail(outcome, ImageStatus::kTooLarge, nullptr,
                "the picture, %llu x %llu pixels of %llu bytes, is larger than allowed",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(refused ? refused : components));
  // Counts the components as stored, not as converted.
  result.bytes = width * height * components;
  return !request.headerOnly;
}

int DecodeFirstWay(CoreDecoder decode, ByteReader* in, const char* name, bool plain,
                   unsigned char** pixels, int* width, int* height, int* components) {
  DecodeRequest request;
  request.plain = plain;
  DecodeOutcome outcome;
  bool handedOut = decode(in, request, &outcome);
  const ImageResult& result = outcome.result;
  if (outcome.firstWayMessage) printf(outcome.firstWayMessage, name);
  // On any other failure the caller's width and height stay untouched.
  if (handedOut || outcome.sizeTold) {
    *width = result.width;
    *height = result.height;
  }
  if (!handedOut) {
    // Set after the printf, which may change errno itself.
    if (result.status == ImageStatus::kUnreadable) errno = result.systemError;
    return 0;
  }
  *pixels = result.pixels;
  *components = result.components;
  return 1;
}

}  // namespace quorvane::detail
