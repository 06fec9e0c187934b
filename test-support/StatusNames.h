#ifndef QUORVANE_TEST_STATUSNAMES_H
#define QUORVANE_TEST_STATUSNAMES_H

// StatusName held to a table of an enum's names, every enumerator in order:
// each named as the table says and no two alike, and the value after the
// table's last, as one far outside the enum, named "unknown", so that an
// enumerator added with a name and left out of the table fails too.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::test {

template <typename Status>
void ExpectStatusNames(const std::vector<std::pair<Status, std::string>>& names) {
  std::set<std::string> seen;
  int next = 0;
  for (const auto& [status, name] : names) {
    EXPECT_EQ(static_cast<int>(status), next++) << name << ": the table goes in the enum's order";
    EXPECT_STREQ(StatusName(status), name.c_str());
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(seen.insert(name).second) << name << " names two enumerators";
  }
  EXPECT_STREQ(StatusName(static_cast<Status>(next)), "unknown") << "the value after the table's";
  EXPECT_STREQ(StatusName(static_cast<Status>(200)), "unknown");
}

}  // namespace quorvane::test

#endif
