// Boundary tests on worker threads while another thread searches the widest view: the testers
// must only ever see the published field of view, never the search's candidates.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "boundary_fixtures.h"
#include "lens/orient_constraints.h"

namespace {

using lens_test::PanAxis;
using lens_test::Radians;
using lens_test::Turn;

// Opens once for every waiting thread.
class Gate {
 public:
  // The flag is set under the mutex so that a waiter cannot miss the notification between testing
  // it and going to sleep.
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate lets a thread that arrives after open() pass at once and sends spurious
    // wake-ups back to sleep.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records each answer on one thread first, then demands exactly the same values while searches run
// in parallel.
void RunTestsDuringSearches(const std::shared_ptr<vlm::ProjectBoundry>& b) {
  const Eigen::Quaterniond q = Turn(PanAxis(*b), 0.3);
  const Eigen::Vector3d axis = PanAxis(*b);
  const double minFov = Radians(20), maxFov = Radians(170);
  // Every search publishes the same result; the answers under it are fixed.
  const double published = b->GetMaxHFovWithBoundry(q, minFov, maxFov);
  // Has to follow the search above, which changes the focal lengths these answers depend on.
  const bool out = b->checkIfOutOfBoundry(q);
  const Eigen::Vector2d area = b->GetProjectAreaOffBoundry(q);
  const double threshold = b->CalcAnisotropicRotateThreshold(axis, 0, M_PI / 2);
  const Eigen::Quaterniond limited =
      vlm::boundryConstrainOrientPano(Turn(axis, 1.4), Eigen::Quaterniond::Identity(), b, 0.1,
                                      1.4);

  Gate gate;
  std::atomic<bool> testersDone{false};
  std::atomic<int> searches{0}, wrong{0}, searchResultsDiffering{0};
  std::thread searcher([&] {
    gate.wait();
    // Searching goes on until the last tester has finished, so the testers do not run out of
    // competing searches.
    while (!testersDone.load()) {
      if (b->GetMaxHFovWithBoundry(q, minFov, maxFov) != published) ++searchResultsDiffering;
      b->UpdateMaxResidentBoundry();
      ++searches;
    }
  });
  // Four threads of 150 rounds with four comparisons each make 2400 checks.
  constexpr int kTesters = 4, kRounds = 150;
  std::vector<std::thread> testers;
  for (int i = 0; i < kTesters; ++i) {
    testers.emplace_back([&] {
      gate.wait();
      for (int round = 0; round < kRounds; ++round) {
        if (b->checkIfOutOfBoundry(q) != out) ++wrong;
        if (b->GetProjectAreaOffBoundry(q) != area) ++wrong;
        if (b->CalcAnisotropicRotateThreshold(axis, 0, M_PI / 2) != threshold) ++wrong;
        const Eigen::Quaterniond l = vlm::boundryConstrainOrientPano(
            Turn(axis, 1.4), Eigen::Quaterniond::Identity(), b, 0.1, 1.4);
        // Coefficients are compared exactly, so even q and -q, the same rotation, would count as
        // different.
        if (l.coeffs() != limited.coeffs()) ++wrong;
      }
    });
  }
  gate.open();
  for (std::thread& t : testers) t.join();
  // Set only after the testers are joined, and before joining the searcher, whose loop would
  // otherwise never end.
  testersDone = true;
  searcher.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(searchResultsDiffering.load(), 0);
  // Without at least one completed search the zero counts above would prove nothing.
  EXPECT_GT(searches.load(), 0);
}

// The 60 degrees are only the starting view; the first search replaces them before any answer is
// recorded.
TEST(BoundaryConcurrency, StereographicSearchesDoNotDisturbTests) {
  RunTestsDuringSearches(lens_test::StereoBoundary(60));
}

TEST(BoundaryConcurrency, PerspectiveSearchesDoNotDisturbTests) {
  RunTestsDuringSearches(lens_test::PerspectiveBoundary(60));
}

}  // namespace
