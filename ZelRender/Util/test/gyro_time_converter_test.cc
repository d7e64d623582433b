/*
 * Checks how a segment index and a time in ms become a time on the gyro's clock. The plain result
 * is the segment's offset plus the time plus gyroTimeOffset; exposures, a fixed frame time, a time
 * map or timelapse captures then alter it. Most tests start from the two-segment converter of
 * Plain() and set one more field at a time, so the field just set explains the change in the
 * expected number. Raw records are built in memory, and the two fallbacks that warn must do so
 * exactly once.
 */
#include "Util/GyroTimeConverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using vlm::test::CountOf;
using vlm::test::LogCapture;

template <typename Item>
std::shared_ptr<RawDataMemBuffer> MemOf(const std::vector<Item>& items) {
  return std::make_shared<RawDataMemBuffer>(
      kerfa::WritableBufferRef(items.data(), static_cast<int>(items.size() * sizeof(Item))),
      sizeof(Item));
}

// Exposures every 33 ms from system time 1000, each open for `shutter` seconds.
std::shared_ptr<FixedExposureRawData> Exposures(double shutter) {
  // Record i starts at 1000 + 33 * i, so a result tells which record was picked: 1099 before the
  // shutter correction is record 3.
  std::vector<RawExposureItem> items;
  for (int i = 0; i < 200; ++i) items.push_back({1000 + 33 * i, shutter});
  auto record = FixedExposureRawData::Make({1000.0}, MemOf(items), 1.0);
  record->SetFrameRate(30.0);
  return record;
}

GyroTimeConverter Plain() {
  GyroTimeConverter converter;
  converter.segmentTimeOffsets = {1000.0, 5000.0};
  return converter;
}

TEST(GyroTimeConverter, SegmentOffsets) {
  GyroTimeConverter converter = Plain();
  EXPECT_EQ(converter.ToGyroTimeMs({1, 40.0}, 0), 5040.0);
  // Only segments 0 and 1 have offsets. An index past the end or below zero gives 0.0 and one log
  // record naming the segment, not an out-of-range read.
  for (int segment : {2, -1}) {
    LogCapture capture;
    EXPECT_EQ(converter.ToGyroTimeMs({segment, 40.0}, 0), 0.0);
    EXPECT_EQ(CountOf(capture.Stop(), "GyroTimeConverter can not get gyro time offset, segment: " +
                                          std::to_string(segment)),
              1u);
  }
  // The global offset is added on top of the segment's: 1000 + 0 - 10 = 990.
  converter.gyroTimeOffset = -10.0;
  EXPECT_EQ(converter.ToGyroTimeMs({0, 0.0}, 0), 990.0);
  EXPECT_EQ(GyroTimeConverter().ToGyroTimeMs({0, 0.0}, 0), 0.0);
}

TEST(GyroTimeConverter, ExposureResolution) {
  GyroTimeConverter converter = Plain();
  converter.resolveMethod = GyroTimestampResolveMethod::kExposureData;
  LogCapture capture;
  // Asking for exposure data without having it falls back to the segment offset, 5000 + 40, and
  // warns.
  EXPECT_EQ(converter.ToGyroTimeMs({1, 40.0}, 0), 5040.0);
  EXPECT_EQ(CountOf(capture.Stop(),
                    "use exposure data map gyro timestamp, but empty, stabilizer maybe bad effect"),
            1u);

  // With exposures the time moves back by half the shutter.
  GyroTimeConverter offsets = Plain();
  offsets.exposures = {Exposures(0.02)};
  // The method is still the default here, so the base is 1000 + 40; half of the 20 ms shutter
  // takes off 10.
  EXPECT_DOUBLE_EQ(offsets.ToGyroTimeMs({0, 40.0}, 0), 1030.0);
  EXPECT_DOUBLE_EQ(offsets.ToGyroTimeMs({0, 40.0}, 1), 1030.0);  // one sensor: entry 0

  // Exposure mapping: frame 3 of segment 0 is record 3.
  converter.exposures = {Exposures(0.02), Exposures(0.04)};
  // About 100.1 ms: frame 3 at the real rate of 30 * 1000 / 1001, not at 30 fps.
  const double frame3 = 3 * 1000.0 / 29.97002997002997;
  EXPECT_DOUBLE_EQ(converter.ToGyroTimeMs({0, frame3}, 0), 1000 + 3 * 33 - 10.0);
  EXPECT_DOUBLE_EQ(converter.ToGyroTimeMs({0, frame3}, 1), 1000 + 3 * 33 - 20.0);
  // Sensor 7 has no record, so entry 0 and its 10 ms correction apply, giving 1089 as for sensor
  // 0.
  EXPECT_DOUBLE_EQ(converter.ToGyroTimeMs({0, frame3}, 7), 1000 + 3 * 33 - 10.0);
}

TEST(GyroTimeConverter, FixedFrameTimeAndTimeMap) {
  GyroTimeConverter converter = Plain();
  converter.fixedFrameTime = 250.0;
  EXPECT_EQ(converter.ToGyroTimeMs({0, 0.0}, 0), 1250.0);
  // The position's own time is ignored once the frame time is fixed: 1000 + 250 for both 0 and
  // 9999.
  EXPECT_EQ(converter.ToGyroTimeMs({0, 9999.0}, 0), 1250.0);

  // Time map (0 -> 0), (1000 -> 2000).
  std::vector<uint8_t> frame(24 + 32, 0);
  // The 32 and 2 agree with the 32 bytes and two pairs of doubles copied in behind the 24 bytes;
  // the 8 bytes after these four words stay zero.
  const uint32_t header[4] = {0, 0, 32, 2};
  std::memcpy(frame.data(), header, sizeof(header));
  const double map[4] = {0.0, 0.0, 1000.0, 2000.0};
  std::memcpy(frame.data() + 24, map, sizeof(map));
  converter.timeMap = FixedTimeMapRawData::Make(
      kerfa::ReadOnlyBufferRef(frame.data(), static_cast<int>(frame.size())));
  ASSERT_NE(converter.timeMap, nullptr);
  // The fixed frame time wins over the map, which is consulted only after the reset below. Then
  // 500 maps to 1000, and the segment offset is added: 2000 and 6000.
  EXPECT_EQ(converter.ToGyroTimeMs({0, 500.0}, 0), 1250.0);
  converter.fixedFrameTime.reset();
  EXPECT_EQ(converter.ToGyroTimeMs({0, 500.0}, 0), 2000.0);
  EXPECT_EQ(converter.ToGyroTimeMs({1, 500.0}, 0), 6000.0);
}

TEST(GyroTimeConverter, Timelapse) {
  // One capture every 2 s from system time 1000; played at 30 fps.
  std::vector<RawTimelapseItem> items;
  for (int i = 0; i < 20; ++i) items.push_back({1000 + 2000 * i});
  auto timelapse = FixedTimelapseRawData::Make(30.0, MemOf(items));
  GyroTimeConverter converter;
  converter.segmentTimeOffsets = {5000.0};
  converter.timelapse = timelapse;
  converter.resolveMethod = GyroTimestampResolveMethod::kExposureData;  // not consulted
  // The segment starts at capture 2 (video 66.7 ms); 3 frames later is capture 5.
  EXPECT_EQ(converter.ToGyroTimeMs({0, 3 * 1000.0 / 29.97002997002997}, 0), 11000.0);
  EXPECT_EQ(GyroTimeConverter::ConvertToGyroTimeMs({0, 0.0}, 5000.0, 7.0,
                                                   GyroTimestampResolveMethod::kSegmentOffset, 0,
                                                   {}, timelapse),
            5007.0);
}

}  // namespace
}  // namespace zelrender
