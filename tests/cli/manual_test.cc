// The manual page: its option list says what the usage text says (names,
// argument types, help texts, defaults), and it passes the man-page linter
// and renders.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support/run_program.h"

namespace ombrix::testing {
namespace {

struct OptionEntry {
  std::string type;      // "float", "string", "int", or "" for a switch
  std::string help;      // the help text, without a full stop at its end
  std::string fallback;  // the default as the usage text prints it, unquoted
  bool operator==(const OptionEntry& o) const {
    return type == o.type && help == o.help && fallback == o.fallback;
  }
};

std::string WithoutFullStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::ostream& operator<<(std::ostream& os, const OptionEntry& e) {
  return os << "{type " << e.type << ", help \"" << e.help << "\", default " << e.fallback << "}";
}

// `line` split at its blanks.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// "  -NAME [TYPE]" then "    \tHELP (default VALUE)" (the value may be in
// double quotes).
std::map<std::string, OptionEntry> FromUsage(const std::string& usage) {
  std::map<std::string, OptionEntry> options;
  std::istringstream in(usage);
  std::string line;
  std::string name;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = Words(line);
    if (line.rfind("  -", 0) == 0 && line[3] != ' ' && words.size() <= 2 && line.back() != ' ') {
      name = words[0].substr(1);
      options[name].type = words.size() == 2 ? words[1] : "";
    } else if (!name.empty() && line.rfind("    \t", 0) == 0) {
      std::string text = line.substr(5);
      const size_t open = text.rfind(" (default ");
      if (open != std::string::npos && text.back() == ')') {
        std::string value = text.substr(open + 10, text.size() - open - 11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        options[name].fallback = value;
        text.resize(open);
      }
      options[name].help = WithoutFullStop(text);
    }
  }
  return options;
}

// Within ".Sh OPTIONS": ".It Fl NAME [Ar TYPE]", the help text as the
// first line, and a line "Default: VALUE." A switch's "false" and the
// service's "none (serve)" stand for the usage text's missing default.
std::map<std::string, OptionEntry> FromManual(const std::string& source) {
  std::map<std::string, OptionEntry> options;
  std::istringstream in(source);
  std::string line;
  bool inside = false;
  std::string name;
  while (std::getline(in, line)) {
    if (line == ".Sh OPTIONS") inside = true;
    if (!inside) continue;
    if (line == ".El") break;
    const std::vector<std::string> words = Words(line);
    const bool item = words.size() >= 3 && words[0] == ".It" && words[1] == "Fl" &&
                      (words.size() == 3 || (words.size() == 5 && words[3] == "Ar"));
    if (item) {
      name = words[2];
      options[name].type = words.size() == 5 ? words[4] : "";
      std::getline(in, line);
      options[name].help = WithoutFullStop(line);
    } else if (!name.empty() && line.rfind("Default: ", 0) == 0 && line.back() == '.') {
      const std::string value = line.substr(9, line.size() - 10);
      options[name].fallback = value == "false" || value == "none (serve)" ? "" : value;
    }
  }
  return options;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Manual, OptionsMatchTheUsageText) {
  const RunResult usage = RunOmbrix({"-h"});
  ASSERT_EQ(usage.status, 0);
  const auto expected = FromUsage(usage.err);
  ASSERT_EQ(expected.size(), 22u) << usage.err;
  const auto written = FromManual(ReadText(OMBRIX_MANUAL));
  for (const auto& [name, entry] : expected) {
    SCOPED_TRACE(name);
    auto it = written.find(name);
    ASSERT_NE(it, written.end()) << "-" << name << " is missing from the manual";
    EXPECT_EQ(it->second, entry);
  }
  for (const auto& [name, entry] : written) {
    EXPECT_TRUE(expected.count(name)) << "-" << name << " is not an option";
  }
}

TEST(Manual, PassesTheLinterAndRenders) {
  const RunResult lint =
      ombrix::testing::Run("/usr/bin/mandoc", {"-T", "lint", "-W", "warning", OMBRIX_MANUAL});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out + lint.err, "");
  const RunResult page = ombrix::testing::Run("/usr/bin/man", {"-l", "-Tutf8", OMBRIX_MANUAL});
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_NE(page.out.find("polynomial-regression"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::testing
