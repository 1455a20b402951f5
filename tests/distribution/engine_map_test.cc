// The engine's map (src/distribution/engine/MAP.md) against the engine
// itself: it names every file of the engine and every bound of regimes.h,
// and every file its table names exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace ombrix::testing {
namespace {

// The engine's sources, reached from the directory named by OMBRIX_TESTS_DIR.
const std::filesystem::path kEngine =
    std::filesystem::path(OMBRIX_TESTS_DIR) / ".." / "src" / "distribution" / "engine";

// A missing file reads as empty text rather than failing here.
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry of the engine directory, MAP.md included, must appear in backticks somewhere in the
// map. Each name in the table's first column must be an entry, and the count of such names must
// equal the number of entries. A file left out of the table, or named in it twice, changes that
// count.
TEST(EngineMap, NamesEveryFileOfTheEngineAndOnlyThose) {
  const std::string map = Read(kEngine / "MAP.md");
  ASSERT_FALSE(map.empty()) << "no MAP.md in " << kEngine;
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kEngine)) {
    files.insert(entry.path().filename().string());
  }
  for (const std::string& file : files) {
    EXPECT_NE(map.find("`" + file + "`"), std::string::npos) << file << " is not on the map";
  }
  // The first column of the files table: `name.h`, `name.cc`, ...
  const std::regex row(R"(^\| (`[^|]+`) \|)");
  // Only letters and underscores before a .h, .cc or .md suffix match, so a table name containing
  // digits is never counted.
  const std::regex name("`([A-Za-z_]+\\.(?:h|cc|md))`");
  std::istringstream lines(map);
  int named = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch cell;
    if (!std::regex_search(line, cell, row)) continue;
    const std::string first = cell[1];
    for (std::sregex_iterator it(first.begin(), first.end(), name), end; it != end; ++it) {
      ++named;
      EXPECT_EQ(files.count((*it)[1]), 1u) << "the map names " << (*it)[1] << ", not in the engine";
    }
  }
  EXPECT_EQ(named, static_cast<int>(files.size()));
}

TEST(EngineMap, NamesEveryBoundOfRegimes) {
  const std::string map = Read(kEngine / "MAP.md");
  const std::string regimes = Read(kEngine / "regimes.h");
  ASSERT_FALSE(regimes.empty());
  // Matches declarations of the form "inline constexpr <type words> kName =" and captures the
  // constant's name.
  const std::regex bound(R"(inline constexpr [a-z ]+ (k[A-Za-z]+) =)");
  int bounds = 0;
  for (std::sregex_iterator it(regimes.begin(), regimes.end(), bound), end; it != end; ++it) {
    ++bounds;
    EXPECT_NE(map.find("`" + (*it)[1].str() + "`"), std::string::npos)
        << (*it)[1] << " is not on the map";
  }
  // More than ten matches must be found, so a change of declaration style that leaves the pattern
  // matching nothing cannot pass.
  EXPECT_GT(bounds, 10);
}

}  // namespace
}  // namespace ombrix::testing
