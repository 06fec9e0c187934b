#include "Decoding.h"

#include <cerrno>
#include <cstdio>

namespace quorvane::detail {

namespace {

bool Record(DecodeOutcome* outcome, ImageStatus status, const char* firstWayMessage,
            const char* reason, va_list arguments) {
  if (outcome->result.status != ImageStatus::kLoaded) return false;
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
  if (outcome->result.status == ImageStatus::kLoaded) outcome->result.damagedAt = offset;
  va_list arguments;
  va_start(arguments, reason);
  Record(outcome, ImageStatus::kDamaged, firstWayMessage, reason, arguments);
  va_end(arguments);
  return false;
}

bool FailShortHeader(DecodeOutcome* outcome, const char* format, uint64_t held) {
  return FailDamaged(outcome, held, nullptr, "the file ends %llu bytes in, inside the %s header",
                     static_cast<unsigned long long>(held), format);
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
  uint64_t limit = request.maxBytes;
  if (request.buffer && request.capacity < limit) limit = request.capacity;
  // The caller's limits bound the bytes alone, the rows being the library
  // limit's: an empty picture of some columns fits an empty buffer.
  if (!PictureFits(width, height, components) || width * height * components > limit ||
      width > request.maxWidth || height > request.maxHeight)
    return Fail(outcome, ImageStatus::kTooLarge, nullptr,
                "the picture, %llu x %llu pixels of %llu bytes, is larger than allowed",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(components));
  result.bytes = width * height * components;
  return !request.headerOnly;
}

int DecodeFirstWay(CoreDecoder decode, ByteReader* in, const char* name, bool plain,
                   unsigned char** pixels, int* width, int* height, int* components) {
  DecodeRequest request;
  request.name = name;
  request.plain = plain;
  DecodeOutcome outcome;
  bool handedOut = decode(in, request, &outcome);
  const ImageResult& result = outcome.result;
  if (outcome.firstWayMessage) printf(outcome.firstWayMessage, name);
  if (handedOut || outcome.sizeTold) {
    *width = result.width;
    *height = result.height;
  }
  if (!handedOut) {
    if (result.status == ImageStatus::kUnreadable) errno = result.systemError;
    return 0;
  }
  *pixels = result.pixels;
  *components = result.components;
  return 1;
}

}  // namespace quorvane::detail
