// Whole-file templates: each placeholder filled once, none left behind.
#include "service/template.h"

#include <gtest/gtest.h>

namespace ombrix::service {
namespace {

TEST(FillTemplate, FillsEveryPlaceholderOnce) {
  // A value that looks like a placeholder is inserted as it is.
  Result<std::string> text =
      FillTemplate("a={{a}}\nb={{b}} {{a}}\n", {{"a", "{{b}}"}, {"b", "$(x) }}"}});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "a={{b}}\nb=$(x) }} {{b}}\n");
}

TEST(FillTemplate, PlaceholdersWithoutValuesFail) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"x={{missing}}\n", "template placeholder {{missing}} has no value"},
      {"x={{a\n", "template placeholder {{a\n}} has no value"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<std::string> text = FillTemplate(c.text, {{"a", "1"}});
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, ErrorCode::kInternal);
    EXPECT_EQ(text.error().message, c.message);
  }
}

}  // namespace
}  // namespace ombrix::service
