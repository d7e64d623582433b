/*
 * Checks how the sensor frames of a playlist's segments are joined into one run without repeats,
 * and how the loop-video asset hands that run out. Segments writes the trailer files, PlaylistOf
 * or PlaylistJson lists them in order, and the joined bytes are compared with a frame the fixture
 * builds from the expected stamps. The first tests call AssetUtil directly; the later ones go
 * through ExtraInfoAsset with a local list, a list served over HTTP and one that can't be read.
 * Where a failure is expected, the captured log is counted as well as the result.
 */
#include "Source/ExtraInfoAsset/AssetUtilFunc.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av_toolbox/EmPlaylist.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ExtraInfoAsset/test/asset_fixture.h"
#include "Source/ExtraInfoAsset/test/file_server.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "iosource/test/media_test_support.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace test;  // NOLINT
using vlm::test::CountOf;
using vlm::test::LogCapture;

Bytes Of(const kerfa::WritableBufferRef& b) {
  // An empty buffer becomes empty Bytes without touching its data pointer, so a failed read can be
  // compared like any other.
  return b.Size() > 0 ? Bytes(b.Data(), b.Data() + b.Size()) : Bytes();
}

// Collects everything Consume delivers, with itemSize turning the item count into bytes. A batch
// of 5 is far below the 110 records of the loop-video join, so the data arrives over many calls.
// The stop flag is left alone, and a null source gives empty Bytes.
Bytes Consumed(const std::shared_ptr<GyroRawData>& data, size_t itemSize) {
  Bytes out;
  if (!data) return out;
  data->Consume(5, [&](void* items, size_t count, size_t, bool&) {
    const auto* p = static_cast<const uint8_t*>(items);
    out.insert(out.end(), p, p + count * itemSize);
  });
  return out;
}

std::shared_ptr<vlm::EmPlaylist> PlaylistOf(const std::vector<std::string>& urls) {
  std::vector<vlm::EmSegment> segments;
  // The duration and valid flag match what PlaylistJson writes, so both ways describe the same
  // segments.
  for (const std::string& url : urls) segments.emplace_back(url, 1000.0, true);
  return std::make_shared<vlm::EmPlaylist>(segments);
}

std::string PlaylistJson(const std::vector<std::string>& urls) {
  std::string json = "{\"EmuVersion\":1,\"playlist\":[";
  for (size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) json += ",";
    // The url goes in without escaping, so it must not hold quotes or backslashes.
    json += "{\"url\":\"" + urls[i] + "\",\"isValid\":true,\"totalSrcDurationMs\":1000}";
  }
  return json + "]}";
}

// Segment files in a folder of the test.
class Segments {
 public:
  // Adds a segment at the end of the playlist: the name comes from the count so far, seg0.mp4 and
  // then seg1.mp4. The bytes are kept too, because the HTTP test serves them instead of the files.
  std::string Add(const std::vector<Frame>& frames, int64_t firstTimestamp = 1000,
                  bool raw = true) {
    const std::string path = dir_ / ("seg" + std::to_string(paths_.size()) + ".mp4");
    files_.push_back(MakeCameraFile(3, BaseMetadata(firstTimestamp, raw), frames));
    WriteFile(path, files_.back());
    paths_.push_back(path);
    return path;
  }
  const std::vector<std::string>& paths() const { return paths_; }
  const std::vector<Bytes>& files() const { return files_; }
  const vlm_test::TempDir& dir() const { return dir_; }

 private:
  vlm_test::TempDir dir_;
  std::vector<std::string> paths_;
  std::vector<Bytes> files_;
};

// A record is kept only if its stamp is beyond the last one joined. In "overlap" the first segment
// ends at 5, so 4 and 5 of the second are dropped and 6, 7 and 8 follow; in "repeat" the second
// segment adds nothing.
TEST(AssetUtil, JoinsWithoutOverlap) {
  const struct Case {
    const char* name;
    std::vector<int64_t> first;
    std::vector<int64_t> second;
    std::vector<int64_t> joined;
  } cases[] = {
      {"overlap", {1, 2, 3, 4, 5}, {4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"repeat", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
      {"disjoint", {1, 2}, {10, 11}, {1, 2, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Segments s;
    s.Add({{extra_info::FrameTypeGyro, GyroFrame(c.first, true)}});
    s.Add({{extra_info::FrameTypeGyro, GyroFrame(c.second, true)}});
    EXPECT_EQ(Of(AssetUtil::ReadRawGyroData(PlaylistOf(s.paths()), true, "")),
              GyroFrame(c.joined, true));
  }
}

TEST(AssetUtil, GpsJoinsByTimestampThenOrder) {
  Segments s;
  s.Add({{extra_info::FrameTypeGps, GpsFrame({{10, 1}, {10, 2}})}});
  // The last record joined is (10, 2). Its repeat is dropped, (10, 3) stays because its order is
  // greater, and (11, 0) stays because the timestamp is compared before the order.
  s.Add({{extra_info::FrameTypeGps, GpsFrame({{10, 2}, {10, 3}, {11, 0}})}});
  EXPECT_EQ(Of(AssetUtil::ReadRawGpsData(PlaylistOf(s.paths()), "")),
            GpsFrame({{10, 1}, {10, 2}, {10, 3}, {11, 0}}));
}

TEST(AssetUtil, WholeItemsOnly) {
  // A first frame shorter than one item, then partial tails: only whole items join.
  Segments s;
  Bytes partial = GyroFrame({3, 4}, true);
  // Two records and 7 stray bytes make 47, of which the join may use 40. Were the tail kept, the
  // third segment's records would no longer start on a 20-byte boundary.
  partial.resize(partial.size() + 7, 0xcc);
  // 11 bytes hold no whole record, so the run has no last stamp until the second segment is read.
  s.Add({{extra_info::FrameTypeGyro, Bytes(11, 0xab)}});
  s.Add({{extra_info::FrameTypeGyro, partial}});
  s.Add({{extra_info::FrameTypeGyro, GyroFrame({4, 5}, true)}});
  EXPECT_EQ(Of(AssetUtil::ReadRawGyroData(PlaylistOf(s.paths()), true, "")),
            GyroFrame({3, 4, 5}, true));
  // 3A keys are unsigned 32-bit ms.
  Segments t;
  t.Add({{extra_info::FrameTypeAAAData, ThreeAFrame({1, 0xfffffff0u})}});
  t.Add({{extra_info::FrameTypeAAAData, ThreeAFrame({0xfffffff0u, 0xfffffff1u})}});
  EXPECT_EQ(Of(AssetUtil::ReadRawThreeAData(PlaylistOf(t.paths()), "")),
            ThreeAFrame({1, 0xfffffff0u, 0xfffffff1u}));
}

TEST(AssetUtil, FailuresEmptyTheResult) {
  Segments s;
  s.Add({{extra_info::FrameTypeGyro, GyroFrame({1, 2}, true)}});
  // This segment has no gyro frame. Gyro reads therefore fail at the second segment, and the two
  // records already read from the first must not come back as a partial result.
  s.Add({{extra_info::FrameTypeExposure, ExposureFrame({1})}});
  const auto playlist = PlaylistOf(s.paths());
  {
    LogCapture capture;
    EXPECT_EQ(AssetUtil::ReadRawGyroData(playlist, true, "").Size(), 0);
    EXPECT_EQ(AssetUtil::ReadGyroData(playlist, vlm::Stabilizer::GYROTYPE(0), true, false,
                                      extra_info::FrameTypeGyro, ""),
              nullptr);
    const std::string log = capture.Stop();
    // One line from each of the two reads above.
    EXPECT_EQ(CountOf(log, "read frame info fail, url:" + s.paths()[1]), 2u);
  }
  {
    // Stream mode also answers null, but reports the absent frame with a different message.
    LogCapture capture;
    EXPECT_EQ(AssetUtil::ReadGyroData(playlist, vlm::Stabilizer::GYROTYPE(0), true, true,
                                      extra_info::FrameTypeGyro, ""),
              nullptr);
    EXPECT_EQ(CountOf(capture.Stop(),
                      "extra not have frame type FrameTypeGyro, url:" + s.paths()[1]),
              1u);
  }
  {
    LogCapture capture;
    EXPECT_EQ(AssetUtil::ReadRawExposureData(nullptr, "").Size(), 0);
    EXPECT_TRUE(AssetUtil::ReadFirstFrameTimestampOffset(nullptr, "").empty());
    EXPECT_EQ(AssetUtil::ReadExposureData(nullptr, extra_info::FrameTypeExposure, "", 1.0f),
              nullptr);
    // Each of the three calls above logs once for its null playlist.
    EXPECT_EQ(CountOf(capture.Stop(), "play list is empty"), 3u);
  }
  // An unparsable segment keeps the others' offsets.
  Segments u;
  // 30 records of 20 bytes make 600, more than the 560-byte head a version-3 gyro frame needs. The
  // first timestamp of 7,000,000 µs should come back as 7000.0 ms.
  u.Add({{extra_info::FrameTypeGyro, GyroFrame(Stamps(1, 30, 1), true)}}, 7'000'000);
  const std::string junk = u.dir() / "junk.mp4";
  WriteFile(junk, Bytes(300, 1));
  LogCapture capture;
  const std::vector<double> offsets =
      AssetUtil::ReadFirstFrameTimestampOffset(PlaylistOf({u.paths()[0], junk}), "");
  // One entry per segment: the junk file keeps its place with 0.0, so an index still points to the
  // right segment.
  EXPECT_EQ(offsets, (std::vector<double>{7000.0, 0.0}));
  EXPECT_EQ(CountOf(capture.Stop(), "parse asset fail, set time offset to 0.0, url:"), 1u);
}

// Three segments, consumed through the loop-video asset in memory and stream mode.
void ExpectSameGyroBothModes(const std::string& playlistPath, const std::string& cacheDir,
                             const Bytes& joined) {
  ExtraInfoAsset asset(playlistPath, cacheDir, -2147483648LL);
  ASSERT_TRUE(asset.IsLoopVideo());
  ASSERT_NE(asset.GetEmPlayList(), nullptr);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  auto memory = asset.CopyGyroRawData(false);
  auto stream = asset.CopyGyroRawData(true);
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(memory->IsStream());
  EXPECT_TRUE(stream->IsStream());
  // One offset for each segment, not for each record.
  EXPECT_EQ(memory->TimeOffsets().size(), 3u);
  EXPECT_EQ(Consumed(memory, 20), joined);
  EXPECT_EQ(Consumed(stream, 20), joined);
  EXPECT_EQ(Of(asset.CopyGryoData()), joined);
  auto exposure = asset.CopyExposureRawData();
  ASSERT_NE(exposure, nullptr);
  // The segments hold 1, 2 then 2, 3 then 4, 5; the repeated 2 is dropped, which leaves five.
  EXPECT_EQ(exposure->Size(), 5u);
}

// The gyro stamps run 1000 to 1390, 1350 to 1740 and 1700 to 2090. Neighbours share five stamps,
// so 120 records join to 110, which is the Stamps(1000, 110, 10) the callers expect. Change the
// ranges here and those calls must change too.
void AddThreeSegments(Segments& s) {
  s.Add({{extra_info::FrameTypeGyro, GyroFrame(Stamps(1000, 40, 10), true)},
         {extra_info::FrameTypeExposure, ExposureFrame({1, 2})}},
        1000, true);
  s.Add({{extra_info::FrameTypeGyro, GyroFrame(Stamps(1350, 40, 10), true)},
         {extra_info::FrameTypeExposure, ExposureFrame({2, 3})}},
        2000, true);
  s.Add({{extra_info::FrameTypeGyro, GyroFrame(Stamps(1700, 40, 10), true)},
         {extra_info::FrameTypeExposure, ExposureFrame({4, 5})}},
        3000, true);
}

TEST(AssetUtil, LoopVideoFromLocalFiles) {
  Segments s;
  AddThreeSegments(s);
  const std::string list = s.dir() / "list.json";
  {
    // The inner block closes the stream, so the list is on disk before the asset opens it.
    std::ofstream out(list);
    out << PlaylistJson(s.paths());
  }
  ExpectSameGyroBothModes(list, "", GyroFrame(Stamps(1000, 110, 10), true));
}

TEST(AssetUtil, LoopVideoOverHttpWithCache) {
  Segments s;
  AddThreeSegments(s);
  FileServer server;
  std::vector<std::string> urls;
  for (size_t i = 0; i < s.files().size(); ++i) {
    const Bytes& f = s.files()[i];
    urls.push_back(server.Put("/seg" + std::to_string(i) + ".mp4", std::string(f.begin(), f.end())));
  }
  const std::string list = server.Put("/list.json", PlaylistJson(urls));
  vlm_test::TempDir cache;
  const Bytes joined = GyroFrame(Stamps(1000, 110, 10), true);
  ExpectSameGyroBothModes(list, cache.path(), joined);
  // Taken after the first round, when the list and the segments have been fetched and the cache is
  // filled.
  const int first = server.Requests();
  EXPECT_GT(first, 0);
  // The second read of the segments comes from the cache folder (the playlist is fetched again).
  const std::string inlineList = "EmuJson:" + PlaylistJson(urls);
  // The list is passed inline so that it costs no request itself. An unchanged count then shows
  // that no segment was fetched again.
  ExtraInfoAsset again(inlineList, cache.path(), -2147483648LL);
  ASSERT_TRUE(again.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(Of(again.CopyGryoData()), joined);
  EXPECT_EQ(server.Requests(), first);
}

TEST(AssetUtil, RemotePlaylistNamingLocalFilesIsUnreadable) {
  Segments s;
  AddThreeSegments(s);
  FileServer server;
  std::vector<std::string> mixed = s.paths();
  mixed.push_back("file://" + s.paths()[0]);
  const std::string list = server.Put("/local.json", PlaylistJson(mixed));
  // Opened before the asset is built, because the constructor already reads the playlist and logs
  // the failure.
  LogCapture capture;
  ExtraInfoAsset asset(list, "", -2147483648LL);
  const std::string log = capture.Stop();
  // The asset still counts as a loop video though it has no playlist, so callers must test
  // GetEmPlayList separately.
  EXPECT_TRUE(asset.IsLoopVideo());
  EXPECT_EQ(asset.GetEmPlayList(), nullptr);
  EXPECT_EQ(CountOf(log, "deserialize loop video json fail, path:"), 1u);
  // A null playlist reads as empty.
  EXPECT_EQ(asset.CopyGryoData().Size(), 0);
  EXPECT_EQ(asset.CopyGyroRawData(false), nullptr);
}

}  // namespace
}  // namespace zelrender
