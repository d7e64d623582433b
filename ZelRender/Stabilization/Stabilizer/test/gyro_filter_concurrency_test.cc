// GetOrient from one thread while another holds the filter's lock for a multi-call step.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Stabilization/Stabilizer/GyroFilter.h"
#include "Stabilization/Stabilizer/test/fake_filters.h"

namespace zelrender {
namespace {

TEST(GyroFilterConcurrency, GetOrientWaitsForTheLockHolder) {
  GyroFilter filter;
  filter.category = GyroFilter::kCategoryOnline;
  filter.stabType = vlm::Stabilizer::kFreeFootage;
  auto online = std::make_shared<test::FakeOnlineFilter>();
  filter.footageFilter = online;
  filter.gyroQueue = std::make_shared<CircularQueue>("tsan", 16);
  filter.gyroTimeList = std::make_shared<std::vector<double>>(1, 0.0);

  std::atomic<bool> holding{false};
  std::atomic<bool> orientDone{false};
  GyroFilter::Lock lock(filter.mutex);
  // The holder changes the feeding state's sources while it holds the lock.
  std::thread reader([&] {
    while (!holding.load()) std::this_thread::yield();
    filter.GetOrient(0.0);
    orientDone.store(true);
  });
  holding.store(true);
  filter.gyroTimeList->assign({0.0, 0.5});
  EXPECT_EQ(filter.GetStabType(lock), vlm::Stabilizer::kFreeFootage);
  EXPECT_FALSE(orientDone.load());  // blocked on the mutex until the unlock below
  lock.unlock();
  reader.join();
  EXPECT_TRUE(orientDone.load());
  EXPECT_EQ(online->fedTimes.size(), 15u);  // 0 ... 466.7 ms, one sample per 1/29.97 s

  // Many rounds of both sides, checked by ThreadSanitizer.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) filter.GetOrient(0.5 + i * 0.01);
  });
  for (int i = 0; i < 200; ++i) {
    GyroFilter::Lock l(filter.mutex);
    filter.gyroTimeList->push_back(0.5 + i * 0.01);
    EXPECT_EQ(filter.GetLensOffset(l), "");
  }
  other.join();
}

}  // namespace
}  // namespace zelrender
