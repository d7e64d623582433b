/*
 * Checks four record types that read a raw buffer as fixed-size items: exposure, three-A, time map
 * and timelapse. Small builders make buffers with simple, known values, so expected results can be
 * worked out by hand, and the makers are also given short or inconsistent input that they must
 * answer with null. Conversions between times are then tried with NaN, infinities and huge values,
 * where the answer may be clamped, NaN or the input itself, depending on the record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedThreeARawData.h"
#include "Stabilization/FixedTimeMapRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "Stabilization/test/record_fixtures.h"
#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using test::MemOf;
using test::MemOfBytes;
using vlm::test::CountOf;
using vlm::test::LogCapture;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<RawExposureItem> Exposures(int count, int64_t step, double shutter = 0.01) {
  std::vector<RawExposureItem> items;
  for (int i = 0; i < count; ++i) items.push_back({i * step, shutter * (i + 1)});
  return items;
}

TEST(ExposureRawData, NearestIndex) {
  // Items sit at 0, 1000, 2000 and 3000. The midpoint 1500 goes to the later item and 1499 to the
  // earlier one, values outside the range take the nearest end, and NaN is expected to give index
  // 1, not 0.
  auto buffer = MemOf(Exposures(4, 1000));
  const struct {
    double v;
    int32_t want;
  } cases[] = {{1500, 2}, {1499, 1}, {-50, 0}, {9999, 3}, {3000, 3}, {0, 0}, {kNaN, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(FixedExposureRawData::NearestIndexToExposureTimeOffset(c.v, *buffer), c.want) << c.v;
  }
  auto one = MemOf(Exposures(1, 1000));
  LogCapture capture;
  EXPECT_EQ(FixedExposureRawData::NearestIndexToExposureTimeOffset(5000, *one), 0);
  EXPECT_EQ(CountOf(capture.Stop(), "exposure data only has one item, this is a unlikely path"),
            1u);
}

TEST(ExposureRawData, VideoPtsToSystemTime) {
  auto record = FixedExposureRawData::Make({0.0, 2000.0}, MemOf(Exposures(100, 33)), 1.0);
  ASSERT_NE(record, nullptr);
  // 2000 / 33 is about 60.6, so the second segment starts at record 61 (2013, 13 away) rather than
  // 60 (1980, 20 away).
  EXPECT_EQ(record->FirstFrameIndexOffsets(), (std::vector<int32_t>{0, 61}));
  // A rate of 30 is expected to act as 30000 / 1001 = 29.97 frames per second, so one second is
  // position 29.97 and the time is 957 + 33 * 0.97, about 989.01.
  record->SetFrameRate(30.0);
  // p = 29.97..., k = 30, d ~ 0.03: between records 29 and 30.
  const double p = 1.0 * 29.97002997002997;
  EXPECT_NEAR(record->SystemTimestampMsFromVideoPts({0, 1000.0}), 29 * 33 + 33 * (p - 29), 1e-9);
  EXPECT_EQ(record->SystemTimestampMsFromVideoPts({0, 0.0}), 0.0);
  // Segment 1 starts at record 61; whole frame positions take the record itself.
  EXPECT_EQ(record->SystemTimestampMsFromVideoPts({1, 1000.0 / 29.97002997002997 * 3}),
            64 * 33.0);
  // Past the last record both neighbours clamp to it.
  EXPECT_EQ(record->SystemTimestampMsFromVideoPts({1, 10000.5}), 99 * 33.0);
  // Before the first record: clamped to record 0.
  EXPECT_EQ(record->SystemTimestampMsFromVideoPts({0, -50.0}), 0.0);
  EXPECT_EQ(record->SystemTimestampMsFromVideoPts({0, -5000.0}), 0.0);
  // The finite 1e300 gets the same NaN as infinity, whereas the moderate out-of-range times above
  // are clamped to the first or last record.
  for (double t : {kNaN, kInf, -kInf, 1e300, -1e300}) {
    EXPECT_TRUE(std::isnan(record->SystemTimestampMsFromVideoPts({0, t}))) << t;
  }
}

TEST(ExposureRawData, HostileFrameRates) {
  for (double fps : {0.0, -30.0, kNaN, kInf}) {
    auto record = FixedExposureRawData::Make({0.0}, MemOf(Exposures(10, 33)), 1000.0);
    ASSERT_NE(record, nullptr);
    record->SetFrameRate(fps);
    for (double t : {0.0, 500.0, -500.0, 1e300}) {
      const double ms = record->SystemTimestampMsFromVideoPts({0, t});
      // The last of the ten records is at 297, which the scale of 1000 turns into 0.297 ms.
      // Whatever the frame rate, an answer must lie inside the recorded span or be NaN.
      EXPECT_TRUE(std::isnan(ms) || (ms >= 0.0 && ms <= 9 * 33 / 1000.0)) << fps << " " << t;
    }
  }
}

TEST(ExposureRawData, ShutterSpeed) {
  // The scale of 1000 puts the records at 0, 1, 2 and 3 ms, so 0.5 is a tie that goes to the later
  // record (0.02) and 2.9 is nearest to the last (0.04). NaN takes the first record here, unlike
  // in NearestIndexToExposureTimeOffset.
  auto record = FixedExposureRawData::Make({0.0}, MemOf(Exposures(4, 1000)), 1000.0);
  ASSERT_NE(record, nullptr);
  const struct {
    double ms;
    double want;
  } cases[] = {{0.0, 0.01}, {0.5, 0.02}, {1.0, 0.02}, {2.9, 0.04}, {50.0, 0.04},
               {-10.0, 0.01}, {kNaN, 0.01}, {kInf, 0.04}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(record->GetShutterSpeed(c.ms), c.want) << c.ms;
  EXPECT_EQ(record->Size(), 4u);
  EXPECT_EQ(record->GetExposureTimeOffsetListMs(), std::vector<double>{0.0});
}

TEST(ExposureRawData, MakerRefusesBrokenData) {
  EXPECT_EQ(FixedExposureRawData::Make({0.0}, nullptr, 1.0), nullptr);
  // Lengths 0 to 15 hold no complete 16-byte item.
  for (size_t bytes = 0; bytes < 16; ++bytes) {
    EXPECT_EQ(FixedExposureRawData::Make({0.0}, MemOfBytes(std::vector<uint8_t>(bytes), 16), 1.0),
              nullptr);
  }
  // There are bytes enough for two records, but the buffer declares 8 bytes per item instead of
  // the 16 used in the other calls.
  EXPECT_EQ(FixedExposureRawData::Make({0.0}, MemOfBytes(std::vector<uint8_t>(32), 8), 1.0),
            nullptr);
  // One whole item is enough: the 15 bytes after it do not make the data invalid.
  EXPECT_NE(FixedExposureRawData::Make({0.0}, MemOfBytes(std::vector<uint8_t>(31), 16), 1.0),
            nullptr);
}

RawThreeAItem ThreeA(uint32_t ms, uint32_t iso) {
  RawThreeAItem item{};
  item.timestamp = ms;
  // The ISO sits from bit 19 upward, which leaves it 13 bits, so iso must stay below 8192. The low
  // bits are nonzero so that a reader that does not shift them away gives a wrong number.
  item.isoWord = (iso << 19) | 0x1234;
  return item;
}

TEST(ThreeARawData, IsoAndItems) {
  // ISO is interpolated between neighbours: 175 gives 200 + 200 * 0.75 = 350. Times outside
  // 100..200 take the nearest end, and NaN the first item.
  auto record = FixedThreeARawData::Make(0.0, MemOf(std::vector<RawThreeAItem>{
                                                  ThreeA(100, 200), ThreeA(200, 400)}));
  ASSERT_NE(record, nullptr);
  const struct {
    double ms;
    unsigned want;
  } cases[] = {{150, 300}, {50, 200}, {100, 200}, {500, 400}, {175, 350}, {kNaN, 200}};
  for (const auto& c : cases) EXPECT_EQ(record->GetISOValue(c.ms), c.want) << c.ms;
  RawThreeAItem item{};
  // 120 is nearer to the item at 100, yet the one at 200 is expected: GetItem does not pick by
  // distance.
  ASSERT_TRUE(record->GetItem(120, item));
  EXPECT_EQ(item.timestamp, 200u);
  EXPECT_FALSE(record->IsStream());

  // The offset of -1000 turns 1150 into 150, midway between the items, so 400 and 100 give 250.
  // The falling pair would catch an unsigned 100 - 400 that wraps.
  auto falling = FixedThreeARawData::Make(
      -1000.0, MemOf(std::vector<RawThreeAItem>{ThreeA(100, 400), ThreeA(200, 100)}));
  EXPECT_EQ(falling->GetISOValue(1150), 250u);

  // Unlike exposure data, an empty buffer is accepted here as long as its item size is 48; queries
  // then answer 0 and false.
  auto empty = FixedThreeARawData::Make(0.0, MemOfBytes({}, 48));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetISOValue(10), 0u);
  EXPECT_FALSE(empty->GetItem(10, item));
  EXPECT_EQ(FixedThreeARawData::Make(0.0, MemOfBytes({}, 16)), nullptr);
}

// Lays out a 24-byte header, 32 bytes per range and 16 bytes per map item, so one range and two
// map items take 24 + 32 + 32 = 88 bytes. The range bytes keep the 0xAB fill.
std::vector<uint8_t> TimeMapFrame(const std::vector<RawTimeMapItem>& map, uint32_t ranges = 1) {
  RawTimeMapHeader header{};
  header.rangeCount = ranges;
  header.rangeSize = ranges * 32;
  header.mapCount = static_cast<uint32_t>(map.size());
  header.mapSize = header.mapCount * 16;
  std::vector<uint8_t> frame(24 + header.rangeSize + header.mapSize, 0xAB);
  std::memcpy(frame.data(), &header, 24);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!map.empty()) std::memcpy(frame.data() + 24 + header.rangeSize, map.data(), header.mapSize);
  return frame;
}

std::shared_ptr<FixedTimeMapRawData> TimeMapOf(const std::vector<uint8_t>& frame) {
  return FixedTimeMapRawData::Make(
      kerfa::ReadOnlyBufferRef(frame.data(), static_cast<int>(frame.size())));
}

TEST(TimeMapRawData, MapsSourceToOrigin) {
  // The two points give a slope of 2, so 500 maps to 1000. Past the last point the line goes on
  // (1500 to 3000), but before the first it does not: -100 gives 0, not -200.
  const auto frame = TimeMapFrame({{0, 0}, {1000, 2000}});
  auto record = TimeMapOf(frame);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(0, std::memcmp(record->Data(), frame.data(), frame.size()));
  const struct {
    double ms;
    double want;
  } cases[] = {{500, 1000}, {1500, 3000}, {-100, 0}, {0, 0}, {1000, 2000}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(record->MapToOriginSrcTimeMs(c.ms), c.want);
  EXPECT_TRUE(std::isnan(record->MapToOriginSrcTimeMs(kNaN)) ||
              record->MapToOriginSrcTimeMs(kNaN) == 0.0);
  // Both points share source time 5, so there is no slope to extend, and the query at 10 must take
  // the last point's 9.
  auto flat = TimeMapOf(TimeMapFrame({{5, 1}, {5, 9}}, 0));
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->MapToOriginSrcTimeMs(10), 9.0);
}

TEST(TimeMapRawData, MakerRefusesBrokenFrames) {
  auto withHeader = [](RawTimeMapHeader h, size_t tail) {
    std::vector<uint8_t> frame(24 + tail, 0);
    std::memcpy(frame.data(), &h, 24);
    return frame;
  };
  // Header values go in as range size, range count, map size, map count. 0x08000000 * 32 and
  // 0x10000000 * 16 are both 2^32, which 32-bit arithmetic would turn into 0, matching the stated
  // size. In the last row the sizes do agree, but 24 + 0xFFFFFFE0 + 16 would wrap to 8 and seem to
  // fit the 40-byte frame.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(23, 0),
      TimeMapFrame({}),                                     // no map item
      withHeader({32, 1, 16, 1, {}}, 47),                   // shorter than its items
      withHeader({31, 1, 16, 1, {}}, 64),                   // range sizes disagree
      withHeader({32, 1, 32, 1, {}}, 80),                   // map sizes disagree
      withHeader({0, 0x08000000, 16, 1, {}}, 16),           // 2^32 bytes of ranges in 32 bits
      withHeader({0, 0, 0, 0x10000000, {}}, 16),            // 2^32 bytes of map items
      withHeader({0xFFFFFFE0u, 0x7FFFFFFu, 16, 1, {}}, 16), // sizes near the 32-bit end
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(TimeMapOf(bad[i]), nullptr) << i;
}

std::vector<RawTimelapseItem> Timelapse(int count, double stepMs, double scale) {
  std::vector<RawTimelapseItem> items;
  for (int i = 0; i < count; ++i) {
    items.push_back({static_cast<int64_t>(std::llround((5000 + i * stepMs) * scale))});
  }
  return items;
}

TEST(TimelapseRawData, Conversions) {
  auto record = FixedTimelapseRawData::Make(30.0, MemOf(Timelapse(10, 2000, 1000)));
  ASSERT_NE(record, nullptr);
  record->SetTimestampScale(1000.0);
  // 66.7 ms at 29.97 frames per second is position 1.999, which goes to frame 2, and capture 2 is
  // at 5000 + 2 * 2000 = 9000.
  EXPECT_EQ(record->SystemTimestampFromVideoPts(66.7), 9000.0);
  EXPECT_NEAR(record->SystemTimestampToVideoPts(9000.0), 2 * 1000 / 29.97002997002997, 1e-9);
  // A tie goes to the later frame.
  EXPECT_NEAR(record->SystemTimestampToVideoPts(10000.0), 3 * 1000 / 29.97002997002997, 1e-9);
  EXPECT_EQ(record->SystemTimestampToVideoPts(0.0), 0.0);
  EXPECT_EQ(record->SystemTimestampFromVideoPts(1e6), 5000.0 + 9 * 2000);
  EXPECT_EQ(record->SystemTimestampFromVideoPts(-500), 5000.0);
  EXPECT_EQ(record->TimeList().size(), 10u);
  EXPECT_EQ(record->TimeList()[3], 11000.0);
  EXPECT_DOUBLE_EQ(record->Interval(), 2.0);

  // At 1 fps the two directions differ. Going to system time the rate becomes 30, so 34 ms is
  // about frame 1 (5100); going back, one frame still counts as 1000 ms.
  auto oneFps = FixedTimelapseRawData::Make(1.0, MemOf(Timelapse(5, 100, 1)));
  LogCapture capture;
  EXPECT_EQ(oneFps->SystemTimestampFromVideoPts(34.0), 5100.0);
  EXPECT_EQ(CountOf(capture.Stop(), "fix frame rate to 30.0"), 1u);
  EXPECT_EQ(oneFps->SystemTimestampToVideoPts(5100.0), 1000.0);

  // 25 is used as given: 80 ms is exactly two frames of 40 ms.
  auto other = FixedTimelapseRawData::Make(25.0, MemOf(Timelapse(5, 100, 1)));
  EXPECT_EQ(other->SystemTimestampFromVideoPts(80.0), 5200.0);
  EXPECT_EQ(other->SystemTimestampToVideoPts(5200.0), 80.0);
  // One capture has no spacing to measure, so the interval is expected to be 1.0; the pair below,
  // 2000 apart, gives 2.0.
  EXPECT_EQ(FixedTimelapseRawData::Make(25.0, MemOf(Timelapse(1, 0, 1)))->Interval(), 1.0);
  auto two = FixedTimelapseRawData::Make(25.0, MemOf(std::vector<RawTimelapseItem>{{0}, {2000}}));
  EXPECT_EQ(two->Interval(), 2.0);
}

TEST(TimelapseRawData, HostileTimesAndRates) {
  for (double fps : {30.0, 1.0, 0.0, -30.0, kNaN}) {
    auto record = FixedTimelapseRawData::Make(fps, MemOf(Timelapse(4, 100, 1)));
    ASSERT_NE(record, nullptr);
    for (double t : {kNaN, kInf, -kInf, 1e300, -1e300}) {
      const double got = record->SystemTimestampFromVideoPts(t);
      // Three outcomes are allowed: the input unchanged, NaN for NaN (which needs its own test
      // because NaN never equals itself), or a time within the captures, 5000 to 5300.
      EXPECT_TRUE(got == t || (std::isnan(t) && std::isnan(got)) || (got >= 5000 && got <= 5300))
          << fps << " " << t;
      record->SystemTimestampToVideoPts(t);  // any double, never an abort
    }
  }
  // An empty record answers its input both ways.
  FixedTimelapseRawData empty(30.0, MemOfBytes({}, 8));
  EXPECT_EQ(empty.SystemTimestampFromVideoPts(123.0), 123.0);
  EXPECT_EQ(empty.SystemTimestampToVideoPts(456.0), 456.0);
  // Seven bytes fall one short of a single 8-byte item.
  EXPECT_EQ(FixedTimelapseRawData::Make(30.0, MemOfBytes(std::vector<uint8_t>(7), 8)), nullptr);
  EXPECT_EQ(FixedTimelapseRawData::Make(30.0, nullptr), nullptr);
}

}  // namespace
}  // namespace zelrender
