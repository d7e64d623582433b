// The records that lock themselves, used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Stabilization/CircularQueue.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "Stabilization/test/record_fixtures.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

TEST(RecordsConcurrency, QueueFilledWhileRead) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // misses log by design
  CircularQueue queue("concurrent", 64);
  std::atomic<int64_t> newest{-1};
  std::thread producer([&] {
    for (int64_t ts = 0; ts < 2000; ++ts) {
      GyroQueueItem item;
      item.timestamp = ts;
      queue.Push(item);
      // Stored after the push, so a reader that sees n knows that item n has already gone into the
      // queue.
      newest.store(ts);
    }
  });
  // Whatever the producer has reached, an answer is an item the queue held or interpolated.
  while (newest.load() < 1999) {
    const int64_t n = newest.load();
    // Asks for a time between two items, such as 499.5 when 500 is the newest. Because newest
    // starts at -1, the first queries may come before any push and must pass the same bounds.
    const GyroQueueItem got = queue.GetGyroData(static_cast<double>(n) - 0.5);
    EXPECT_LE(got.timestamp, 1999);
    EXPECT_GE(got.timestamp, 0);
  }
  producer.join();
  vlm::Configuration::GetInstance().minLevel = 0;
  // With the producer joined nothing else touches the queue, so the newest item must be found
  // exactly.
  EXPECT_EQ(queue.GetGyroData(1999).timestamp, 1999);
}

TEST(RecordsConcurrency, ConversionsFromTwoThreads) {
  std::vector<RawExposureItem> exposures;
  std::vector<RawTimelapseItem> captures;
  for (int i = 0; i < 500; ++i) {
    exposures.push_back({i * 33, 0.001 * (i % 7)});
    captures.push_back({i * 2000});
  }
  auto exposure = FixedExposureRawData::Make({0.0}, test::MemOf(exposures), 1.0);
  auto timelapse = FixedTimelapseRawData::Make(30.0, test::MemOf(captures));
  ASSERT_NE(exposure, nullptr);
  ASSERT_NE(timelapse, nullptr);
  auto work = [&](int seed) {
    double sum = 0.0;
    for (int i = 0; i < 2000; ++i) {
      // Keeps t within 0..15999, inside the exposures, which end at 499 * 33 = 16467.
      const double t = (i * 37 + seed * 11) % 16000;
      sum += exposure->GetShutterSpeed(t);
      sum += timelapse->SystemTimestampToVideoPts(timelapse->SystemTimestampFromVideoPts(t));
    }
    return sum;
  };
  double a = 0.0;
  // Both threads use seed 1 and add the same values in the same order, so the sums must be equal
  // to the last bit; a difference would mean that one thread's calls disturbed the other's. a is
  // read only after the join.
  std::thread other([&] { a = work(1); });
  const double b = work(1);
  other.join();
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace zelrender
