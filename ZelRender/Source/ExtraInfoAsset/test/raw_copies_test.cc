/*
 * Tests the copy calls of ExtraInfoAsset against camera files that the fixture builds in memory:
 * whole frames as bytes, records cut to a time window, and damaged input. A test builds a file,
 * makes an asset from its bytes, a local path or a loopback URL, calls Parse, and compares what
 * comes out with the frames that went in. The expected indices follow from the start, count and
 * step given to Stamps, so a changed frame in RawVideo means working them out again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ExtraInfoAsset/test/asset_fixture.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/FixedThreeARawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "iosource/test/media_test_support.h"
#include "vlm_test/test_support.h"
// After Eigen (pulled in by the records): the resolver header that httplib includes defines _res.
#include "Source/ExtraInfoAsset/test/file_server.h"

namespace zelrender {
namespace {

using namespace test;  // NOLINT
using vlm::test::CountOf;
using vlm::test::LogCapture;

// Same value as kNoNetworkId in ExtraInfoIOParam.h, so these assets are tied to no network.
constexpr int64_t kNoNet = -2147483648LL;

// Every consumed gyro item's bytes, in order.
Bytes Consumed(const std::shared_ptr<GyroRawData>& data, size_t itemSize) {
  // A null record gives empty bytes, so a comparison fails plainly instead of crashing, and
  // callers may pass the answer of a copy call straight in.
  Bytes out;
  if (!data) return out;
  // The result does not depend on how the record splits its items into batches, since each call
  // appends count * itemSize bytes. itemSize must match the record's layout: 20 for raw gyro, 56
  // for the other form.
  data->Consume(7, [&](void* items, size_t count, size_t, bool&) {
    const auto* p = static_cast<const uint8_t*>(items);
    out.insert(out.end(), p, p + count * itemSize);
  });
  return out;
}

Bytes Of(const kerfa::WritableBufferRef& b) { return Bytes(b.Data(), b.Data() + b.Size()); }

// A raw-gyro video: first frame at 5,000,000 µs, items every 10 ms, and every other frame kind.
struct RawVideo {
  // Item i is stamped 4,000,000 + i * 10,000 µs, so the first frame falls on item 100 and the last
  // item, 399, is at 7,990,000.
  Bytes gyro = GyroFrame(Stamps(4'000'000, 400, 10'000), true);
  Bytes exposure = ExposureFrame(Stamps(5'000'000, 100, 33'000));
  Bytes timelapse = TimelapseFrame(Stamps(5'000'000, 50, 1'000'000));
  Bytes threeA = ThreeAFrame({5000, 5500, 6000, 6500, 7000, 7500});
  Bytes blob = Bytes{9, 8, 7, 6, 5};
  // Members are initialised in declaration order, so file has to stay below the frames it packs.
  // It holds no anchors, time map or secondary exposure frame, which gives ByteCopies its absent
  // cases.
  Bytes file = MakeCameraFile(3, BaseMetadata(5'000'000, true),
                              {{extra_info::FrameTypeGyro, gyro},
                               {extra_info::FrameTypeExposure, exposure},
                               {extra_info::FrameTypeFramePts, timelapse},
                               {extra_info::FrameTypeAAAData, threeA},
                               {extra_info::FrameTypeThumbnail, blob},
                               {extra_info::FrameTypeGps, Bytes{1, 2}},
                               {extra_info::FrameTypeSpeed, Bytes{3}},
                               {extra_info::FrameTypeGyroSecondary, gyro}});
};

TEST(RawCopies, ByteCopies) {
  RawVideo v;
  // Before Parse the copies answer empty, null or 0 although the frames are in the bytes.
  ExtraInfoAsset unparsed(v.file, true);
  EXPECT_EQ(unparsed.CopyThumbnailData().Size(), 0);
  EXPECT_EQ(unparsed.CopyGyroRawData(false), nullptr);
  EXPECT_EQ(unparsed.GetGyroDataSize(), 0);

  ExtraInfoAsset asset(v.file, true);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(Of(asset.CopyThumbnailData()), v.blob);
  EXPECT_EQ(Of(asset.CopyGpsData()), (Bytes{1, 2}));
  EXPECT_EQ(Of(asset.CopySpeedData()), (Bytes{3}));
  EXPECT_EQ(Of(asset.CopyGryoData()), v.gyro);
  EXPECT_EQ(Of(asset.CopySecondaryGryoData()), v.gyro);
  EXPECT_EQ(Of(asset.CopyExposureData()), v.exposure);
  EXPECT_EQ(Of(asset.CopyThreeAData()), v.threeA);
  EXPECT_EQ(Of(asset.CopyTimelapseData()), v.timelapse);
  EXPECT_EQ(asset.CopyAnchorsData().Size(), 0);
  EXPECT_EQ(asset.CopyTimeMapData().Size(), 0);
  EXPECT_EQ(asset.CopyTimeMapRawData(), nullptr);
  EXPECT_EQ(asset.GetGyroDataSize(), static_cast<int>(v.gyro.size()));
  EXPECT_EQ(asset.GetThreeADataSize(), static_cast<int>(v.threeA.size()));
  EXPECT_TRUE(asset.HasSecondaryGyroData());
  EXPECT_FALSE(asset.HasSecondaryExporsure());
  // 40 bytes from offset 20 are bytes 20 to 59, the second and third raw items.
  EXPECT_EQ(Of(asset.CopyGyroData(3, 40, 20)), Bytes(v.gyro.begin() + 20, v.gyro.begin() + 60));
  // The frame has 400 * 20 = 8000 bytes, so 40 bytes from 7980 would end at 8020. A range that
  // runs over the end gives nothing, not a shortened copy.
  EXPECT_EQ(asset.CopyGyroData(3, 40, v.gyro.size() - 20).Size(), 0);
}

// Windows in media time: raw gyro stamps are µs, first frame 5,000 ms.
TEST(RawCopies, WindowsInBothTimeBases) {
  RawVideo v;
  vlm_test::TempDir dir;
  const std::string path = dir / "raw.mp4";
  WriteFile(path, v.file);
  ExtraInfoAsset fileAsset(path, "", kNoNet);
  ExtraInfoAsset memAsset(v.file, true);
  // Declared before remoteAsset, so it is destroyed after it and still answers for as long as the
  // asset lives.
  test::FileServer server;
  ExtraInfoAsset remoteAsset(server.Put("/raw.mp4", std::string(v.file.begin(), v.file.end())),
                             "", kNoNet);
  // The same expectations run on all three assets: how the bytes are reached must not change a
  // window.
  for (ExtraInfoAsset* asset : {&fileAsset, &memAsset, &remoteAsset}) {
    ASSERT_TRUE(asset->Parse(MetadataOption::ExtraInfo));
    // [6,500,000, 7,000,000): 50 items from index 250.
    const Bytes window = Consumed(asset->CopyGyroRawDataInTimestampRange({1.5, 0.5}), 20);
    // 1.5 s after the first frame is 5,000,000 + 1,500,000 = 6,500,000 µs, and (6,500,000 -
    // 4,000,000) / 10,000 = 250. The end, 7,000,000, is item 300 and is left out.
    EXPECT_EQ(window, Bytes(v.gyro.begin() + 250 * 20, v.gyro.begin() + 300 * 20));
    // Length 0 is no window.
    EXPECT_EQ(Consumed(asset->CopyGyroRawDataInTimestampRange({123.0, 0.0}), 20), v.gyro);
    // Before the first and after the last item: nothing.
    EXPECT_EQ(asset->CopyGyroRawDataInTimestampRange({-100.0, 1.0}), nullptr);
    // 100 s after the first frame is 105,000,000 µs, far past the last item. The answer is null,
    // not an empty record.
    EXPECT_EQ(asset->CopyGyroRawDataInTimestampRange({100.0, 1.0}), nullptr);
    // File mode reads the same bytes when consumed (memory mode for bytes).
    EXPECT_EQ(Consumed(asset->CopyGyroRawData(true), 20), v.gyro);

    auto exposure = asset->CopyExposureRawDataInTimestampRange({0.0, 0.1});
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->Size(), 4u);  // 0, 33, 66, 99 ms
    // The window is [6,000,000, 8,000,000) µs with one stamp per second, so 6 s and 7 s are in and
    // 8 s is out. FirstTimestamp answers in ms, hence 6000.0.
    auto timelapse = asset->CopyTimelapseRawDataInTimestampRange({1.0, 2.0});
    ASSERT_NE(timelapse, nullptr);
    EXPECT_EQ(timelapse->Size(), 2u);
    EXPECT_DOUBLE_EQ(timelapse->FirstTimestamp(), 6000.0);
    // 3A stamps are ms: [5500, 6500).
    auto threeA = asset->CopyThreeARawDataInTimestampRange({0.5, 1.0});
    ASSERT_NE(threeA, nullptr);
    RawThreeAItem item{};
    EXPECT_TRUE(threeA->GetItem(5500, item));
    // 5000 + 10,000 = 15,000 ms lies past the last 3A stamp, 7500.
    EXPECT_EQ(asset->CopyThreeARawDataInTimestampRange({10.0, 1.0}), nullptr);
  }
}

// A path asset answers CopyGyroRawData(true) with a stream record. The inner scope destroys the
// asset before the items are consumed, so the bytes match only if the record itself keeps what it
// needs to read the file.
TEST(RawCopies, FileModeRecordOutlivesItsAsset) {
  RawVideo v;
  vlm_test::TempDir dir;
  const std::string path = dir / "raw.mp4";
  WriteFile(path, v.file);
  std::shared_ptr<GyroRawData> data;
  {
    ExtraInfoAsset asset(path, "", kNoNet);
    ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
    data = asset.CopyGyroRawData(true);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->IsStream());
  }
  EXPECT_EQ(Consumed(data, 20), v.gyro);
}

// In version 2 the gyro frame holds a serialized block instead of plain records. The copy must
// decode it back to the same 30 items of 56 bytes.
TEST(RawCopies, VersionTwoDecodesGyro) {
  const Bytes records = GyroFrame(Stamps(100, 30, 5), false);
  std::string block;
  extra_info::CppPbSerializer serializer;
  ASSERT_TRUE(serializer.Serialize(records, 100, 1, block));
  Metadata m = BaseMetadata(100);
  const Bytes file = MakeCameraFile(
      2, m, {{extra_info::FrameTypeGyro, Bytes(block.begin(), block.end())}}, true);
  ExtraInfoAsset asset(file, true);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(Of(asset.CopyGryoData()), records);
  // The window is ignored for version 2; exposure, timelapse and 3A are version-3 frames.
  EXPECT_EQ(Consumed(asset.CopyGyroRawDataInTimestampRange({0.01, 0.01}), 56), records);
  EXPECT_EQ(asset.CopyExposureRawData(), nullptr);
  // The capture starts after the exposure call, so the count of 1 below belongs to the 3A call
  // alone.
  LogCapture capture;
  EXPECT_EQ(asset.CopyThreeARawDataInTimestampRange({0, 0}), nullptr);
  EXPECT_EQ(CountOf(capture.Stop(), "ioTools version error! version:2 required version:3"), 1u);
}

TEST(RawCopies, ExposureAndTimelapseEdges) {
  Bytes exposure = ExposureFrame({10, 20});
  exposure.insert(exposure.end(), 8, 0xee);  // 40 bytes: two items and a stray half
  const Bytes file = MakeCameraFile(3, BaseMetadata(),
                                    {{extra_info::FrameTypeExposure, exposure},
                                     {extra_info::FrameTypeFramePts, Bytes{1, 2, 3}}});
  ExtraInfoAsset asset(file, true);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  // With the frame rate gone, the exposure copy and the timelapse copy each log the fallback to
  // 30.0, which makes the count of 2 below.
  asset.DeleteMetadata(keys::kFrameRate, MetadataOption::ExtraInfo);
  LogCapture capture;
  // Only whole 16-byte items count: 40 / 16 gives 2, and the last 8 bytes are dropped.
  auto data = asset.CopyExposureRawData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Size(), 2u);
  EXPECT_EQ(data->GetRawBuffer()->Count(), 2u);
  // Three bytes hold no item, yet the frame exists: the record is not null but has size 0, unlike
  // a window that matches nothing.
  auto timelapse = asset.CopyTimelapseRawData();
  ASSERT_NE(timelapse, nullptr);
  EXPECT_EQ(timelapse->Size(), 0u);
  const std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "no framerate info, assume 30.0"), 2u);
  EXPECT_EQ(CountOf(log, "Incorrect timelapse data."), 1u);
}

TEST(RawCopies, TimestampOffsetOfFourBytes) {
  Metadata m = BaseMetadata();
  auto asset = std::make_unique<ExtraInfoAsset>(MakeCameraFile(3, m, {}), true);
  ASSERT_TRUE(asset->Parse(MetadataOption::ExtraInfo));
  // Four stored bytes have to be read as unsigned: 0xffffffff is 4,294,967,295, where a signed
  // reading would give -1.
  asset->SetExtraMetadata(keys::kFirstFrameTimestamp, Num<uint32_t>(0xffffffffu));
  EXPECT_DOUBLE_EQ(asset->TimestampOffsetBetweenSystemAndMedia(), 4294967295.0);
  EXPECT_DOUBLE_EQ(asset->GetFirstFrameTimeOffsetMs(), 4294967295.0);
}

// Hostile trailers and windows never throw, abort or read outside their frames.
TEST(RawCopies, HostileInput) {
  const Bytes gyro = GyroFrame(Stamps(1, 20, 1), false);
  // 19 bytes are one short of a raw item and 559 one short of ten 56-byte items. The largest int64
  // as first frame time leaves no room for adding a window's start to it.
  std::vector<Bytes> files = {
      MakeCameraFile(3, BaseMetadata(), {{extra_info::FrameTypeGyro, Bytes(19, 1)}}),
      MakeCameraFile(3, BaseMetadata(), {{extra_info::FrameTypeGyro, Bytes(559, 2)}}),
      MakeCameraFile(3, BaseMetadata(), {{extra_info::FrameTypeGyro, Bytes()}}),
      MakeCameraFile(3, BaseMetadata(std::numeric_limits<int64_t>::max()),
                     {{extra_info::FrameTypeGyro, gyro},
                      {extra_info::FrameTypeExposure, ExposureFrame({1, 2, 3})},
                      {extra_info::FrameTypeAAAData, ThreeAFrame({1, 2})},
                      {extra_info::FrameTypeFramePts, TimelapseFrame({1, 2})}}),
  };
  // Garbage metadata and truncated trailers.
  Bytes garbage = MakeCameraFile(3, {}, {{extra_info::FrameTypeGyro, gyro}});
  // A constant seed gives the same damaged files in every run, so a failure can be repeated.
  std::mt19937 rng(69);
  for (int i = 0; i < 6; ++i) {
    Bytes copy = MakeCameraFile(3, BaseMetadata(), {{extra_info::FrameTypeGyro, gyro}});
    // Changes bytes at random steps of 1 to 29. The first 64 and the last 80 bytes stay as built,
    // so the damage falls between them.
    for (size_t at = 64; at < copy.size() - 80; at += 1 + rng() % 29) copy[at] ^= rng() & 0xff;
    files.push_back(copy);
    Bytes cut = MakeCameraFile(3, BaseMetadata(), {{extra_info::FrameTypeGyro, gyro}});
    // Removes 0 to 299 bytes from offset 64. The gyro frame alone has 20 * 56 = 1120 bytes, so the
    // erased range ends inside the file.
    cut.erase(cut.begin() + 64, cut.begin() + 64 + static_cast<long>(rng() % 300));
    files.push_back(cut);
  }
  files.push_back(garbage);
  // In turn: not a number, a negative length, values too large for an int64, a start far before
  // everything, length 0 for no window, and a normal small window.
  const Range<double, double> windows[] = {
      {std::nan(""), 1}, {1, -1}, {1e300, 1}, {-1e300, 1e300}, {0, 0}, {0.001, 0.002}};
  LogCapture capture;  // quiet
  for (const Bytes& file : files) {
    for (bool trailer : {true, false}) {
      ExtraInfoAsset asset(file, trailer);
      // The result is ignored on purpose: the copies below must also cope with an asset whose
      // Parse failed.
      asset.Parse(MetadataOption::ExtraInfo);
      AssetInfo info;
      asset.GetAssetInfo(info);
      asset.CopyGryoData();
      asset.CopyGyroRawData(true);
      asset.CopyExposureRawData();
      asset.CopyTimelapseRawData();
      asset.CopyTimeMapRawData();
      asset.GetAccRange();
      asset.GetOffset();
      for (const auto& w : windows) {
        // The item size has to follow the asset: taking 56 for raw items would make Consumed
        // itself read past the record's 20-byte items.
        Consumed(asset.CopyGyroRawDataInTimestampRange(w), asset.IsRawGyro() ? 20 : 56);
        asset.CopyExposureRawDataInTimestampRange(w);
        asset.CopyTimelapseRawDataInTimestampRange(w);
        asset.CopyThreeARawDataInTimestampRange(w);
      }
    }
  }
}

}  // namespace
}  // namespace zelrender
