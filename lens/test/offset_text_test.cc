/*
 * Pins down how underscore-separated offset text is cut into tokens and how a token becomes a
 * number. Splitting, counting and picking the first or last token run on the same strings, so they
 * have to agree. The number readers report success apart from the value, and a cursor over a token
 * list remembers the first failure.
 */
#include "lens/offset_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

using namespace vlm::offset_text;

TEST(OffsetTokens, EverySeparatorEndsATokenAndEmptyOnesCount) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {""}},
      {"7", {"7"}},
      {"1_2", {"1", "2"}},
      {"1__2", {"1", "", "2"}},
      {"1_2_", {"1", "2", ""}},
      {"_", {"", ""}},
      {"_1", {"", "1"}},
  };
  // A text with n underscores gives n + 1 tokens: "1__2" has two and gives "1", "" and "2". Even
  // the empty text gives one empty token, so front() and back() are valid in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text), c.tokens);
    EXPECT_EQ(CountTokens(c.text), c.tokens.size());
    EXPECT_EQ(FirstToken(c.text), c.tokens.front());
    EXPECT_EQ(LastToken(c.text), c.tokens.back());
  }
}

TEST(OffsetNumbers, IntegersReadLikeAtoiWithinTheIntRange) {
  struct Case {
    const char* token;
    bool ok;
    int value;
  };
  // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, so its refusal shows that the
  // range is checked before narrowing.
  const Case cases[] = {
      {"12", true, 12},          {"012", true, 12},       {"-3", true, -3},
      {"", true, 0},             {"-", true, 0},          {"e", true, 0},
      {"12.9", true, 12},        {"1e5", true, 1},        {" 7", true, 7},
      {"+7", true, 7},           {"7x", true, 7},         {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},             {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"4294967297", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    int v = -99;
    EXPECT_EQ(ReadInt(c.token, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -99);  // a refused read leaves the target alone
  }
}

TEST(OffsetNumbers, FloatsReadLikeAtofAndRefuseWhatOverflows) {
  struct Case {
    const char* token;
    bool okDouble;
    bool okFloat;
    double value;
  };
  const Case cases[] = {
      {"1.5", true, true, 1.5},
      {"-0.25", true, true, -0.25},
      {"1e-5", true, true, 1e-5},
      {"", true, true, 0},
      {"-", true, true, 0},
      {"e", true, true, 0},
      {"1e", true, true, 1},
      {"-e5", true, true, 0},
      {"2.5.7", true, true, 2.5},
      {"1e-400", true, true, 0},  // underflow reads as zero
      {"3.4e38", true, true, 3.4e38},
      {"3.5e38", true, false, 3.5e38},  // beyond float, still a double
      {"1e309", false, false, 0},
      {"-1e309", false, false, 0},
      {"inf", false, false, 0},
      {"nan", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    double d = -99;
    EXPECT_EQ(ReadDouble(c.token, &d), c.okDouble);
    if (c.okDouble) {
      EXPECT_EQ(d, c.value);
    }
    float f = -99;
    EXPECT_EQ(ReadFloat(c.token, &f), c.okFloat);
    // 1e-5 as a float differs from 1e-5 as a double, so the table's double is narrowed before the
    // exact comparison.
    EXPECT_EQ(f, c.okFloat ? static_cast<float>(c.value) : -99.0f);
  }
}

// Where ReadFloat refuses a value beyond the float range, this conversion yields an infinity of
// the same sign.
TEST(OffsetNumbers, NarrowingBeyondTheFloatRangeGivesInfinity) {
  EXPECT_EQ(NarrowToFloat(1e39), INFINITY);
  EXPECT_EQ(NarrowToFloat(-1e39), -INFINITY);
  EXPECT_EQ(NarrowToFloat(FLT_MAX), FLT_MAX);
  EXPECT_TRUE(std::isnan(NarrowToFloat(NAN)));
}

TEST(OffsetTokenReader, TheFirstRefusalStopsTheRead) {
  const std::vector<std::string> tokens = {"3", "0", "1e999", "5"};
  TokenReader in(tokens, 0);
  EXPECT_EQ(in.PositiveInt(), 3);
  EXPECT_TRUE(in.ok());
  in.PositiveInt();  // 0 is no size
  EXPECT_FALSE(in.ok());
  // The next token, "1e999", would read as 1 by the integer rule, so the 0 shows that a failed
  // reader converts nothing more.
  EXPECT_EQ(in.Int(), 0);
  TokenReader past(tokens, 3);
  EXPECT_EQ(past.Int(), 5);
  past.Int();  // no token left
  EXPECT_FALSE(past.ok());
}

}  // namespace
