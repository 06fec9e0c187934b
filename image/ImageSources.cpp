#include "ImageSources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace quorvane {

namespace detail {

namespace {

// The other kinds of picture people name .bmp, .pcx or .tga by mistake,
// for the message of a file no reader takes.
const char* ForeignFormatOf(const unsigned char* head, size_t bytes) {
  std::string_view start(reinterpret_cast<const char*>(head), bytes);
  if (start.starts_with("\x89PNG")) return "PNG";
  if (start.starts_with("\xFF\xD8\xFF")) return "JPEG";
  if (start.starts_with("GIF8")) return "GIF";
  if (start.starts_with("II*") || start.starts_with("MM\0*")) return "TIFF";
  if (start.starts_with("RIFF") && bytes >= 12 && start.substr(8, 4) == "WEBP") return "WebP";
  if (start.starts_with("qoif")) return "QOI";
  if (start.starts_with("DDS ")) return "DDS";
  return nullptr;
}

// The most of a stream that cannot seek, starting with `head`, that is
// held for a TGA footer: as far as a file of the picture its header claims
// can reach, as a PCX or as the TGA the footer may make any PCX; 0, no more
// than is read already, where it starts as neither and no reader takes it.
uint64_t ContentHoldLimit(std::string_view head, uint64_t maxBytes) {
  unsigned char h[kClaimHeadBytes] = {};
  memcpy(h, head.data(), std::min(head.size(), sizeof h));
  auto startsAs = [&](const Format& format) { return format.startsAs(h, head.size()); };
  std::span<const Format> formats = Formats();
  if (std::none_of(formats.begin(), formats.end(),
                   [&](const Format& format) { return !format.signature && startsAs(format); }))
    return 0;
  uint64_t stored = 0;
  for (const Format& format : formats)
    if (format.storedBytesClaimed && (format.endsAs || startsAs(format)))
      stored = std::max(stored, format.storedBytesClaimed(h));
  return StreamBound(maxBytes, stored);
}

const Format* FormatOfContent(ByteReader* in, uint64_t maxBytes) {
  std::string_view head = Peek(in);
  const char* byHead = ImageFormatOfContent(reinterpret_cast<const unsigned char*>(head.data()),
                                            head.size(), nullptr);
  // A footer makes a TGA only of what the head alone makes a PCX or
  // nothing, and only then is the end read, as far as the head's claim.
  const Format* format = FormatNamed(byHead);
  if (format && (format->signature || format->endsAs)) return format;
  in->holdLimit = ContentHoldLimit(head, maxBytes);
  unsigned char tail[kFooterBytes];
  bool found = false;
  // A stream that cannot seek is read whole for its end, the head with it.
  if (!ReadTail(in, tail, sizeof tail, &found)) found = false;
  head = Peek(in);
  return FormatNamed(ImageFormatOfContent(reinterpret_cast<const unsigned char*>(head.data()),
                                          head.size(), found ? tail : nullptr));
}

}  // namespace

std::string_view Peek(ByteReader* in) {
  if (in->pos == in->end) detail::RefillByteReader(in);
  return {reinterpret_cast<const char*>(in->buffer + in->pos), in->end - in->pos};
}

const Format* ChooseReaderFormat(ByteReader* in, const char* name, const ImageOptions& options,
                                 DecodeOutcome* outcome) {
  if (options.reader == ReaderChoice::kNamed) {
    std::string lower = options.format ? options.format : "";
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (const Format* format = FormatWithSuffix(lower)) return format;
    Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "no reader is named \"%s\"",
         options.format ? options.format : "");
    return nullptr;
  }
  const Format* byName = FormatOfName(name);
  if (options.reader == ReaderChoice::kByName ||
      (byName && options.reader != ReaderChoice::kByContent)) {
    if (!byName)
      Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "the name does not end in %s",
           SuffixList().c_str());
    return byName;
  }
  const Format* format = FormatOfContent(in, options.maxBytes);
  if (!format)
    Fail(outcome, ImageStatus::kNotThisFormat, nullptr, "not a %s file", FormatNameList().c_str());
  return format;
}

void NameWhatItIs(const Head& head, const Format* chosen, DecodeOutcome* outcome) {
  const char* what = ForeignFormatOf(head.bytes, head.size);
  ImageStatus status = outcome->result.status;
  // A file of the chosen format's own signature keeps the reader's reason.
  if (what && chosen && strcmp(what, chosen->name) != 0 &&
      (status == ImageStatus::kDamaged || status == ImageStatus::kUnsupportedVariant)) {
    outcome->result = ImageResult{};
    outcome->shortHeader = nullptr;
    snprintf(outcome->reason, sizeof outcome->reason, "not a %s file", chosen->name);
  }
  if (outcome->result.status != ImageStatus::kNotThisFormat) return;
  if (!what && chosen) {
    const Format* content = FormatNamed(ImageFormatOfContent(head.bytes, head.size, nullptr));
    // Never the chosen one's: a reader refuses no file of its own kind so.
    what = content ? content->name : nullptr;
  }
  if (!what) return;
  size_t used = strlen(outcome->reason);
  snprintf(outcome->reason + used, sizeof outcome->reason - used, " (it starts as a %s file does)",
           what);
}

OpenedSource::OpenedSource(const ImageSource& source) {
  if (!source.file && !source.path) {
    in = new (storage_) ByteReader(source.data, source.size);
    return;
  }
  // A directory is refused before it is read: Linux opens one and fails
  // only later, at a read or at a seek to its end with another reason;
  // Windows refuses to open one as if permission were lacking.
  struct stat status;
  if ((source.file ? fstat(fileno(source.file), &status) : stat(source.path, &status)) == 0 &&
      S_ISDIR(status.st_mode)) {
    failure = "cannot be read";
    error = EISDIR;
    return;
  }
  FILE* file = source.file;
  if (!file) {
    file = opened_ = fopen(source.path, "rb");
    if (!file) {
      failure = "cannot be opened";
      error = errno;
      return;
    }
  }
  in = new (storage_) ByteReader(file);
}

OpenedSource::~OpenedSource() {
  if (in) in->~ByteReader();
  if (opened_) fclose(opened_);
}

}  // namespace detail

const char* ImageFormatOfContent(const unsigned char* head, size_t headBytes,
                                 const unsigned char* tail) {
  using detail::Format;
  std::span<const Format> formats = detail::Formats();
  for (const Format& format : formats)
    if (format.signature && format.startsAs(head, headBytes)) return format.name;
  if (tail)
    for (const Format& format : formats)
      if (format.endsAs && format.endsAs(tail)) return format.name;
  for (const Format& format : formats)
    if (!format.signature && format.startsAs(head, headBytes)) return format.name;
  return nullptr;
}

}  // namespace quorvane
