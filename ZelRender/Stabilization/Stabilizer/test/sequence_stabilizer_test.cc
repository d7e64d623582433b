// The sequence stabiliser: quaternion lists from each source, the axis conversion, the lens
// time, the change query and the multi-IMU flags.
#include <gtest/gtest.h>

#include <memory>

#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "Stabilization/Stabilizer/test/fake_filters.h"

namespace zelrender {
namespace {

// The orientation queries are the creator's; these tests need none of them.
class TestSequenceStabilizer : public SequenceStabilizer {
 public:
  glm::quat GetStabilizationQuatAt(double) override { return {}; }
  glm::quat GetDirectionalQuatAt(double) override { return {}; }
  glm::mat4 GetStabilizationMatrixAt(double) override { return glm::mat4(1.0f); }
  glm::mat4 GetDirectionalMatrixAt(double) override { return glm::mat4(1.0f); }
};

// glm takes (w, x, y, z); the cases read x, y, z, w.
glm::quat G(float x, float y, float z, float w) { return glm::quat(w, x, y, z); }

// Components are compared one by one, so a quaternion with every sign flipped fails even though it
// is the same rotation. The cases below therefore pin signs as well as orientation.
void ExpectQuat(const glm::quat& got, const glm::quat& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6);
  EXPECT_NEAR(got.y, want.y, 1e-6);
  EXPECT_NEAR(got.z, want.z, 1e-6);
  EXPECT_NEAR(got.w, want.w, 1e-6);
}

// Unit inputs along each axis isolate one output component at a time. Together they fix the
// mapping (x, y, z, w) to (-y, z, -x, w), with w untouched. This is the conjugate of the mapping
// the quaternion lists are tested against further down, so the two must not be swapped.
TEST(QuatFromWendrellib, AxisConvention) {
  // sin 45° = cos 45°, so the last case is a quarter turn about x and checks that a mixed
  // quaternion keeps its w while x moves to -z.
  const float h = std::sqrt(0.5f);
  struct Case {
    glm::quat in, out;
  } cases[] = {
      {G(0, 0, 0, 1), G(0, 0, 0, 1)},
      {G(1, 0, 0, 0), G(0, 0, -1, 0)},
      {G(0, 1, 0, 0), G(-1, 0, 0, 0)},
      {G(0, 0, 1, 0), G(0, 1, 0, 0)},
      {G(h, 0, 0, h), G(0, 0, -h, h)},
  };
  for (const Case& c : cases) ExpectQuat(Stabilizer::QuatFromWendrellib(c.in), c.out);
}

class SequenceStabilizerTest : public testing::Test {
 protected:
  // The tests go on changing filter_ after this hand-over and expect the stabiliser to follow, so
  // it has to keep the shared object rather than a snapshot of its settings.
  void SetUp() override {
    filter_ = std::make_shared<GyroFilter>();
    filter_->stabType = vlm::Stabilizer::kFreeFootage;
    filter_->sweepTime = 16.5;
    filter_->footageFilter = std::make_shared<test::FakeOfflineFilter>();
    stab_.SetGyroFilter(filter_);
  }

  std::shared_ptr<GyroFilter> filter_;
  TestSequenceStabilizer stab_;
};

TEST_F(SequenceStabilizerTest, EmptyTimesGiveEmptyList) {
  EXPECT_TRUE(stab_.GetMultipleStabilizerQuaternions({}).empty());
}

// With stabilisation off, the list still has one entry per requested time: identity until a fixed
// orientation is set, then that orientation after the axis conversion.
TEST_F(SequenceStabilizerTest, StabOffUsesFixedOrientationOrIdentity) {
  filter_->stabType = vlm::Stabilizer::kStabOff;
  auto out = stab_.GetMultipleStabilizerQuaternions({1.0, 2.0, 3.0});
  ASSERT_EQ(out.size(), 3u);
  for (const glm::quat& q : out) ExpectQuat(q, G(0, 0, 0, 1));

  stab_.SetFixedOrientation(Eigen::Quaterniond(0.0, 1.0, 0.0, 0.0));  // x = 1
  out = stab_.GetMultipleStabilizerQuaternions({1.0, 2.0});
  ASSERT_EQ(out.size(), 2u);
  // (x, y, z, w) comes back as (y, -z, x, w).
  for (const glm::quat& q : out) ExpectQuat(q, G(0, 0, 1, 0));
}

// The times 100.9 and 101.99 must pick the entries at 100 and 101: the fraction is dropped, with
// neither rounding nor interpolation. Rounding would pick 101 and 102.
TEST_F(SequenceStabilizerTest, QueueEntriesAtWholeMilliseconds) {
  auto queue = std::make_shared<CircularQueue>("seq", 16);
  for (int64_t ms : {100, 101, 102}) {
    GyroQueueItem item;
    item.timestamp = ms;
    // Turns of 0, 1 and 2 radians about x keep the neighbours far apart, so picking the wrong
    // entry shows up in the comparison.
    item.second = glm::angleAxis(static_cast<float>(ms - 100), glm::vec3(1, 0, 0));
    queue->Push(item);
  }
  stab_.SetGyroQueue(queue);
  const auto out = stab_.GetMultipleStabilizerQuaternions({100.9, 101.99});
  ASSERT_EQ(out.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // Whole times hit stored entries exactly. For 101 the entry is about (0.479, 0, 0, 0.878), and
    // the list must hold (0, 0, 0.479, 0.878).
    const glm::quat s = queue->GetGyroData(100.0 + i).second;
    ExpectQuat(out[i], G(s.y, -s.z, s.x, s.w));
  }
}

// A failed query must not shorten the list: two times still give two identities. The log names the
// first requested time in seconds, 1500 ms as 1.5s.
TEST_F(SequenceStabilizerTest, GyroStabilizerFailureGivesIdentities) {
  stab_.SetGyroStabilizer(std::make_shared<vlm::Stabilizer::GyroStabilizer>(
      static_cast<vlm::Stabilizer::GYROTYPE>(0), static_cast<vlm::Stabilizer::FILTERTYPE>(0),
      static_cast<vlm::Stabilizer::VIDEOMODE>(0)));
  testing::internal::CaptureStderr();
  const auto out = stab_.GetMultipleStabilizerQuaternions({1500.0, 1600.0});
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "failed get quaternions, gyro timestamp: 1.5s"),
            std::string::npos);
  ASSERT_EQ(out.size(), 2u);
  for (const glm::quat& q : out) ExpectQuat(q, G(0, 0, 0, 1));
}

TEST_F(SequenceStabilizerTest, LensTimeThroughConverterAndSweep) {
  auto converter = std::make_shared<GyroTimeConverter>();
  converter->segmentTimeOffsets = {2000.0};
  filter_->timeConverter = converter;
  const vlm::IdxTimed frame(0, 40.0);
  // The expected value comes from the converter itself, so this checks the delegation and the
  // swapped argument order, not the arithmetic. Index 1 lies past the single segment offset and
  // must still give the converter's own answer.
  EXPECT_DOUBLE_EQ(stab_.GetLensTimeMs(0, frame), converter->ToGyroTimeMs(frame, 0));
  EXPECT_DOUBLE_EQ(stab_.GetLensTimeMs(1, frame), converter->ToGyroTimeMs(frame, 1));
  EXPECT_DOUBLE_EQ(stab_.GetSweepTimeMs(), 16.5);
  // Fake filter without a projection boundary: out; kStill: never out.
  EXPECT_TRUE(stab_.CheckIfOutofBoundry(frame, vlm::kSweepVertical));
  filter_->stabType = vlm::Stabilizer::kStill;
  EXPECT_FALSE(stab_.CheckIfOutofBoundry(frame, vlm::kSweepVertical));
}

TEST_F(SequenceStabilizerTest, VersionMovesWhenSourcesAreReplaced) {
  // The variable is both the caller's last known version and the place the current one is written
  // to. Starting at -1 makes the first query report a change, and repeating it at once must not.
  int64_t seen = -1;
  EXPECT_TRUE(stab_.CheckVersion(seen, &seen));
  EXPECT_FALSE(stab_.CheckVersion(seen, &seen));
  const int64_t before = seen;
  stab_.SetGyroQueue(std::make_shared<CircularQueue>("v", 4));
  EXPECT_TRUE(stab_.CheckVersion(seen, &seen));
  EXPECT_NE(seen, before);
  EXPECT_FALSE(stab_.CheckVersion(seen, &seen));
  // This is the same filter object as in SetUp, yet it must count as a change: the setter call
  // moves the version, not a difference in the pointer.
  stab_.SetGyroFilter(filter_);
  EXPECT_TRUE(stab_.CheckVersion(seen, &seen));
  EXPECT_EQ(stab_.AsSequenceStabilizer(), &stab_);
}

// Without the multi-IMU flag, the setter is refused and the getter answers false, each with its
// own log line. One capture spans both calls. Once the flag is set, the same setter call takes
// effect.
TEST_F(SequenceStabilizerTest, MultiImuFlags) {
  testing::internal::CaptureStderr();
  stab_.SetMultiVlmStabilizerAligned(true);
  EXPECT_FALSE(stab_.GetMultiVlmStabilizerAligned());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("current stabilizer not has multi imu, set multi vlm::stabilizer aligned "
                     "fail"),
            std::string::npos);
  EXPECT_NE(log.find("current stabilizer not has multi imu, get multi vlm::stabilizer aligned "
                     "return false"),
            std::string::npos);

  stab_.SetMultiImu(true);
  stab_.SetMultiVlmStabilizerAligned(true);
  EXPECT_TRUE(stab_.GetMultiVlmStabilizerAligned());
  // The pair has two slots even when no stabiliser was stored, so callers must check each pointer
  // and not the size.
  const auto both = stab_.GetMultiVlmStabilizer();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], nullptr);
  EXPECT_EQ(both[1], nullptr);
}


// Switching the filter to kStabOff and having no filter at all give the same answer, -1, so a
// caller cannot tell them apart by type.
TEST_F(SequenceStabilizerTest, StabTypeIsTheFiltersOrOffWithoutOne) {
  EXPECT_EQ(stab_.GetStabType(), int(vlm::Stabilizer::kFreeFootage));
  filter_->stabType = vlm::Stabilizer::kStabOff;
  EXPECT_EQ(stab_.GetStabType(), -1);
  TestSequenceStabilizer bare;
  EXPECT_EQ(bare.GetStabType(), -1);
}

}  // namespace
}  // namespace zelrender
