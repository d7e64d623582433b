/*
 * Checks the parallel loops and TaskGroup: each index is handled once, ranges stay within their
 * bounds, and an exception from a task reaches the caller. Bodies may run on several threads at
 * once, so the counters they share are atomic, and the totals are read after the loop or wait has
 * returned.
 */
#include "kerfabase/parallel_rows.h"

#include <gtest/gtest.h>
#if defined(KERFA_TEST_TBB_LIMIT)
#include <tbb/global_control.h>
#endif

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace kerfa {
namespace {

struct RowsCase {
  int begin, end, grain;
  Partitioner partitioner;
};

TEST(ParallelRowsTest, CoversEveryRowOnceInRangesOfAtLeastTheGrain) {
  // Includes an empty range, a reversed one, a negative start, a grain larger than the range and a
  // grain of 0.
  const RowsCase cases[] = {
      {0, 0, 1, Partitioner::kAuto},     {5, 3, 1, Partitioner::kAuto},
      {0, 1, 1, Partitioner::kAuto},     {0, 1000, 1, Partitioner::kAuto},
      {-7, 993, 16, Partitioner::kSimple}, {3, 1030, 64, Partitioner::kStatic},
      {0, 10, 100, Partitioner::kAuto},  {0, 17, 0, Partitioner::kSimple},
  };
  for (const RowsCase& c : cases) {
    // A reversed range counts as empty; a negative n would become a huge vector size in the cast
    // below.
    const int n = c.end > c.begin ? c.end - c.begin : 0;
    std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
    std::atomic<int> short_ranges{0};
    ParallelRows(c.begin, c.end, c.grain, [&](int b, int e) {
      ASSERT_LE(c.begin, b);
      // Also means that the body must not be called for an empty range.
      ASSERT_LT(b, e);
      ASSERT_LE(e, c.end);
      // The range that ends at c.end may be short, since it takes what is left: 10 rows with grain
      // 100 can only give one piece of 10.
      if (e - b < c.grain && e != c.end) ++short_ranges;
      for (int r = b; r < e; ++r) ++hits[static_cast<size_t>(r - c.begin)];
    }, c.partitioner);
    for (int r = 0; r < n; ++r) EXPECT_EQ(hits[static_cast<size_t>(r)].load(), 1) << r;
    // TBB's simple partitioner may leave any piece under the grain; the others keep it.
    if (c.partitioner != Partitioner::kSimple && c.partitioner != Partitioner::kStatic) {
      EXPECT_EQ(short_ranges.load(), 0);
    }
  }
}

#if defined(KERFA_TEST_TBB_LIMIT)
// Where one thread may run, the whole range is one call on the calling thread.
TEST(ParallelRowsTest, OneThreadRunsTheRangeInlineInOnePiece) {
  // The limit holds only while this object lives, so it must stay in scope during the call.
  const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<std::pair<int, int>> ranges;
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  ParallelRows(-5, 1000, 10, [&](int b, int e) {
    ranges.emplace_back(b, e);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  });
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0], std::make_pair(-5, 1000));
  EXPECT_FALSE(elsewhere);
}
#endif

TEST(ParallelRowsTest, ForEachVisitsTheSteppedIndices) {
  std::vector<std::atomic<int>> hits(100);
  ParallelForEach(3, 100, 7, [&](int i) { ++hits[static_cast<size_t>(i)]; });
  // Starting at 3 in steps of 7, the last index visited is 94; the next, 101, lies past the end.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), (i >= 3 && (i - 3) % 7 == 0) ? 1 : 0);
}

TEST(ParallelRowsTest, ExceptionsReachTheCaller) {
  EXPECT_THROW(ParallelRows(0, 1000, 1, [](int b, int) {
    // Row 0 starts exactly one range, so exactly one call throws.
    if (b == 0) throw std::runtime_error("row 0");
  }), std::runtime_error);
  std::atomic<int> ran{0};
  EXPECT_THROW(ParallelBands(6, [&](int k) {
    // Counted before the throw, so band 3 is part of the six.
    ++ran;
    if (k == 3) throw std::runtime_error("band 3");
  }), std::runtime_error);
  EXPECT_EQ(ran.load(), 6);  // the other bands ran to their end and were joined
}

TEST(ParallelRowsTest, TaskGroupRunsAllAndRethrowsOnce) {
  std::atomic<int> ran{0};
  TaskGroup group;
  for (int i = 0; i < 4; ++i) group.run([&] { ++ran; });
  group.wait();
  EXPECT_EQ(ran.load(), 4);
  group.run([] { throw std::logic_error("task"); });
  EXPECT_THROW(group.wait(), std::logic_error);
  // The group can be used again after a failure, and the next wait does not throw the old
  // exception again. The count goes from 4 to 5.
  group.run([&] { ++ran; });
  EXPECT_NO_THROW(group.wait());
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace kerfa
