// The gyro filter over fake footage filters: sources by type and category, the half-turn
// conversion, online feeding, swing trails, camera tracking and the lock witness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "Stabilization/Stabilizer/GyroFilter.h"
#include "Stabilization/Stabilizer/StabType.h"
#include "Stabilization/Stabilizer/test/fake_filters.h"

namespace zelrender {
namespace {

using test::FakeOfflineFilter;
using test::FakeOnlineFilter;
using vlm::Stabilizer::STABTYPE;

// Eigen takes (w, x, y, z); the cases read x, y, z, w.
Eigen::Quaterniond Q(double x, double y, double z, double w) { return {w, x, y, z}; }

// Compares component by component, so q and -q count as different although they are the same
// rotation. That pins the sign of the conversion as well.
void ExpectQuat(const Eigen::Quaterniond& got, const Eigen::Quaterniond& want) {
  EXPECT_NEAR(got.x(), want.x(), 1e-12);
  EXPECT_NEAR(got.y(), want.y(), 1e-12);
  EXPECT_NEAR(got.z(), want.z(), 1e-12);
  EXPECT_NEAR(got.w(), want.w(), 1e-12);
}

// Differs from both the identity and the converted filter answer, so a result shows which source
// produced it.
const Eigen::Quaterniond kFixed = Q(0.5, 0.5, 0.5, 0.5);
// The squares of x, y and z add up to 0.01 + 0.04 + 0.09 = 0.14, so this w gives unit length.
const Eigen::Quaterniond kFilterAnswer = Q(0.1, 0.2, 0.3, std::sqrt(1 - 0.14));

// Builds a filter with a fake that matches the category. Any category other than online, including
// unknown ones, gets the offline fake.
std::shared_ptr<GyroFilter> MakeFilter(int category, STABTYPE type) {
  auto f = std::make_shared<GyroFilter>();
  f->category = category;
  f->stabType = type;
  f->fixedOrientation = kFixed;
  if (category == GyroFilter::kCategoryOnline) {
    auto online = std::make_shared<FakeOnlineFilter>();
    online->answer = kFilterAnswer;
    f->footageFilter = online;
    f->gyroQueue = std::make_shared<CircularQueue>("test", 64);
    // No gyroTimeList is set, so this is the newest gyro time; left at -1, GetOrient would return
    // the identity before asking the filter.
    f->latestGyroTime = 1.0;
  } else {
    auto offline = std::make_shared<FakeOfflineFilter>();
    offline->answer = kFilterAnswer;
    f->footageFilter = offline;
  }
  return f;
}

// The last case is not of unit length, which shows that the conversion only moves and negates
// components and does not normalise.
TEST(GyroFilterConversion, HalfTurnAboutZ) {
  struct Case {
    Eigen::Quaterniond in, out;
  } cases[] = {
      {Q(0, 0, 0, 1), Q(0, 0, 1, 0)},
      {Q(1, 0, 0, 0), Q(0, -1, 0, 0)},
      {Q(0.1, 0.2, 0.3, 0.4), Q(0.2, -0.1, 0.4, -0.3)},
  };
  for (const Case& c : cases) ExpectQuat(GyroFilter::FilterToView(c.in), c.out);
}

// The rows cover the order of decisions: the fixed category beats every type, kStill and kStabOff
// beat the remaining categories, and only then does the category choose a filter. Category 7 is
// unknown, so it gives the identity for kFreeFootage through the fallback.
TEST(GyroFilterGetOrient, SourceByCategoryAndType) {
  const Eigen::Quaterniond converted = GyroFilter::FilterToView(kFilterAnswer);
  const Eigen::Quaterniond id = Eigen::Quaterniond::Identity();
  struct Case {
    int category;
    STABTYPE type;
    Eigen::Quaterniond want;
  } cases[] = {
      {GyroFilter::kCategoryFixed, vlm::Stabilizer::kStill, kFixed},
      {GyroFilter::kCategoryFixed, vlm::Stabilizer::kFullDirectional, kFixed},
      {GyroFilter::kCategoryFixed, vlm::Stabilizer::kStabOff, kFixed},
      {GyroFilter::kCategoryOffline, vlm::Stabilizer::kStill, id},
      {GyroFilter::kCategoryOnline, vlm::Stabilizer::kStill, id},
      {7, vlm::Stabilizer::kStill, id},
      {GyroFilter::kCategoryOffline, vlm::Stabilizer::kStabOff, kFixed},
      {GyroFilter::kCategoryOnline, vlm::Stabilizer::kStabOff, kFixed},
      {GyroFilter::kCategoryOffline, vlm::Stabilizer::kFullDirectional, converted},
      {GyroFilter::kCategoryOffline, vlm::Stabilizer::kZDirectional, converted},
      {GyroFilter::kCategoryOnline, vlm::Stabilizer::kFreeFootage, converted},
      {7, vlm::Stabilizer::kFreeFootage, id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "category " << c.category << " type " << c.type);
    // Each row gets a new filter, so no feeding state carries over from one to the next.
    ExpectQuat(MakeFilter(c.category, c.type)->GetOrient(0.5), c.want);
  }
}

TEST(GyroFilterGetOrient, ErrorsAreLogged) {
  // Category 3 has no source, and this type is not settled before the category is looked at, so
  // the final fallback is reached.
  auto bad = MakeFilter(3, vlm::Stabilizer::kFullDirectional);
  testing::internal::CaptureStderr();
  bad->GetOrient(1.0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "GetOrient fail, return Identity, stab type:kFullDirectionalcategory:3"),
            std::string::npos);

  // An offline error still answers the converted filter view.
  auto offline = MakeFilter(GyroFilter::kCategoryOffline, vlm::Stabilizer::kFreeFootage);
  // The downcast holds because MakeFilter puts a FakeOfflineFilter behind the offline category.
  static_cast<FakeOfflineFilter&>(*offline->footageFilter).status = 3;
  testing::internal::CaptureStderr();
  ExpectQuat(offline->GetOrient(2.5), GyroFilter::FilterToView(kFilterAnswer));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "getSmoothedFootageOrient error. ErrorStatus:3 timestampInS:2.5"),
            std::string::npos);
}

TEST(GyroFilterGetOrient, BulletAndSwingSources) {
  for (STABTYPE type : {vlm::Stabilizer::kBulletTime, vlm::Stabilizer::kBulletTime_Offline}) {
    auto f = MakeFilter(GyroFilter::kCategoryOffline, type);
    testing::internal::CaptureStderr();
    // Without the bullet-time source the answer is fixedOrientation, unconverted.
    ExpectQuat(f->GetOrient(1.0), kFixed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bulletTime Alys is empty."),
              std::string::npos);
    f->bulletTimeAlys = std::make_shared<vlm::BulletViewportAlys>();  // no tracks: identity
    ExpectQuat(f->GetOrient(1.0), GyroFilter::FilterToView(Eigen::Quaterniond::Identity()));
  }

  // The category is online, yet the sliding window is not used, because the type is decided first.
  auto swing = MakeFilter(GyroFilter::kCategoryOnline, vlm::Stabilizer::kStabSwingMotion);
  testing::internal::CaptureStderr();
  ExpectQuat(swing->GetOrient(1.0), kFixed);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cameraSwingMotion_ is empty"),
            std::string::npos);
  swing->cameraSwingMotion_ = std::make_shared<vlm::CameraSwingMotion>();
  swing->motionTrailPeriods = {{0.0, 2.0, true}};
  testing::internal::CaptureStderr();
  // 3.0 lies outside the only period, 0 to 2, so the trail is 0 and the fixed orientation is the
  // answer.
  ExpectQuat(swing->GetOrient(3.0), kFixed);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("timestamp:3s get invaild motion trail"),
            std::string::npos);
  // The expected value comes from the same motion object, so this checks the chosen trail flag and
  // the conversion, not the motion's own numbers.
  ExpectQuat(swing->GetOrient(1.0), GyroFilter::FilterToView(
                                        swing->cameraSwingMotion_->getViewPortRotation(1.0, true)));
}

TEST(GyroFilterMotionTrail, FirstMatchingPeriodWins) {
  auto f = MakeFilter(GyroFilter::kCategoryOffline, vlm::Stabilizer::kStabSwingMotion);
  testing::internal::CaptureStderr();
  // The missing motion is reported before the periods are looked at.
  EXPECT_EQ(f->GetMotionTrail(1.0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cameraSwingMotion_ is empty"),
            std::string::npos);

  f->cameraSwingMotion_ = std::make_shared<vlm::CameraSwingMotion>();
  f->motionTrailPeriods = {{0.0, 2.0, true}, {2.0, 5.0, false}};
  EXPECT_EQ(f->GetMotionTrail(0.0), 1);
  // 2.0 ends the first period and starts the second; the earlier entry decides.
  EXPECT_EQ(f->GetMotionTrail(2.0), 1);
  EXPECT_EQ(f->GetMotionTrail(4.0), 2);
  // The end of a period still belongs to it, so 5.0 gives the second trail and only a later time
  // such as 6.0 gives none.
  EXPECT_EQ(f->GetMotionTrail(5.0), 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(f->GetMotionTrail(6.0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("gyroTimeStamp:6s, not match any periods"),
            std::string::npos);
}

// An online filter over a queue with known samples. online_ is borrowed from filter_, so it is
// valid only until the footage filter or filter_ is replaced.
class GyroFilterOnline : public testing::Test {
 protected:
  void SetUp() override {
    filter_ = MakeFilter(GyroFilter::kCategoryOnline, vlm::Stabilizer::kFreeFootage);
    online_ = static_cast<FakeOnlineFilter*>(filter_->footageFilter.get());
    // The list starts empty, and each test fills or removes it to set the newest gyro time.
    filter_->gyroTimeList = std::make_shared<std::vector<double>>();
    // The loop below pushes 121 samples, more than the 64 places MakeFilter gives its queue.
    filter_->gyroQueue = std::make_shared<CircularQueue>("test", 256);
    for (int64_t ms = 9000; ms <= 10200; ms += 10) {
      GyroQueueItem item;
      item.timestamp = ms;
      // The angle grows with time, 0.95 rad at 9500 ms, so samples from different times can be
      // told apart.
      item.second = glm::angleAxis(static_cast<float>(ms) * 1e-4f, glm::vec3(0, 0, 1));
      filter_->gyroQueue->Push(item);
    }
  }

  std::shared_ptr<GyroFilter> filter_;
  FakeOnlineFilter* online_ = nullptr;
};

TEST_F(GyroFilterOnline, FeedsOneSamplePerFrameAndContinues) {
  const double step = 1000.0 / 29.97;
  filter_->gyroTimeList->assign({9.0, 10.0});
  filter_->GetOrient(9.5);
  // The first call starts at the asked 9500 ms and stops at the last step not past the newest
  // time, near 9967.13 ms.
  ASSERT_EQ(online_->fedTimes.size(), 15u);  // 9500 + 14 steps <= 10000 < 9500 + 15 steps
  for (size_t i = 0; i < online_->fedTimes.size(); ++i) {
    EXPECT_NEAR(online_->fedTimes[i], (9500.0 + i * step) * 0.001, 1e-9);
    EXPECT_EQ(online_->fedKeys[i], -1.0);
  }
  EXPECT_NEAR(online_->fedTimes[1] * 1000.0, 9533.3667, 1e-3);
  EXPECT_NEAR(filter_->lastFedTime, 9500.0 + 14 * step, 1e-6);

  // The sample fed is the queue's orientation at the feeding time, widened.
  const glm::quat s = filter_->gyroQueue->GetGyroData(9500.0).second;
  // Only z and w are compared, since the queue was filled with turns about z.
  EXPECT_NEAR(online_->fedOrients[0].z(), s.z, 1e-7);
  EXPECT_NEAR(online_->fedOrients[0].w(), s.w, 1e-7);

  const double lastFed = filter_->lastFedTime;
  filter_->gyroTimeList->push_back(10.1);
  // The asked time lies before the last one fed, yet nothing is fed twice: feeding goes on from
  // lastFedTime.
  filter_->GetOrient(9.6);
  // Three more samples, near 10000.50, 10033.87 and 10067.23 ms; the next step, near 10100.60, is
  // past the new end of 10100.
  ASSERT_EQ(online_->fedTimes.size(), 18u);
  EXPECT_NEAR(online_->fedTimes[15] * 1000.0, lastFed + step, 1e-6);
  EXPECT_LE(online_->fedTimes.back(), 10.1);
}

// Reads the step from the distance between the first two samples fed. Zero, negative, NaN and
// infinite rates must all fall back to the default; an infinite rate would otherwise give a step
// of 0 and a loop that never ends.
TEST_F(GyroFilterOnline, FrameRateFromFootageOrDefault) {
  struct Case {
    std::optional<double> fps;
    double stepMs;
  } cases[] = {
      {std::nullopt, 1000.0 / 29.97},
      {50.0, 20.0},
      {0.0, 1000.0 / 29.97},
      {-25.0, 1000.0 / 29.97},
      {std::numeric_limits<double>::quiet_NaN(), 1000.0 / 29.97},
      {std::numeric_limits<double>::infinity(), 1000.0 / 29.97},
  };
  for (const Case& c : cases) {
    // Called again to get a new filter, because one that has already been fed would not start at
    // the asked time.
    SetUp();
    filter_->videoFrameRate = c.fps;
    filter_->gyroTimeList->assign({10.0});
    filter_->GetOrient(9.5);
    // The subtraction below needs two samples, so a shorter list has to stop the test.
    ASSERT_GE(online_->fedTimes.size(), 2u);
    EXPECT_NEAR((online_->fedTimes[1] - online_->fedTimes[0]) * 1000.0, c.stepMs, 1e-6);
  }
}

TEST_F(GyroFilterOnline, NewestFromListOrLatestTime) {
  filter_->gyroTimeList.reset();
  filter_->latestGyroTime = -1.0;
  testing::internal::CaptureStderr();
  // With neither a list nor a latest time, the plain identity comes back, without the half turn.
  ExpectQuat(filter_->GetOrient(9.5), Eigen::Quaterniond::Identity());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("MUST feed before get orient"),
            std::string::npos);
  // The early return comes before fed is set, so the next call still counts as the first and
  // starts at its own 9500 ms.
  EXPECT_TRUE(online_->fedTimes.empty());

  filter_->latestGyroTime = 9.6;  // used while there is no list
  filter_->GetOrient(9.5);
  // A fourth sample would fall near 9600.10 ms, just past the newest time of 9600.
  EXPECT_EQ(online_->fedTimes.size(), 3u);  // 9500, 9533.37, 9566.73
}

TEST_F(GyroFilterOnline, FailureRepeatsLastGoodAnswer) {
  filter_->gyroTimeList->assign({9.0, 10.0});
  const Eigen::Quaterniond good = GyroFilter::FilterToView(kFilterAnswer);
  ExpectQuat(filter_->GetOrient(9.5), good);
  ExpectQuat(filter_->lastGoodOnlineOrient, good);

  online_->status = 5;
  // Differs from the first answer, so returning it despite the error status would be noticed.
  online_->answer = Q(1, 0, 0, 0);
  testing::internal::CaptureStderr();
  // Nothing new is fed here, as the next step would be near 10000.50 ms and the newest is 10000.
  // Only the query runs, and it fails.
  ExpectQuat(filter_->GetOrient(9.9), good);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("getSmoothedFootageOrient error, code:5 current frame time:9900.000000ms, "
                     "gyro timestamp begin:9000.000000ms, gyro timestamp end:10000.000000ms,"),
            std::string::npos)
      << log;
  // windowSize is not set, so the message shows its fallback of 5. Fixed notation prints six
  // decimals, giving 33.366700 for 1000 / 29.97.
  EXPECT_NE(log.find(" window size:5.000000 frame duration:33.366700ms,"), std::string::npos)
      << log;
}

// Each false row differs from the true one in a single condition, so all three are shown to be
// needed.
TEST(GyroFilterTracking, SupportedOnlyForOfflineFullDirectionalAdaptive) {
  struct Case {
    int category;
    STABTYPE type;
    int filterType;
    bool want;
  } cases[] = {
      {0, vlm::Stabilizer::kFullDirectional, vlm::Stabilizer::kAdaptiveViewportFilter, true},
      {1, vlm::Stabilizer::kFullDirectional, vlm::Stabilizer::kAdaptiveViewportFilter, false},
      {0, vlm::Stabilizer::kZDirectional, vlm::Stabilizer::kAdaptiveViewportFilter, false},
      {0, vlm::Stabilizer::kFullDirectional, vlm::Stabilizer::kViewportFilter, false},
  };
  for (const Case& c : cases) {
    GyroFilter f;
    f.category = c.category;
    f.stabType = c.type;
    f.footageFilterType = c.filterType;
    GyroFilter::Lock lock(f.mutex);
    EXPECT_EQ(f.SupportTrackCameraOrientation(lock), c.want) << c.category << " " << c.type;
  }
}

// Walks through the lookup's outcomes in turn: no filter, a filter of the wrong kind, a working
// one, and a category that does not support tracking.
TEST(GyroFilterTracking, AdaptiveFilterKeepsTheSteeredPair) {
  GyroFilter f;
  f.category = GyroFilter::kCategoryOffline;
  f.stabType = vlm::Stabilizer::kFullDirectional;
  f.footageFilterType = vlm::Stabilizer::kAdaptiveViewportFilter;
  GyroFilter::Lock lock(f.mutex);
  // Marker values, checked below to show that a failed read leaves the outputs alone.
  double a = 7.0, b = 8.0;

  testing::internal::CaptureStderr();
  // Category, type and filter type all fit, so the lookup gets past the support test and stops at
  // the empty footageFilter.
  EXPECT_FALSE(f.GetCameraTrackOrientation(1.0, &a, &b, lock));
  f.UpdateCameraTrackOrientation(1.0, 0.1, 0.2, lock);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("filter not init yet"), std::string::npos);
  EXPECT_NE(log.find("failed get camera track orientation"), std::string::npos);
  EXPECT_NE(log.find("failed update camera track orientation"), std::string::npos);
  EXPECT_EQ(a, 7.0);
  EXPECT_EQ(b, 8.0);

  // The fake is an offline filter but not an adaptive one, so the result is a logged error and
  // null, not the fatal check.
  f.footageFilter = std::make_shared<FakeOfflineFilter>();
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.GetAdaptiveViewPortFilter(lock), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bad filter type, filter ptr: 0x"),
            std::string::npos);

  auto adaptive = std::make_shared<vlm::AdaptiveViewPortFilter>();
  // Eleven samples from 0.0 to 1.0 s put 0.5 s at index 5, the entry read below.
  for (int i = 0; i <= 10; ++i) adaptive->feed(Eigen::Quaterniond::Identity(), i * 0.1, -1.0);
  ASSERT_EQ(adaptive->commit(), 0);
  f.footageFilter = adaptive;
  ASSERT_EQ(f.GetAdaptiveViewPortFilter(lock), adaptive.get());
  f.UpdateCameraTrackOrientation(0.5, 0.3, 0.2, lock);  // the filter keeps (0.2, 0.3)
  EXPECT_NEAR(adaptive->anglePairs_[5].x(), 0.2, 1e-9);
  EXPECT_NEAR(adaptive->anglePairs_[5].y(), 0.3, 1e-9);
  ASSERT_TRUE(f.GetCameraTrackOrientation(0.5, &a, &b, lock));
  // The pair comes back in the order it was passed in, so the swap on writing and the swap on
  // reading cancel out.
  EXPECT_NEAR(a, 0.3, 1e-6);
  EXPECT_NEAR(b, 0.2, 1e-6);

  // The working filter is still in place; changing the category alone is enough to refuse it.
  f.category = GyroFilter::kCategoryOnline;
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.GetAdaptiveViewPortFilter(lock), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("current footage filter type: 2"),
            std::string::npos);
}

// Each of the first four rows meets one reason to skip the test. The last meets none and reaches
// the filter, whose true shows that the others did not get that far.
TEST(GyroFilterBoundary, SkippedForFixedOffStillAndAutoFov) {
  struct Case {
    int category;
    STABTYPE type;
    int filterType;
    bool want;
  } cases[] = {
      {10, vlm::Stabilizer::kFreeFootage, vlm::Stabilizer::kViewportFilter, false},
      {0, vlm::Stabilizer::kStabOff, vlm::Stabilizer::kViewportFilter, false},
      {0, vlm::Stabilizer::kStill, vlm::Stabilizer::kViewportFilter, false},
      {0, vlm::Stabilizer::kFreeFootage, vlm::Stabilizer::kAutoFovFilter, false},
      // The filter's own test answers true without a projection boundary.
      {0, vlm::Stabilizer::kFreeFootage, vlm::Stabilizer::kViewportFilter, true},
  };
  for (const Case& c : cases) {
    // Also supplies a footage filter, without which the last row would end in the fatal check.
    auto f = MakeFilter(c.category, c.type);
    f->footageFilterType = c.filterType;
    GyroFilter::Lock lock(f->mutex);
    EXPECT_EQ(f->CheckIfOutofBoundry(1.0, 0.03, vlm::kSweepVertical, lock), c.want);
  }
}

TEST(GyroFilterFields, LensOffsetTypeAndVideoTime) {
  auto f = MakeFilter(GyroFilter::kCategoryOffline, vlm::Stabilizer::kZDirectional);
  f->lensOffset = "2_1000_1000_1000";
  f->timeConverter = std::make_shared<GyroTimeConverter>();
  f->timeConverter->segmentTimeOffsets = {1000.0};
  GyroFilter::Lock lock(f->mutex);
  EXPECT_EQ(f->GetLensOffset(lock), "2_1000_1000_1000");
  EXPECT_EQ(f->GetStabType(lock), vlm::Stabilizer::kZDirectional);
  const vlm::IdxTimed frame(0, 500.0);
  // The expected value uses the same converter, so this checks only sensor index 0 and the change
  // from milliseconds to seconds.
  EXPECT_DOUBLE_EQ(f->VideoTimeToGyroTimeS(frame), f->timeConverter->ToGyroTimeMs(frame, 0) * 0.001);
}

// Samples named values across the range, starting at -1 for kStabOff, and three numbers without a
// name: 3 and 10 inside the range and -2 below it.
TEST(StabTypePrinter, NamesAndUnnamed) {
  struct Case {
    int value;
    const char* text;
  } cases[] = {
      {-1, "kStabOff"}, {0, "kStill"}, {2, "kFullDirectional"}, {6, "kBulletTime_Offline"},
      {9, "VLM_ABSOLUTE_HORIZON_LINE_REFINE"}, {13, "kStabOffWIthGravityAdjust"},
      {15, "kStabSwingMotion"}, {3, "Not named(3)"}, {10, "Not named(10)"},
      {-2, "Not named(-2)"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    os << static_cast<STABTYPE>(c.value);
    EXPECT_EQ(os.str(), c.text);
  }
}

using GyroFilterDeathTest = testing::Test;

TEST_F(GyroFilterDeathTest, LockWitnessAndFilterKind) {
  // This style runs the test binary again for each death check instead of only forking, which is
  // more reliable when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto f = MakeFilter(GyroFilter::kCategoryOffline, vlm::Stabilizer::kFullDirectional);
  // Tied to the right mutex but not holding it, so the ownership check is the one that fails.
  GyroFilter::Lock unlocked(f->mutex, std::defer_lock);
  EXPECT_DEATH(f->GetLensOffset(unlocked), "Check failed \\(lock.owns_lock\\(\\)\\)");
  EXPECT_DEATH(f->GetStabType(unlocked), "lock.owns_lock\\(\\)");
  EXPECT_DEATH(f->SupportTrackCameraOrientation(unlocked), "lock.owns_lock\\(\\)");
  EXPECT_DEATH(f->CheckIfOutofBoundry(0, 0, vlm::kSweepVertical, unlocked),
               "lock.owns_lock\\(\\)");
  // Left unset on purpose: the lock check ends the process before either is touched.
  double a, b;
  EXPECT_DEATH(f->GetCameraTrackOrientation(0, &a, &b, unlocked), "lock.owns_lock\\(\\)");
  EXPECT_DEATH(f->UpdateCameraTrackOrientation(0, 0, 0, unlocked), "lock.owns_lock\\(\\)");

  std::recursive_mutex other;
  // Holds a lock, but on a foreign mutex, so ownership passes and the comparison of mutexes has to
  // catch it.
  GyroFilter::Lock wrong(other);
  EXPECT_DEATH(f->GetLensOffset(wrong), "Check failed");

  // The offline fake is not a sliding-window filter, so the cast gives null and the check is
  // fatal.
  EXPECT_DEATH(f->ToOnlineFilter(), "CHECK_NE\\(p , nullptr\\)");
  f->footageFilter.reset();
  // An empty footageFilter fails in the same check as a filter of the wrong kind.
  EXPECT_DEATH(f->ToOfflineFilter(), "CHECK_NE\\(p , nullptr\\)");
  auto online = MakeFilter(GyroFilter::kCategoryOnline, vlm::Stabilizer::kFreeFootage);
  EXPECT_DEATH(online->ToOfflineFilter(), "CHECK_NE\\(p , nullptr\\)");
}

}  // namespace
}  // namespace zelrender
