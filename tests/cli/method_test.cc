// The exec methods' word reading, in process: what each accepts, and the
// exact text of each refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli/binomial_method.h"
#include "cli/exec.h"
#include "cli/gompertz_method.h"
#include "cli/regression_method.h"

namespace ombrix::cli {
namespace {

using Words = std::vector<std::string>;
using distribution::EvaluationKind;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the exact lowercase words "cdf" and "pdf" pick those kinds. Every other text falls through
// to the quantile, including the empty text, upper case and words with trailing whitespace, so the
// parser has no way to refuse.
TEST(ParseEvaluationKind, OnlyCdfAndPdfAreNotTheQuantile) {
  struct Case {
    const char* text;
    EvaluationKind kind;
  };
  const Case kCases[] = {
      {"cdf", EvaluationKind::kCdf},           {"pdf", EvaluationKind::kPdf},
      {"quantile", EvaluationKind::kQuantile}, {"", EvaluationKind::kQuantile},
      {"CDF", EvaluationKind::kQuantile},      {"cdf ", EvaluationKind::kQuantile},
      {"pdf\n", EvaluationKind::kQuantile},    {"inv", EvaluationKind::kQuantile},
  };
  for (const Case& c : kCases) {
    // The text is printed between quotes so that a trailing space or newline shows in a failure.
    EXPECT_EQ(ParseEvaluationKind(c.text), c.kind) << '"' << c.text << '"';
  }
}

TEST(ReadBinomialQuery, ReadsTheFirstThreeWords) {
  // Words are taken in the order n, p, x, and any beyond the third are ignored. Hexadecimal floats
  // are read, so "0x1p-2" gives p = 0.25, and x need not be whole.
  const Result<BinomialQuery> q = ReadBinomialQuery({"10", "0x1p-2", "3.5", "junk"});
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.value().n, 10);
  EXPECT_EQ(q.value().p, 0.25);
  EXPECT_EQ(q.value().x, 3.5);

  // Infinity and NaN are accepted as numbers, and a subnormal such as -1e-320 is kept, not
  // refused.
  const Result<BinomialQuery> inf = ReadBinomialQuery({"inf", "nan", "-1e-320"});
  ASSERT_TRUE(inf.ok());
  EXPECT_EQ(inf.value().n, kInf);
  EXPECT_TRUE(std::isnan(inf.value().p));
  EXPECT_EQ(inf.value().x, -1e-320);
}

TEST(ReadBinomialQuery, NamesTheFirstWordItCannotRead) {
  struct Case {
    Words words;
    const char* message;
  };
  // Fewer than three words give the single count message. Otherwise the first word that fails, in
  // the order n, p, x, is named as it stood. So "1e999", which overflows, is refused while -1e-320
  // is not, and a leading space or an empty word fails too.
  const Case kCases[] = {
      {{}, "binomial method requires at least 3 arguments: pValue, nValue, xValue"},
      {{"1", "0.5"}, "binomial method requires at least 3 arguments: pValue, nValue, xValue"},
      {{"ten", "x", "y"}, "nValue is not a valid float64 value: ten"},
      {{"10", "1e999", "y"}, "pValue is not a valid float64 value: 1e999"},
      {{"10", "0.5", " 3"}, "xValue is not a valid float64 value:  3"},
      {{"10", "0.5", ""}, "xValue is not a valid float64 value: "},
  };
  for (const Case& c : kCases) {
    const Result<BinomialQuery> q = ReadBinomialQuery(c.words);
    ASSERT_FALSE(q.ok()) << c.message;
    EXPECT_EQ(q.error().message, c.message);
  }
}

// Unlike the query reader, this one drops bad words without a message. "x", the empty word,
// "1e999" and "3 " with its trailing space all go, while "-inf" stays and "0x10p0" reads as 16.
TEST(ReadObservations, SkipsWordsThatAreNotNumbers) {
  const std::vector<double> data =
      ReadObservations({"1", "x", "2.5", "", "1e999", "-inf", "0x10p0", "3 "});
  EXPECT_EQ(data, (std::vector<double>{1, 2.5, -kInf, 16}));
  EXPECT_TRUE(ReadObservations({}).empty());
}

TEST(ReadNumberList, ReadsEveryCommaSeparatedPiece) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  // Whitespace around each piece is trimmed before it is read. Minus zero, subnormals, hexadecimal
  // and both spellings of infinity are all read.
  const Case kCases[] = {
      {"1,2,3", {1, 2, 3}},
      {" 1 ,\t2\n", {1, 2}},
      // No-break space, em space and ideographic space are trimmed too.
      {"\u00a01.5\u2003,\u30002", {1.5, 2}},
      {"-0,1e-320,0x1p-1", {-0.0, 1e-320, 0.5}},
      {"inf,-Infinity", {kInf, -kInf}},
  };
  for (const Case& c : kCases) {
    const Result<std::vector<double>> r = ReadNumberList(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r.value(), c.values) << c.text;
  }
  // NaN is checked apart because it never compares equal, which would fail the vector comparison.
  const Result<std::vector<double>> nan = ReadNumberList("nan");
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(nan.value().at(0)));
}

TEST(ReadNumberList, ShowsTheFirstBadPieceAsItStood) {
  struct Case {
    const char* text;
    const char* message;
  };
  // An empty piece fails, whether between two commas, as the whole text or after a trailing comma.
  // The message shows the piece untrimmed, as " x " does, and only commas split, so "1 2" and
  // "1;2" each fail as one piece.
  const Case kCases[] = {
      {"1,,2", "error: unable to parse float: "},
      {"", "error: unable to parse float: "},
      {"1,2,", "error: unable to parse float: "},
      {"1, x ,y", "error: unable to parse float:  x "},
      {"1e999", "error: unable to parse float: 1e999"},
      {"1 2", "error: unable to parse float: 1 2"},
      {"1;2", "error: unable to parse float: 1;2"},
  };
  for (const Case& c : kCases) {
    const Result<std::vector<double>> r = ReadNumberList(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ReadRegressionInput, ReadsDegreeAndLists) {
  // The words are degree, x list and y list; a fourth is ignored.
  const Result<RegressionInput> r = ReadRegressionInput({"2", "1,2,3,4", "2,4,6,9", "more"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().degree, 2);
  EXPECT_EQ(r.value().x, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(r.value().y, (std::vector<double>{2, 4, 6, 9}));
}

TEST(ReadRegressionInput, RefusesWithTheMethodsLines) {
  struct Case {
    Words words;
    const char* message;
  };
  // The degree word is judged before the count: the single word "x" gets the degree message, while
  // two good words get the count message. The degree must be plain digits, so "1.0" and "0x2"
  // fail, and it must lie from 1 to 3. Both lists are read before any refusal, so two bad lists
  // give both lines joined by a newline. Lengths are compared next, and degree 3 with only 4
  // points is refused.
  const Case kCases[] = {
      {{}, "error: polynomial-regression needs 3 arguments: degree, x list, y list."},
      {{"1", "1,2,3"}, "error: polynomial-regression needs 3 arguments: degree, x list, y list."},
      {{"x"}, "error: degree is not integer."},
      {{"1.0", "1,2,3", "1,2,3"}, "error: degree is not integer."},
      {{"0x2", "1,2,3", "1,2,3"}, "error: degree is not integer."},
      {{"0", "1,2,3", "1,2,3"}, "error: degree must be 1, 2 or 3."},
      {{"4", "1,2,3", "1,2,3"}, "error: degree must be 1, 2 or 3."},
      {{"1", "1,a", "1,2"}, "error: unable to parse float: a"},
      {{"1", "1,2", "b"}, "error: unable to parse float: b"},
      {{"1", "a", "b"}, "error: unable to parse float: a\nerror: unable to parse float: b"},
      {{"1", "1,2,3", "1,2"}, "error: x and y lists differ in length (3 and 2)."},
      {{"3", "1,2,3,4", "1,2,3,4"}, "error: degree 3 needs at least 5 points, got 4."},
  };
  for (const Case& c : kCases) {
    const Result<RegressionInput> r = ReadRegressionInput(c.words);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace ombrix::cli
