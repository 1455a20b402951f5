/*
 * Parses command-line words into an Options struct through a table that binds each option name to
 * a member pointer of one of four types, and builds the usage text from the same table. ParseArgs
 * walks the words from left to right. For each option it splits "-name=value" or takes the next
 * word as the value, then finds the row, and std::visit dispatches on the pointer's type to read
 * and store the value. Parsing stops at the first non-option word or at "--", and the rest become
 * positional. The usage text takes its defaults from a default-constructed Options, so each
 * field's initializer is also its printed default.
 */
#include "cli/flags.h"

#include <algorithm>
#include <cstddef>
#include <variant>

#include "common/quote.h"
#include "numeric/number_read.h"
#include "numeric/number_text.h"

namespace ombrix::cli {
namespace {

using Field =
    std::variant<bool Options::*, int64_t Options::*, double Options::*, std::string Options::*>;

// One option: its name without dashes, the Options member it writes, and its help sentence for the
// usage text.
struct FlagSpec {
  const char* name;
  Field field;
  const char* help;
};

// In declaration order; the usage text sorts by name.
const FlagSpec kFlags[] = {
    {"port", &Options::port, "The server port"},
    {"service", &Options::service_verb,
     "Service command (install, start, restart, stop, uninstall)"},
    {"exec", &Options::exec, "Execute with given alpha, beta and p values"},
    {"method", &Options::method,
     "Method command (quantile, binomial, studentT, F, chiSq, gompertz)"},
    {"alpha", &Options::alpha, "Alpha value, works in exec mode."},
    {"beta", &Options::beta, "Beta value, works in exec mode."},
    {"p", &Options::p, "P value, works in exec mode."},
    {"x", &Options::ignored_x, "X value, works in exec mode."},
    {"n", &Options::ignored_n, "N value, works in exec mode."},
    {"cdf", &Options::ignored_cdf, "CDF value, works in exec mode."},
    {"freedom", &Options::t_freedom, "Freedom value for studentT distribute, works in exec mode."},
    {"t", &Options::t_point, "T value for studentT distribute, works in exec mode."},
    {"m", &Options::evaluation, "M value(pdf, cdf, inv), works in exec mode."},
    {"d1", &Options::f_freedom1, "Freedom value 1 for F distribute, works in exec mode."},
    {"d2", &Options::f_freedom2, "Freedom value 2 for F distribute, works in exec mode."},
    {"f", &Options::f_point, "F value for F distribute, works in exec mode."},
    {"k", &Options::chi_freedom, "Freedom value for chi square distribute, works in exec mode."},
    {"c", &Options::chi_point, "C value for chi square distribute, works in exec mode."},
    {"s1", &Options::ignored_s1, "S1 value for Gompertz, works in exec mode."},
    {"s2", &Options::ignored_s2, "S2 value for Gompertz, works in exec mode."},
    {"s3", &Options::ignored_s3, "S3 value for Gompertz, works in exec mode."},
    {"r", &Options::ignored_r, "R value for Gompertz, works in exec mode."},
};

// Linear search by exact name. "h" and "help" are not rows, so ParseArgs treats them as help only
// after this returns null.
const FlagSpec* FindFlag(std::string_view name) {
  for (const FlagSpec& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Booleans are the only options that never take a separate word: "-exec" alone means true, and any
// other value must follow "=".
bool IsBool(const FlagSpec& f) { return std::holds_alternative<bool Options::*>(f.field); }

// Boolean texts: 1 t T true TRUE True and 0 f F false FALSE False.
bool ReadBool(std::string_view s, bool* out) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == yes) return *out = true, true;
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == no) return *out = false, true;
  }
  return false;
}

// Converts `value` into the option's field. The failure's text is the
// reason shown after the option: "parse error" or "value out of range".
Status SetValue(const FlagSpec& flag, std::string_view value, Options* options) {
  // Has one overload per member type, so each field is read by its own reader. A string field
  // takes the text unchanged, an empty one too.
  struct Setter {
    std::string_view value;
    Options* options;
    Status operator()(bool Options::*field) const {
      bool b = false;
      if (!ReadBool(value, &b)) return Error::InvalidArgument(numeric::kParseError);
      options->*field = b;
      return Status::Ok();
    }
    Status operator()(int64_t Options::*field) const {
      Result<int64_t> v = numeric::ReadInt64(value);
      if (!v.ok()) return v.error();
      options->*field = v.value();
      return Status::Ok();
    }
    Status operator()(double Options::*field) const {
      Result<double> v = numeric::ReadFloat(value);
      if (!v.ok()) return v.error();
      options->*field = v.value();
      return Status::Ok();
    }
    Status operator()(std::string Options::*field) const {
      options->*field = std::string(value);
      return Status::Ok();
    }
  };
  return std::visit(Setter{value, options}, flag.field);
}

ParseOutcome Fail(std::string message) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::kError;
  out.message = std::move(message);
  return out;
}

// The kind word of the usage entry and the default's text, empty when the
// default is the kind's zero value.
struct UsageParts {
  const char* kind_word;
  std::string default_text;
};

UsageParts Describe(const FlagSpec& flag) {
  // Built once, it holds every field's initializer, and Describe prints those as the defaults.
  static const Options defaults;
  struct Describer {
    UsageParts operator()(bool Options::*field) const {
      // A bool has no kind word, and only a true default is shown, since false is the zero value.
      return {"", defaults.*field ? "true" : ""};
    }
    UsageParts operator()(int64_t Options::*field) const {
      const int64_t v = defaults.*field;
      return {"int", v == 0 ? "" : std::to_string(v)};
    }
    UsageParts operator()(double Options::*field) const {
      const double v = defaults.*field;
      // A zero default, -0.0 included, compares equal to 0 and so prints no default.
      return {"float", v == 0 ? "" : numeric::FormatCompact(v)};
    }
    UsageParts operator()(std::string Options::*field) const {
      const std::string& v = defaults.*field;
      return {"string", v.empty() ? "" : Quote(v)};
    }
  };
  return std::visit(Describer{}, flag.field);
}

}  // namespace

ParseOutcome ParseArgs(const std::vector<std::string_view>& words) {
  ParseOutcome out;
  size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i];
    // A lone "-" or any word not starting with '-' ends the options, and it and all later words
    // are positional: for "-x 1 file -y", both "file" and "-y" are positional.
    if (word.size() < 2 || word[0] != '-') break;  // first positional word
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = word.substr(dashes);
    // Rejects words such as "---x" (name "-x") and "-=v" (name "=v").
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail("bad flag syntax: " + std::string(word));
    }
    ++i;
    bool has_value = false;
    std::string_view value;
    // The search starts at 1 because name[0] is known not to be '='. "-p=0.5" splits into name "p"
    // and value "0.5", and "-m=" gives an empty value.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const FlagSpec* flag = FindFlag(name);
    if (flag == nullptr) {
      // Help is reported only for names the table lacks, and parsing stops there, so later words,
      // bad ones included, go unchecked.
      if (name == "h" || name == "help") {
        out.kind = ParseOutcome::Kind::kHelp;
        return out;
      }
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    // A boolean never takes the next word: "-exec false" sets exec to true, and "false" then ends
    // the options as the first positional word.
    if (IsBool(*flag)) {
      if (!has_value) value = "true";
      if (!SetValue(*flag, value, &out.options).ok()) {
        return Fail("invalid boolean value " + Quote(value) + " for -" + std::string(name) + ": " +
                    numeric::kParseError);
      }
      continue;
    }
    if (!has_value) {
      if (i == words.size()) {
        return Fail("flag needs an argument: -" + std::string(name));
      }
      // The next word is taken even if it starts with '-', so "-method -x" sets method to "-x".
      value = words[i++];
    }
    if (Status set = SetValue(*flag, value, &out.options); !set.ok()) {
      return Fail("invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " +
                  set.error().message);
    }
  }
  // i indexes the first positional word, or the word after a "--" that ended the options.
  out.positional.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return out;
}

std::string UsageText(std::string_view program) {
  std::vector<const FlagSpec*> sorted;
  for (const FlagSpec& f : kFlags) sorted.push_back(&f);
  // Byte order, so "c" sorts before "cdf" and "d1" before "d2".
  std::sort(sorted.begin(), sorted.end(), [](const FlagSpec* a, const FlagSpec* b) {
    return std::string_view(a->name) < std::string_view(b->name);
  });
  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const FlagSpec* flag : sorted) {
    const UsageParts parts = Describe(*flag);
    std::string entry = "  -" + std::string(flag->name);
    if (*parts.kind_word != '\0') entry += " " + std::string(parts.kind_word);
    // Only a one-letter option with no kind word (a boolean) fits in four characters, and no row
    // is such, so every entry puts its help on a second line after four spaces and a tab.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += flag->help;
    if (!parts.default_text.empty()) {
      // Describe left zero-valued defaults empty, so entries like -exec and -service show no
      // "(default ...)".
      entry += " (default " + parts.default_text + ")";
    }
    text += entry + "\n";
  }
  return text;
}

}  // namespace ombrix::cli
