/*
 * Checks the text classes and the clock: shared strings, interned atoms, the growing string
 * builder and time points. Tables of cases pin down lengths, ranges, hashes and growth steps,
 * while pointer comparisons show where text is shared instead of copied. Calls that break a
 * precondition run in death tests, which match the text of the failed assertion. The atom table is
 * shared by the whole process, so its test measures the change in entries, not the total.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Core/Clock.h"
#include "Core/String/String.h"
#include "Core/String/StringAtom.h"
#include "Core/String/StringBuilder.h"
#include "Core/String/stringAtomTable.h"
#include "test_util.h"

namespace {

using Oryol::String;
using Oryol::StringAtom;
using Oryol::StringBuilder;
using Oryol::_priv::stringAtomTable;

TEST(StringTest, ConstructionFromCStrings) {
  struct Case {
    const char* text;
    const char* expected;
    int length;
    bool empty;
  };
  const Case cases[] = {{nullptr, "", 0, true}, {"", "", 0, true}, {"abc", "abc", 3, false}};
  for (const Case& c : cases) {
    String s(c.text);
    EXPECT_STREQ(s.AsCStr(), c.expected);
    EXPECT_EQ(s.Length(), c.length);
    EXPECT_EQ(s.Empty(), c.empty);
    // Null and "" both yield a string with no counted buffer, hence 0 references.
    EXPECT_EQ(s.RefCount(), c.empty ? 0 : 1);
  }
}

TEST(StringTest, Ranges) {
  struct Case {
    int start, end;
    const char* expected;
  };
  // The end index is exclusive, so {1, 3} of "hello" gives "el", and -1 means up to the end of the
  // text.
  const Case cases[] = {
      {0, -1, "hello"}, {1, 3, "el"}, {4, 5, "o"}, {5, 6, ""},  // start at the terminating zero
      {2, 40, "llo"},                                           // never past the zero
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(String("hello", c.start, c.end).AsCStr(), c.expected) << c.start << " " << c.end;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        String(nullptr, 0, 1);
      },
      "ORYOL ASSERT: nullptr != ptr");
  // An empty range is refused here, although StringBuilder::Append accepts one.
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        String("abc", 2, 2);
      },
      "ORYOL ASSERT: startIndex < endIndex");
}

TEST(StringTest, CopiesShareMovesTakeOver) {
  String a("shared");
  String b = a;
  // This compares addresses, not text: a copy points to the same buffer.
  EXPECT_EQ(a.AsCStr(), b.AsCStr());
  EXPECT_EQ(a.RefCount(), 2);
  String& same = b;
  b = same;  // assigning a string to itself changes nothing
  EXPECT_EQ(a.RefCount(), 2);
  // The move passes b's reference to c, so the count stays 2 until c is given another text.
  String c = std::move(b);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(a.RefCount(), 2);
  c = "other";
  EXPECT_EQ(a.RefCount(), 1);
  // By now a is the sole owner of its buffer and the argument points into it. The assignment must
  // copy the text before releasing the old buffer, or it would read freed memory.
  a = a.AsCStr() + 1;  // a text inside its own buffer
  EXPECT_STREQ(a.AsCStr(), "hared");
}

// In the last row the literal is split because a, b and c are hex digits and would otherwise be
// read as part of the \x80 escape.
TEST(StringAtomTest, HashOfTheAlgorithm) {
  struct Case {
    const char* text;
    int32_t hash;
  };
  // Worked out by hand from the hash rules (bytes above 0x7F count as negative).
  const Case cases[] = {
      {"", 0},
      {"a", -902917054},
      {"position", 18243940},
      {"EquiPlaneProgram", 2008812838},
      {"Velmora Tarn", -850405652},
      {"\xc3\xa9t\xc3\xa9", 2144029493},
      {"\xff", -1369070444},
      {"\x80" "abc", 994506072},
  };
  for (const Case& c : cases) EXPECT_EQ(stringAtomTable::HashForString(c.text), c.hash) << c.text;
}

TEST(StringAtomTest, EqualityAndOrder) {
  StringAtom empty;
  StringAtom fromNull(static_cast<const char*>(nullptr));
  StringAtom fromEmpty("");
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty, fromNull);
  EXPECT_EQ(empty, fromEmpty);
  EXPECT_TRUE(empty == "");
  EXPECT_TRUE(empty == static_cast<const char*>(nullptr));

  StringAtom a("texcoord0");
  StringAtom b(std::string("texcoord0"));
  StringAtom c("texcoord1");
  EXPECT_EQ(a, b);
  // Equal texts share one table entry, even when one atom comes from a C string and the other from
  // a std::string.
  EXPECT_EQ(a.Entry(), b.Entry());
  EXPECT_NE(a, c);
  EXPECT_TRUE(a == "texcoord0");
  // A mere prefix of the atom's text must not compare equal.
  EXPECT_FALSE(a == "texcoord");
  EXPECT_FALSE(a == static_cast<const char*>(nullptr));
  EXPECT_FALSE(a == "");
  EXPECT_EQ(a.Length(), 9);
  // An order by identity: strict and consistent, with the empty atom first.
  EXPECT_NE(a < c, c < a);
  EXPECT_FALSE(a < b);
  EXPECT_TRUE(empty < a);
  EXPECT_FALSE(empty < empty);
}

TEST(StringAtomTest, EqualTextsFromManyThreadsShareOneEntry) {
  stringAtomTable* table = stringAtomTable::singletonPtr();
  // Earlier tests may already have added entries, so only the difference counts. That difference
  // is right only if no "threaded_atom_" text was interned before.
  const int before = table->NumEntries();
  const int kThreads = 8;
  const int kTexts = 200;
  std::vector<std::vector<const void*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // Each thread writes only to its own inner vector, sized before the thread starts, so the
    // results need no lock.
    seen[t].resize(kTexts);
    threads.emplace_back([t, &seen] {
      // With a step of 37, thread 1 starts at text 37 and thread 7 at 259 % 200 = 59, so threads
      // meet the same texts at different moments.
      for (int i = 0; i < kTexts; i++) {
        // Each thread walks the texts from a different starting point.
        const int n = (i + t * 37) % kTexts;
        StringAtom atom("threaded_atom_" + std::to_string(n));
        seen[t][static_cast<size_t>(n)] = atom.Entry();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // The 8 threads create 1600 atoms, but only 200 distinct texts may add entries.
  EXPECT_EQ(table->NumEntries() - before, kTexts);
  for (int t = 1; t < kThreads; t++) EXPECT_EQ(seen[t], seen[0]);
  for (int n = 0; n < kTexts; n++) {
    // The threads' atoms are gone by now, yet the same text must still lead to the same entry,
    // which is also aligned to 16 bytes.
    StringAtom again("threaded_atom_" + std::to_string(n));
    EXPECT_EQ(again.Entry(), seen[0][static_cast<size_t>(n)]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again.Entry()) % 16, 0u);
  }
}

// An entry must fit in a single chunk of the table. 16358 characters is the last length that does;
// one more trips the assertion.
TEST(StringAtomTest, LongestTextFitsInOneChunk) {
  const std::string longest(16358, 'q');
  StringAtom atom(longest);
  EXPECT_EQ(atom.Length(), 16358);
  EXPECT_EQ(atom.AsString(), longest);
  EXPECT_EQ(StringAtom(longest), atom);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        StringAtom tooLong(std::string(16359, 'r'));
      },
      "ORYOL ASSERT: requiredSize < this->chunkSize");
}

TEST(StringBuilderTest, GrowthSteps) {
  struct Case {
    int added;
    int growth;
  };
  // The growth is the larger of 128 and the added length plus one: 10 needs only 11 and gets 128,
  // while 128 gets 129.
  const Case cases[] = {{10, 128}, {127, 128}, {128, 129}, {300, 301}};
  for (const Case& c : cases) {
    StringBuilder builder;
    builder.Append(std::string(127, 'x').c_str());  // capacity 128: at capacity
    ASSERT_EQ(builder.Capacity(), 128);
    builder.Append(std::string(static_cast<size_t>(c.added), 'y').c_str());
    EXPECT_EQ(builder.Capacity(), 128 + c.growth) << c.added;
    EXPECT_EQ(builder.Length(), 127 + c.added);
    EXPECT_EQ(builder.GetString().Length(), 127 + c.added);
  }
}

TEST(StringBuilderTest, AppendForms) {
  // Null, the empty range 1 to 1 and the empty String add nothing, and the range 2 to 4 adds "23",
  // leaving "ab23!".
  StringBuilder builder("ab");
  builder.Append(static_cast<const char*>(nullptr));
  builder.Append("0123456", 2, 4);
  builder.Append("xyz", 1, 1);
  builder.Append(String("!"));
  builder.Append(String());
  EXPECT_STREQ(builder.AsCStr(), "ab23!");
  EXPECT_TRUE(StringBuilder().GetString().Empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Text from the builder's own buffer is refused, whereas a String may be assigned from its own.
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        StringBuilder self("abcdef");
        self.Append(self.AsCStr() + 1);
      },
      "ORYOL ASSERT: ptr && \\(\\(ptr < this->buffer\\) \\|\\| \\(ptr >= "
      "\\(this->buffer\\+this->size\\)\\)\\)");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        StringBuilder b;
        b.Append("abc", 2, 1);
      },
      "ORYOL ASSERT: endIndex >= startIndex");
}

// Inserted text is not searched again: "aaa" with "a" replaced by "aa" gives 3 substitutions and
// six letters, not an endless run.
TEST(StringBuilderTest, SubstituteAll) {
  struct Case {
    const char* text;
    const char* match;
    const char* subst;
    int count;
    const char* result;
  };
  const Case cases[] = {
      {"a b c", " ", "\n", 2, "a\nb\nc"},
      {"", " ", "x", 0, ""},
      {"aaa", "a", "aa", 3, "aaaaaa"},
      {"one two", "two", "", 1, "one "},
      {"xyx", "y", "[long replacement]", 1, "x[long replacement]x"},
      {"none", "q", "z", 0, "none"},
  };
  for (const Case& c : cases) {
    StringBuilder builder(c.text);
    EXPECT_EQ(builder.SubstituteAll(c.match, c.subst), c.count) << c.text;
    EXPECT_STREQ(builder.AsCStr(), c.result) << c.text;
  }
  // A lengthening substitution grows the buffer by the step rule.
  StringBuilder big(std::string(120, '.').c_str());
  EXPECT_EQ(big.SubstituteAll(".", "::"), 120);
  EXPECT_EQ(big.Length(), 240);
  // The std::string on the right makes this a comparison of contents, not of addresses.
  EXPECT_EQ(big.GetString().AsCStr(), std::string(240, ':'));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty match would fit at every position, so it is refused.
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        StringBuilder("x").SubstituteAll("", "y");
      },
      "ORYOL ASSERT: match\\[0\\] != 0");
}

TEST(StringBuilderTest, Contains) {
  StringBuilder builder("GL_ARB_texture_float GL_EXT_x");
  EXPECT_TRUE(builder.Contains("GL_EXT_x"));
  EXPECT_FALSE(builder.Contains("GL_EXT_y"));
  EXPECT_FALSE(StringBuilder().Contains("a"));
}

TEST(ClockTest, NeverDecreases) {
  Oryol::TimePoint last = Oryol::Clock::Now();
  for (int i = 0; i < 10000; i++) {
    const Oryol::TimePoint now = Oryol::Clock::Now();
    // Equal readings are allowed, since two calls can fall within one clock tick.
    ASSERT_TRUE(last <= now);
    last = now;
  }
  const auto steady = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  // The raw value is compared in microseconds and may be at most 1000 ahead of the steady clock
  // reading taken just before.
  EXPECT_LE(Oryol::Clock::Now().getRaw() - steady, 1000);
}

}  // namespace
