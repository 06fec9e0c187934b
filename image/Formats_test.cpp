// The table of formats: what choosing a reader by name and the build's
// own list of formats rely on.
#include "Formats.h"

#include <gtest/gtest.h>
#include <quorvane/ImageDecode.h>

#include <cstring>
#include <string>
#include <vector>

namespace quorvane::detail {

namespace {

// Every suffix of a row, the usual one first.
std::vector<std::string> SuffixesOfRow(const Format& format) {
  std::vector<std::string> suffixes = {format.suffix};
  for (const char* other : format.otherSuffixes)
    if (other) suffixes.push_back(other);
  return suffixes;
}

// A name picks one row only if no suffix ends another, in any case; the
// usual suffix, which folders and the build's list go by, is three letters.
TEST(FormatsTest, EverySuffixIsLowerCaseLettersEndingNoOther) {
  std::vector<std::string> all;
  for (const Format& format : Formats()) {
    EXPECT_EQ(strlen(format.suffix), 3u) << format.suffix;
    for (const std::string& suffix : SuffixesOfRow(format)) {
      EXPECT_GE(suffix.size(), 3u) << suffix;
      for (char c : suffix) EXPECT_TRUE(c >= 'a' && c <= 'z') << suffix;
      all.push_back(suffix);
    }
    std::string suffix = format.suffix;
    // The classic readers come first, and only they have classic entry points.
    bool classic = &format < ClassicFormats().data() + ClassicFormats().size();
    EXPECT_EQ(format.read != nullptr, classic) << suffix;
    EXPECT_EQ(format.decode != nullptr, classic) << suffix;
    EXPECT_EQ(format.fromMemory != nullptr, classic) << suffix;
    // A reader has both plain twins or neither.
    EXPECT_EQ(format.plainDecode == nullptr, format.plainFromMemory == nullptr) << suffix;
  }
  for (const std::string& a : all)
    for (const std::string& b : all)
      EXPECT_TRUE(&a == &b || !EndsInSuffix(a, b)) << a << " ends in " << b;
}

// What a program lists and what ChooseImageReader takes are the table's:
// ReadImage's every row, the classic readers' those with classic readers.
TEST(FormatsTest, ThePublicListsAreTheTables) {
  struct List {
    const char* const* (*suffixes)(size_t*);
    std::span<const Format> rows;
  } lists[] = {{ReadImageSuffixes, Formats()}, {ImageFormatSuffixes, ClassicFormats()}};
  for (const List& list : lists) {
    std::vector<std::string> expected;
    for (const Format& format : list.rows)
      for (const std::string& suffix : SuffixesOfRow(format)) expected.push_back(suffix);
    size_t count = 0;
    const char* const* suffixes = list.suffixes(&count);
    EXPECT_EQ(std::vector<std::string>(suffixes, suffixes + count), expected);
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(ChooseImageReader(suffixes[i]), FormatWithSuffix(suffixes[i])->read) << suffixes[i];
  }
}

// The fuzz targets and the scripts take the formats, and every suffix of
// them, from the build's lists.
TEST(FormatsTest, TheBuildListsTheSameFormatsInTheSameOrder) {
  std::string table, suffixes;
  for (const Format& format : Formats()) {
    if (!table.empty()) table += ',';
    table += format.suffix;
    for (const std::string& suffix : SuffixesOfRow(format))
      suffixes += (suffixes.empty() ? "" : ",") + suffix;
  }
  EXPECT_EQ(table, QUORVANE_BUILD_FORMATS)
      << "QUORVANE_FORMATS in image/CMakeLists.txt lists what Formats.cpp does";
  EXPECT_EQ(suffixes, QUORVANE_BUILD_SUFFIXES)
      << "QUORVANE_SUFFIXES in image/CMakeLists.txt lists what Formats.cpp does";
}

TEST(FormatsTest, ARowIsFoundByItsSuffixExactlyAndByANameInAnyCase) {
  for (const Format& format : Formats()) {
    for (const std::string& suffix : SuffixesOfRow(format)) {
      std::string upper = suffix;
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      EXPECT_EQ(FormatWithSuffix(suffix), &format);
      EXPECT_EQ(FormatWithSuffix(upper), nullptr) << upper;
      EXPECT_EQ(FormatWithSuffix("x." + suffix), nullptr) << suffix;
      EXPECT_EQ(FormatWithSuffix(suffix.substr(0, 2)), nullptr) << suffix;
      for (const std::string& name : {"wall." + suffix, "wall." + upper, suffix, "photo" + suffix})
        EXPECT_EQ(FormatOfName(name.c_str()), &format) << name;
    }
  }
  EXPECT_EQ(FormatWithSuffix(""), nullptr);
  for (const char* name : {"wall.gif", "ga", ""}) EXPECT_EQ(FormatOfName(name), nullptr) << name;
  EXPECT_EQ(FormatOfName(nullptr), nullptr);
}

}  // namespace

}  // namespace quorvane::detail
