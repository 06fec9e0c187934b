#include "Decoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace quorvane::detail {

namespace {

bool Record(DecodeOutcome* outcome, ImageStatus status, const char* classicMessage,
            const char* reason, va_list arguments) {
  outcome->result.status = status;
  outcome->classicMessage = classicMessage;
  vsnprintf(outcome->reason, sizeof outcome->reason, reason, arguments);
  return false;
}

}  // namespace

bool Fail(DecodeOutcome* outcome, ImageStatus status, const char* classicMessage,
          const char* reason, ...) {
  va_list arguments;
  va_start(arguments, reason);
  Record(outcome, status, classicMessage, reason, arguments);
  va_end(arguments);
  return false;
}

bool FailDamaged(DecodeOutcome* outcome, uint64_t offset, const char* classicMessage,
                 const char* reason, ...) {
  outcome->result.damagedAt = offset;
  va_list arguments;
  va_start(arguments, reason);
  Record(outcome, ImageStatus::kDamaged, classicMessage, reason, arguments);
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

namespace {

// Refuses a picture whose `what` (width x height x components bytes, or a
// row of it) is over a limit, naming the figures and the limit.
bool FailOverBytes(DecodeOutcome* outcome, const char* what, uint64_t width, uint64_t height,
                   uint64_t components, uint64_t limit, const char* limitName) {
  char product[48];
  if (height != 0 && width > UINT64_MAX / components / height)
    snprintf(product, sizeof product, "more than %llu bytes",
             static_cast<unsigned long long>(UINT64_MAX));
  else
    snprintf(product, sizeof product, "%llu bytes",
             static_cast<unsigned long long>(width * (height ? height : 1) * components));
  char figures[64];
  if (height == 0)
    snprintf(figures, sizeof figures, "a row of %llu x %llu bytes",
             static_cast<unsigned long long>(width), static_cast<unsigned long long>(components));
  else
    snprintf(figures, sizeof figures, "%llu x %llu x %llu bytes",
             static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
             static_cast<unsigned long long>(components));
  return Fail(outcome, ImageStatus::kTooLarge, nullptr, "%s%s is %s, over the limit of %llu (%s)",
              figures, what, product, static_cast<unsigned long long>(limit), limitName);
}

bool FailOverPixels(DecodeOutcome* outcome, uint64_t width, uint64_t height, const char* side,
                    uint64_t pixels, uint32_t limit, const char* limitName) {
  return Fail(outcome, ImageStatus::kTooLarge, nullptr,
              "%llu x %llu pixels is %llu %s, over the limit of %u (%s)",
              static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
              static_cast<unsigned long long>(pixels), side, limit, limitName);
}

}  // namespace

bool AcceptSize(const DecodeRequest& request, uint64_t width, uint64_t height, uint64_t components,
                DecodeOutcome* outcome) {
  ImageResult& result = outcome->result;
  result.width = static_cast<int>(width);
  result.height = static_cast<int>(height);
  result.components = static_cast<int>(components);
  uint64_t output = request.outputComponents ? request.outputComponents : components;
  // The picture as stored is decoded whole before it is converted, so the
  // library's limit bounds it as well as the one handed out; the rows are
  // the stored picture's to fit.
  if (!PictureFits(width, height, components))
    return FailOverBytes(outcome, output == components ? "" : " as stored", width, height,
                         components, kMaxPictureBytes, "the library's");
  uint64_t bytes = width * height * output;
  if (bytes > kMaxPictureBytes)
    return FailOverBytes(outcome, "", width, height, output, kMaxPictureBytes, "the library's");
  if (width > request.maxWidth)
    return FailOverPixels(outcome, width, height, "wide", width, request.maxWidth, "maxWidth");
  if (height > request.maxHeight)
    return FailOverPixels(outcome, width, height, "high", height, request.maxHeight, "maxHeight");
  // The caller's limits bound the bytes handed out alone, the rows being
  // the library limit's: an empty picture of some columns fits an empty
  // buffer.
  if (bytes > request.maxBytes)
    return FailOverBytes(outcome, "", width, height, output, request.maxBytes, "maxBytes");
  if (bytes > request.capacity)
    return FailOverBytes(outcome, "", width, height, output, request.capacity,
                         "the buffer's capacity");
  result.bytes = width * height * components;
  return !request.headerOnly;
}

uint64_t StoredBytesBound(const DecodeRequest& request) {
  uint64_t handedOut = std::min(request.maxBytes, kMaxPictureBytes);
  return request.outputComponents ? handedOut / request.outputComponents * 4 : handedOut;
}

void DescribeCutShort(DecodeOutcome* outcome) {
  snprintf(outcome->reason, sizeof outcome->reason,
           "the file ends early: %llu of the picture's %llu bytes are missing and left black",
           static_cast<unsigned long long>(outcome->result.missingBytes),
           static_cast<unsigned long long>(outcome->result.bytes));
}

int DecodeClassic(CoreDecoder decode, ByteReader* in, const char* name, bool plain,
                  unsigned char** pixels, int* width, int* height, int* components) {
  DecodeRequest request;
  request.plain = plain;
  DecodeOutcome outcome;
  bool handedOut = decode(in, request, &outcome);
  const ImageResult& result = outcome.result;
  if (outcome.classicMessage) printf(outcome.classicMessage, name);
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
