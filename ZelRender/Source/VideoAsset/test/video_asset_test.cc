#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/VideoAsset/VideoAsset.h"
#include "Source/VideoAsset/test/video_fixture.h"
#include "Util/OffsetUtil.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace test {
namespace {

using vlm_test::CapturedLog;
using vlm_test::Contains;

std::string Base64(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

class VideoAssetTest : public ::testing::Test {
 protected:
  vlm_test::TempDir dir_;
};

TEST_F(VideoAssetTest, MjpegDurationIsCountedOnceAtThirtyFramesPerSecond) {
  const std::string path = dir_ / "clip.avi";
  ASSERT_TRUE(Encode({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=25", "-frames:v", "300", "-c:v",
                      "mjpeg", path}));
  VideoAsset asset(path, kNoNet);
  ASSERT_TRUE(asset.Parse(MetadataOption::MediaMetadata));
  const std::string log = CapturedLog([&] { EXPECT_DOUBLE_EQ(asset.VideoDurationS(), 10.0); });
  EXPECT_TRUE(Contains(log, "[parse mjpeg frame count]")) << log;
  // The second answer comes from the cache: the file is gone.
  std::filesystem::remove(path);
  EXPECT_DOUBLE_EQ(asset.VideoDurationS(), 10.0);
  // Reset empties the cache; the track stays, and the file cannot be opened
  // now.
  asset.Reset();
  const std::string again = CapturedLog([&] { EXPECT_DOUBLE_EQ(asset.VideoDurationS(), 0.0); });
  EXPECT_TRUE(Contains(again, "failed open: ")) << again;
}

TEST_F(VideoAssetTest, MjpegLoopVideoHasNoDuration) {
  const std::string path = dir_ / "seg.avi";
  ASSERT_TRUE(Encode({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=30", "-frames:v", "30", "-c:v",
                      "mjpeg", path}));
  const std::string json = "EmuJson:{\"EmuVersion\":1,\"playlist\":[{\"url\":\"" + path +
                           "\",\"isValid\":true,\"totalSrcDurationMs\":1000}]}";
  VideoAsset asset(json, kNoNet);
  ASSERT_TRUE(asset.Parse(MetadataOption::MediaMetadata));
  const std::string log = CapturedLog([&] { EXPECT_EQ(asset.VideoDurationS(), 0.0); });
  EXPECT_TRUE(Contains(log, "Loop Video not support parse Mjpeg frame count currently")) << log;
}

TEST_F(VideoAssetTest, ContainerIsReadOnceUntilReset) {
  const std::string path = dir_ / "clip.mp4";
  ASSERT_TRUE(EncodeH264(path, false, 30));
  VideoAsset asset(path, kNoNet);
  ASSERT_TRUE(asset.Parse(MetadataOption::MediaMetadata));
  EXPECT_NEAR(asset.VideoDurationS(), 1.0, 1e-6);
  EXPECT_DOUBLE_EQ(asset.VideoFramerate(), 30.0);
  EXPECT_EQ(asset.GetWidth(), 64);
  EXPECT_EQ(asset.GetHeight(), 48);
  std::filesystem::remove(path);
  // Not read again: no error, and the answers stay.
  std::string log = CapturedLog([&] { EXPECT_TRUE(asset.Parse(MetadataOption::MediaMetadata)); });
  EXPECT_FALSE(Contains(log, "demuxer parse asset failed: ")) << log;
  asset.Reset();
  log = CapturedLog([&] { EXPECT_TRUE(asset.Parse(MetadataOption::MediaMetadata)); });
  EXPECT_TRUE(Contains(log, "demuxer parse asset failed: ")) << log;
  EXPECT_EQ(asset.GetWidth(),
            64);  // the tracks stay until a parse replaces them
}

// The duration is the video stream's own; a stream that carries none (Matroska keeps it in the
// segment and in tags) has no duration rather than a rescaled "no value" marker.
TEST_F(VideoAssetTest, DurationOfTheVideoStream) {
  struct Case {
    const char* file;
    double seconds;
  } cases[] = {
      {"clip.mp4", 1.0},
      {"clip.mkv", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_ / c.file;
    ASSERT_TRUE(EncodeH264(path, false, 30));
    VideoAsset asset(path, kNoNet);
    ASSERT_TRUE(asset.Parse(MetadataOption::MediaMetadata));
    EXPECT_NEAR(asset.VideoDurationS(), c.seconds, 1e-6);
    EXPECT_DOUBLE_EQ(asset.VideoFramerate(), 30.0);
  }
}

TEST_F(VideoAssetTest, UnreadableFileFailsWithDefaults) {
  const std::string path = dir_ / "missing.mp4";
  VideoAsset asset(path, kNoNet);
  std::string log =
      CapturedLog([&] { EXPECT_FALSE(asset.Parse(static_cast<MetadataOption>(0x10001))); });
  EXPECT_TRUE(Contains(log, "demuxer parse asset failed: ")) << log;
  EXPECT_EQ(asset.VideoDurationS(), 0.0);
  EXPECT_EQ(asset.VideoFramerate(), 0.0);
  EXPECT_EQ(asset.GetWidth(), 0);
  EXPECT_EQ(asset.GetGyroRange(), 2000);
  EXPECT_EQ(asset.GetAccRange(), 8);
  EXPECT_EQ(asset.CaptureCameraLensType(), -1);
  EXPECT_EQ(asset.CopyGyroRawData(true), nullptr);
  EXPECT_EQ(asset.CopyThumbnailData().Size(), 0);
  EXPECT_TRUE(asset.Save());
  extra_info::FrameInfo info;
  EXPECT_EQ(asset.WriteFrame(info, nullptr, 0), -1);
  log = CapturedLog([&] {
    EXPECT_FALSE(asset.IsSelfie());
    EXPECT_EQ(asset.GetEmPlayList(), nullptr);
    EXPECT_EQ(asset.GetFirstFrameTimeOffsetMs(), 0.0);
    asset.SetExtraMetadata("x", Text("y"));
    EXPECT_TRUE(asset.GetExtraMetadata("offset").empty());
    EXPECT_TRUE(asset.GetExtraMetadata("offset").empty());
  });
  EXPECT_TRUE(Contains(log, "AssetFile does not contain ExtraInfo!")) << log;
  EXPECT_TRUE(Contains(log, "extraInfoAsset_ is empty, GetEmPlayList return nullptr")) << log;
  EXPECT_TRUE(Contains(log, "extraInfoAsset_ is empty, GetFirstFrameTimeOffsetMs return 0.0"));
  EXPECT_TRUE(Contains(log, "ExtraInfoAsset is nullptr!")) << log;
  const std::string warning = "both extraInfoAsset and descMetadata empty, return empty metadata";
  const size_t first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(warning, first + 1), std::string::npos) << "logged every time";
  AssetInfo record;
  record.width = 7;
  EXPECT_FALSE(asset.GetAssetInfo(record));
  EXPECT_EQ(record.width, 7);
  EXPECT_FALSE(record.path.has_value());
}

TEST_F(VideoAssetTest, DescriptionTagAsOffset) {
  const std::string offset = MakeOffset(30, 1);
  struct Case {
    const char* name;
    std::string description;
    bool hasOffset;
  } cases[] = {
      {"text", offset, true},
      {"base64", Base64(offset), true},  // re-written at stream precision 3
      {"garbage", "holiday at the lake", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / (std::string(c.name) + ".mp4");
    ASSERT_TRUE(EncodeH264(path, false, 5, {"-metadata", "description=" + c.description}));
    VideoAsset asset(path, kNoNet);
    ASSERT_TRUE(asset.Parse(static_cast<MetadataOption>(0x10001)));
    EXPECT_TRUE(asset.HasMetadata("description", MetadataOption::MediaMetadata));
    EXPECT_EQ(asset.HasMetadata("offset", MetadataOption::ExtraInfo), c.hasOffset);
    EXPECT_EQ(asset.GetOffset().empty(), !c.hasOffset);
    if (std::string(c.name) == "text") {
      EXPECT_EQ(asset.GetOffset(), offset);
    }
    if (c.hasOffset) {
      EXPECT_TRUE(OffsetUtil::IsValid(asset.GetOffset()));
    }
    EXPECT_EQ(asset.IsVlmFormat(), c.hasOffset);
    AssetInfo info;
    ASSERT_TRUE(asset.GetAssetInfo(info));
    EXPECT_EQ(info.offset.has_value(), c.hasOffset);
    EXPECT_EQ(info.lensType.has_value(), c.hasOffset);
    EXPECT_FALSE(info.lensVersion.has_value());
    if (c.hasOffset) {
      EXPECT_EQ(info.lensType, 30);
      EXPECT_EQ(info.lensCount, 2);
    }
    asset.DeleteMetadata("description", MetadataOption::MediaMetadata);
    EXPECT_FALSE(asset.HasMetadata("description", MetadataOption::MediaMetadata));
  }
}

// A mov_text cue of n bytes of text is a packet of n + 2 bytes.
TEST_F(VideoAssetTest, FirstSubtitlePacketOfTheFirstGeneration) {
  for (int packetSize : {159, 160}) {
    SCOPED_TRACE(packetSize);
    const std::string srt = dir_ / "cue.srt";
    {
      std::ofstream out(srt);
      out << "1\n00:00:00,000 --> 00:00:01,000\n" << std::string(packetSize - 2, 'a') << "\n\n";
    }
    const std::string path = dir_ / ("sub" + std::to_string(packetSize) + ".mp4");
    ASSERT_TRUE(Encode({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=2", "-i", srt,
                        "-c:v", "libx264", "-c:s", "mov_text", path}));
    VideoAsset asset(path, kNoNet);
    const std::string log =
        CapturedLog([&] { EXPECT_TRUE(asset.Parse(MetadataOption::MediaMetadata)); });
    if (packetSize < 160) {
      EXPECT_TRUE(Contains(log, "first subtitle pkt size not correct")) << log;
      EXPECT_FALSE(Contains(log, "tobbel v1."));
    } else {
      EXPECT_TRUE(Contains(log, "tobbel v1.")) << log;
      // The decoded block is the description metadata now: an empty value
      // rather than the warning of an asset without any.
      const std::string get = CapturedLog([&] { asset.GetExtraMetadata("offset"); });
      EXPECT_FALSE(Contains(get, "both extraInfoAsset and descMetadata empty")) << get;
    }
  }
}

TEST_F(VideoAssetTest, AudioTrackFacts) {
  struct Case {
    bool audio;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    const std::string path = dir_ / (c.audio ? "av.mp4" : "v.mp4");
    ASSERT_TRUE(EncodeH264(path, c.audio, 30));
    VideoAsset asset(path, kNoNet);
    ASSERT_TRUE(asset.Parse(MetadataOption::MediaMetadata));
    AssetInfo info;
    ASSERT_TRUE(asset.GetAssetInfo(info));
    EXPECT_EQ(info.isVideo, true);
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.hasVideoTrack, true);
    EXPECT_EQ(info.hasAudioTrack, c.audio);
    EXPECT_EQ(info.videoCodecName, "h264");
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.frameRate, 30.0);
    EXPECT_NEAR(*info.durationS, 1.0, 1e-6);
    EXPECT_GT(*info.bitRate, 0.0);
    EXPECT_EQ(info.accRange, 8);
    EXPECT_EQ(info.gyroRange, 2000);
    EXPECT_EQ(info.isVlmFormat, false);
    EXPECT_EQ(info.isNormalPlane, true);
    EXPECT_EQ(info.isPanoramaFormat, false);
    if (c.audio) {
      EXPECT_EQ(info.audioCodecName, "aac");
      EXPECT_EQ(info.audioChannels, 2);
      EXPECT_EQ(info.audioSampleRate, 48000);
      EXPECT_EQ(info.audioChannelLayout, 3);
      EXPECT_GT(*info.audioDurationS, 0.9);
      EXPECT_GT(*info.audioBitRate, 0.0);
    } else {
      EXPECT_EQ(info.audioCodecName, "");
      EXPECT_EQ(info.audioChannels, 0);
      EXPECT_EQ(info.audioDurationS, 0.0);
      EXPECT_EQ(info.audioBitRate, 0.0);
    }
    // Container only: the rows that need a key or a trailer stay unset.
    EXPECT_FALSE(info.offset || info.totalFrames || info.lensType || info.lensVersion ||
                 info.lensCount || info.serialNumber || info.cropSrcWidth ||
                 info.planeRotationDegree || info.cameraName || info.sphereMappingType);
  }
}

TEST_F(VideoAssetTest, TrailerFactsWinOverTheContainer) {
  const std::string path = dir_ / "cam.mp4";
  ASSERT_TRUE(EncodeH264(path, false, 30));
  Metadata m = BaseMetadata();
  m[keys::kOffset] = Text(MakeOffset(30, 1));
  m[keys::kSerialNumber] = Text("SN123");
  m[keys::kTotalFrames] = Num<int32_t>(30);
  const int32_t resolution[2] = {5760, 2880};
  m[keys::kResolutionSize] = extra_info::MetadataValue(resolution, sizeof(resolution));
  m[keys::kFovType] = Num<int32_t>(4);
  m[keys::kQuirraStatusMode] = Num<int32_t>(1);
  AppendTrailer(path, m, {});
  VideoAsset asset(path, "", kNoNet);
  ASSERT_TRUE(asset.Parse(static_cast<MetadataOption>(0x10001)));
  ASSERT_NE(asset.GetExtraInfoAsset(), nullptr);
  // A crop value shorter than its six numbers (the stored schema would fill it
  // up).
  const uint8_t crop[10] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
  asset.SetExtraMetadata(keys::kWindowCropInfo, extra_info::MetadataValue(crop, sizeof(crop)));
  EXPECT_TRUE(asset.IsVlmFormat());
  EXPECT_TRUE(asset.IsFisheye3D());
  EXPECT_FALSE(asset.HasMetadata("offset", MetadataOption::MediaMetadata));
  AssetInfo info;
  ASSERT_TRUE(asset.GetAssetInfo(info));
  EXPECT_EQ(info.offset, MakeOffset(30, 1));
  EXPECT_EQ(info.serialNumber, "SN123");
  EXPECT_EQ(info.totalFrames, 30);
  EXPECT_EQ(info.cropSrcWidth, 1);
  EXPECT_EQ(info.cropSrcHeight, 2);
  EXPECT_EQ(info.cropDstWidth, 0);  // not wholly inside the 10 bytes
  EXPECT_EQ(info.cropOffsetY, 0);
  EXPECT_EQ(info.resolutionWidth, 5760);
  EXPECT_EQ(info.resolutionHeight, 2880);
  EXPECT_EQ(info.fovType, 4);
  EXPECT_EQ(info.isFisheye3D, true);
  EXPECT_TRUE(info.lensType && info.lensVersion && info.lensCount);
  EXPECT_FALSE(info.fwVersion.has_value());
  // 30 fps is no slow motion: no plane rotation.
  EXPECT_FALSE(info.planeRotationDegree.has_value());
}

TEST_F(VideoAssetTest, RemoteMjpegCountLogsTheUrlWithoutSecrets) {
  // Port 1 on loopback refuses at once.
  VideoAsset asset("http://user:secret@127.0.0.1:1/clip.avi?token=abc", 42);
  int count = -1;
  const std::string log = CapturedLog([&] { count = asset.ParseMjpegFrameCount(); });
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(Contains(log, "parse mjpeg frame count is slow for http url: ")) << log;
  EXPECT_TRUE(Contains(log, "VideoAsset::mjpeg set network id 42")) << log;
  EXPECT_TRUE(Contains(log, "failed open: ")) << log;
  EXPECT_FALSE(Contains(log, "secret")) << log;
  EXPECT_FALSE(Contains(log, "token")) << log;
}

// Hostile inputs answer defaults and never throw.
TEST_F(VideoAssetTest, HostileFilesAnswerDefaults) {
  const std::string good = dir_ / "good.avi";
  ASSERT_TRUE(Encode({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=30", "-frames:v", "20", "-c:v",
                      "mjpeg", good}));
  const Bytes bytes = ReadFile(good);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"two bytes", {0xff, 0xd8}},
      {"truncated mjpeg", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)},
      {"noise", Bytes(4096, 0xa5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "hostile.avi";
    WriteFile(path, c.data);
    VideoAsset asset(path, kNoNet);
    CapturedLog([&] {
      asset.Parse(static_cast<MetadataOption>(0x10001));
      AssetInfo info;
      asset.GetAssetInfo(info);
      EXPECT_GE(asset.VideoDurationS(), 0.0);
      EXPECT_GE(asset.ParseMjpegFrameCount(), 0);
    });
  }
  // 1 MB of description text, through a metadata file (too long for one
  // argument).
  const std::string meta = dir_ / "meta.txt";
  {
    std::ofstream out(meta);
    out << ";FFMETADATA1\ndescription=" << std::string(1 << 20, 'x') << "\n";
  }
  const std::string path = dir_ / "long.mp4";
  ASSERT_TRUE(EncodeH264(path, false, 5, {"-map_metadata", "1"}, {"-f", "ffmetadata", "-i", meta}));
  VideoAsset asset(path, kNoNet);
  CapturedLog([&] { EXPECT_TRUE(asset.Parse(MetadataOption::MediaMetadata)); });
  EXPECT_EQ(asset.GetOffset(), "");
}

}  // namespace
}  // namespace test
}  // namespace zelrender
