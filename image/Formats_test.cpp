// The table of formats: what choosing a reader by name and the build's
// own list of formats rely on.
#include "Formats.h"

#include <gtest/gtest.h>
#include <quorvane/ImageDecode.h>

#include <set>
#include <string>

namespace quorvane::detail {

namespace {

// A name's last three characters pick one row only if no two suffixes are
// the same letters in any case.
TEST(FormatsTest, EverySuffixIsThreeLowerCaseLettersOfItsOwn) {
  std::set<std::string> suffixes;
  for (const Format& format : Formats()) {
    std::string suffix = format.suffix;
    EXPECT_EQ(suffix.size(), 3u) << suffix;
    for (char c : suffix) EXPECT_TRUE(c >= 'a' && c <= 'z') << suffix;
    EXPECT_TRUE(suffixes.insert(suffix).second) << suffix;
    // The classic readers come first, and only they have classic entry points.
    bool classic = &format < ClassicFormats().data() + ClassicFormats().size();
    EXPECT_EQ(format.read != nullptr, classic) << suffix;
    EXPECT_EQ(format.decode != nullptr, classic) << suffix;
    EXPECT_EQ(format.fromMemory != nullptr, classic) << suffix;
    // A reader has both plain twins or neither.
    EXPECT_EQ(format.plainDecode == nullptr, format.plainFromMemory == nullptr) << suffix;
  }
}

// What a program lists and what ChooseImageReader takes are the table's:
// ReadImage's every row, the classic readers' those with classic readers.
TEST(FormatsTest, ThePublicListsAreTheTables) {
  struct List {
    const char* const* (*suffixes)(size_t*);
    std::span<const Format> rows;
  } lists[] = {{ReadImageSuffixes, Formats()}, {ImageFormatSuffixes, ClassicFormats()}};
  for (const List& list : lists) {
    size_t count = 0;
    const char* const* suffixes = list.suffixes(&count);
    ASSERT_EQ(count, list.rows.size());
    for (size_t i = 0; i < count; ++i) {
      EXPECT_STREQ(suffixes[i], list.rows[i].suffix);
      EXPECT_EQ(ChooseImageReader(suffixes[i]), list.rows[i].read) << suffixes[i];
    }
  }
}

// The fuzz targets and the scripts take the formats from the build's list.
TEST(FormatsTest, TheBuildListsTheSameFormatsInTheSameOrder) {
  std::string table;
  for (const Format& format : Formats()) {
    if (!table.empty()) table += ',';
    table += format.suffix;
  }
  EXPECT_EQ(table, QUORVANE_BUILD_FORMATS)
      << "QUORVANE_FORMATS in image/CMakeLists.txt lists what Formats.cpp does";
}

TEST(FormatsTest, ARowIsFoundByItsSuffixExactlyAndByANameInAnyCase) {
  for (const Format& format : Formats()) {
    std::string suffix = format.suffix, upper = suffix;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(FormatWithSuffix(suffix), &format);
    EXPECT_EQ(FormatWithSuffix(upper), nullptr) << upper;
    EXPECT_EQ(FormatWithSuffix("x." + suffix), nullptr) << suffix;
    EXPECT_EQ(FormatWithSuffix(suffix.substr(0, 2)), nullptr) << suffix;
    for (const std::string& name : {"wall." + suffix, "wall." + upper, suffix, "photo" + suffix})
      EXPECT_EQ(FormatOfName(name.c_str()), &format) << name;
  }
  EXPECT_EQ(FormatWithSuffix(""), nullptr);
  for (const char* name : {"wall.gif", "ga", ""}) EXPECT_EQ(FormatOfName(name), nullptr) << name;
  EXPECT_EQ(FormatOfName(nullptr), nullptr);
}

}  // namespace

}  // namespace quorvane::detail
