#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Source/ExtraInfoAsset/AssetUtilFunc.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/VideoAsset/PlaneRotation/PlaneRotation.h"
#include "Source/VideoAsset/VideoAsset.h"
#include "Source/VideoAsset/test/video_fixture.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace test {
namespace {

using vlm_test::CapturedLog;
using vlm_test::Contains;

AssetUtil::MainRotationAngleFn Fixed(double radians) {
  return [radians](const vlm::Stabilizer::GyroDataVector&, const std::string&) { return radians; };
}

class PlaneRotation : public ::testing::Test {
 protected:
  // A clip whose trailer holds the gyro records of the stamps (56-byte, or
  // 20-byte raw).
  std::unique_ptr<VideoAsset> Clip(const std::vector<int64_t>& stamps, bool raw = false,
                                   const std::string& offset = MakeOffset(30, 1)) {
    const std::string path = dir_ / ("clip" + std::to_string(n_++) + ".mp4");
    if (!EncodeH264(path, false, 3)) return nullptr;
    Metadata m = BaseMetadata(1000, raw);
    if (!offset.empty()) m[keys::kOffset] = Text(offset);
    std::vector<Frame> frames;
    if (!stamps.empty()) frames.push_back({extra_info::FrameTypeGyro, GyroFrame(stamps, raw)});
    AppendTrailer(path, m, frames);
    auto asset = std::make_unique<VideoAsset>(path, kNoNet);
    if (!asset->Parse(static_cast<MetadataOption>(0x10001))) return nullptr;
    return asset;
  }

  vlm_test::TempDir dir_;
  int n_ = 0;
};

TEST_F(PlaneRotation, ClassifiesTheNormalisedAngle) {
  auto asset = Clip({1000, 2000, 3000});
  ASSERT_NE(asset, nullptr);
  constexpr double kTwoPi = 6.283185307179586;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double radians;
    int degrees;
    bool invalid;  // logs "invalid radians:"
  } cases[] = {
      {0.0, 0, false},
      {0.5, 0, false},
      {-0.5, 0, false},
      {1.0, 90, false},
      {3.0, 180, false},
      {4.5, 270, false},
      {6.0, 0, false},
      {1.0 + 3 * kTwoPi, 90, false},
      {-1.0, 0, true},
      {-kTwoPi + 1.0, 0, true},  // truncation toward zero leaves negative angles negative
      {0.7853981633974483, 0, true},
      {2.356194490192345, 0, true},
      {3.9269908169872414, 0, true},
      {5.497787143782138, 0, true},
      {-0.7853981633974483, 0, true},
      {std::nan(""), 0, true},
      {inf, 0, true},
      {-inf, 0, true},
      {1e12, 0, true},  // past 2^31 turns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radians);
    int degrees = -1;
    const std::string log = CapturedLog([&] {
      degrees = AssetUtil::ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(asset.get(),
                                                                               Fixed(c.radians));
    });
    EXPECT_EQ(degrees, c.degrees);
    EXPECT_EQ(Contains(log, "invalid radians:"), c.invalid) << log;
    EXPECT_EQ(Contains(log, "Plane Video, rotation angle:"), !c.invalid) << log;
    EXPECT_TRUE(Contains(log, "[ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree]")) << log;
  }
}

TEST_F(PlaneRotation, ReadsTheMiddleRecord) {
  struct Case {
    std::vector<int64_t> stamps;
    int64_t expected;
  } cases[] = {{{5000}, 5000}, {{1000, 2000, 3000}, 2000}, {{1000, 2000, 3000, 4000}, 3000}};
  for (const Case& c : cases) {
    auto asset = Clip(c.stamps);
    ASSERT_NE(asset, nullptr);
    vlm::Stabilizer::GyroDataVector seen;
    std::string offsetSeen;
    CapturedLog([&] {
      EXPECT_EQ(AssetUtil::ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(
                    asset.get(),
                    [&](const vlm::Stabilizer::GyroDataVector& s, const std::string& offset) {
                      seen = s;
                      offsetSeen = offset;
                      return 1.0;
                    }),
                90);
    });
    ASSERT_EQ(seen.size(), 1u);
    const double t = static_cast<double>(c.expected);
    EXPECT_DOUBLE_EQ(seen[0].time, t * 0.0010000000474974513);
    // GyroFrame's values: t * 0.001 + i.
    EXPECT_DOUBLE_EQ(seen[0].acc.x(), t * 0.001 + 0);
    EXPECT_DOUBLE_EQ(seen[0].acc.z(), t * 0.001 + 2);
    EXPECT_DOUBLE_EQ(seen[0].gyro.x(), t * 0.001 + 3);
    EXPECT_DOUBLE_EQ(seen[0].gyro.z(), t * 0.001 + 5);
    EXPECT_TRUE(seen[0].mag.isZero());
    EXPECT_EQ(offsetSeen, MakeOffset(30, 1));
  }
}

TEST_F(PlaneRotation, FailuresAnswerZeroWithTheirRecord) {
  struct Case {
    const char* name;
    std::vector<int64_t> stamps;
    bool raw;
    std::string offset;
    const char* message;
  } cases[] = {
      {"no offset", {1000}, false, "", "Invalid Offset:"},
      {"no gyro frame", {}, false, MakeOffset(30, 1), "GyroRawData is not FixGyroData type!"},
      {"raw 20-byte records",
       {1000, 2000},
       true,
       MakeOffset(30, 1),
       "RawGyroDataBuffer read index:1 error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asset = Clip(c.stamps, c.raw, c.offset);
    ASSERT_NE(asset, nullptr);
    bool called = false;
    int degrees = -1;
    const std::string log = CapturedLog([&] {
      degrees = AssetUtil::ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(
          asset.get(), [&](const vlm::Stabilizer::GyroDataVector&, const std::string&) {
            called = true;
            return 1.0;
          });
    });
    EXPECT_EQ(degrees, 0);
    EXPECT_TRUE(Contains(log, c.message)) << log;
    EXPECT_FALSE(called);
  }
}

TEST_F(PlaneRotation, OnlyVideoAssetsAreTurned) {
  auto video = Clip({1000});
  ASSERT_NE(video, nullptr);
  ExtraInfoAsset trailerOnly(video->Path(), "", kNoNet);
  ASSERT_TRUE(trailerOnly.Parse(MetadataOption::ExtraInfo));
  for (const Asset* asset :
       {static_cast<const Asset*>(nullptr), static_cast<const Asset*>(&trailerOnly)}) {
    const std::string log = CapturedLog([&] {
      EXPECT_EQ(AssetUtil::ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(asset, Fixed(1.0)),
                0);
    });
    EXPECT_FALSE(Contains(log, "Invalid Offset:")) << log;
    EXPECT_FALSE(Contains(log, "Plane Video")) << log;
  }
  // The real estimate answers one of the quarter turns.
  int degrees = -1;
  CapturedLog([&] {
    degrees = AssetUtil::ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(video.get());
  });
  EXPECT_TRUE(degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270) << degrees;
}

}  // namespace
}  // namespace test
}  // namespace zelrender
