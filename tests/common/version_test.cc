#include "common/version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace ombrix {
namespace {

std::string FirstLineMatching(const char* path, const std::regex& pattern) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, pattern)) return m[1];
  }
  ADD_FAILURE() << path << ": no line matches";
  return "";
}

// The program, its manual page, the Debian package and README.md (the
// package's file name in its installation step) say the same version: the
// one of the newest changelog entry.
TEST(Version, IsTheNewestChangelogEntryEverywhere) {
  const std::string changelog =
      FirstLineMatching(OMBRIX_CHANGELOG, std::regex(R"(ombrix-quantile \(([^)]+)\) .*)"));
  ASSERT_FALSE(changelog.empty());
  EXPECT_EQ(kVersion, changelog);
  EXPECT_EQ(FirstLineMatching(OMBRIX_MANUAL, std::regex(R"(\.Os ombrix-quantile (.+))")),
            changelog);
  EXPECT_EQ(
      FirstLineMatching(OMBRIX_README,
                        std::regex(R"(apt install \./ombrix-quantile_([^_]+)_amd64\.deb .*)")),
      changelog);
  EXPECT_TRUE(std::regex_match(kVersion, std::regex(R"([0-9]+(\.[0-9]+)*[^ ]*)"))) << kVersion;
}

}  // namespace
}  // namespace ombrix
