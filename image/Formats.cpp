#include "Formats.h"

#include <cstring>

namespace quorvane::detail {

namespace {

// Whether the three characters at `tail` are `lowerSuffix` in any ASCII
// case; other bytes, those of UTF-8 included, are compared as they are.
bool IsSuffix(const char* tail, const char* lowerSuffix) {
  for (int i = 0; i < 3; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

// The rows' names or suffixes in a list a person reads: "a, b or c".
std::string ListOf(const char* Format::*field) {
  std::span<const Format> formats = Formats();
  std::string list;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) list += i + 1 == formats.size() ? " or " : ", ";
    list += formats[i].*field;
  }
  return list;
}

}  // namespace

std::span<const Format> Formats() {
  // Copied here at first use, not at start-up, when another file's rows
  // may not be made yet.
  static const Format formats[] = {kBmpFormat, kPcxFormat, kTgaFormat};
  return formats;
}

const Format* FormatOfName(const char* name) {
  if (!name) return nullptr;
  size_t length = strlen(name);
  if (length < 3) return nullptr;
  for (const Format& format : Formats())
    if (IsSuffix(name + length - 3, format.suffix)) return &format;
  return nullptr;
}

const Format* FormatWithSuffix(std::string_view suffix) {
  for (const Format& format : Formats())
    if (suffix == format.suffix) return &format;
  return nullptr;
}

const Format* FormatNamed(const char* name) {
  for (const Format& format : Formats())
    if (name && strcmp(format.name, name) == 0) return &format;
  return nullptr;
}

std::string FormatNames() { return ListOf(&Format::name); }

std::string FormatSuffixes() { return ListOf(&Format::suffix); }

}  // namespace quorvane::detail
