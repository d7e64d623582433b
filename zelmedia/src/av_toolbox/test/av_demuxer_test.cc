#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_demuxer.h"
#include "cache/IOSourceFactory.h"
#include "iosource/media_build.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;
using test::MediaFixtures;

std::string Mp4() {
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("av.mp4", args);
}

std::string RawH264() {
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("raw.h264", args);
}

std::string AudioOnly() {
  return MediaFixtures::Get().Make(
      "audio.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
}

bool IsAnnexB(const uint8_t* d, int n) {
  return (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1) ||
         (n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1);
}

std::map<std::string, std::string> Entries(AVDictionary* dict) {
  std::map<std::string, std::string> out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) out[e->key] = e->value;
  av_dict_free(&dict);
  return out;
}

TEST(AVDemuxerOptions, TimeoutKeyFollowsTheScheme) {
  struct Case {
    const char* url;
    bool reconnect;
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"rtmps://h/a", false, {{"rtmp_tcp_timeout", "8000000"}}},
      {"rtmpx://h/a", false, {{"timeout", "8000000"}}},
      {"rtsp://h/a", false, {{"stimeout", "8000000"}}},
      {"RTSP://h/a", false, {{"timeout", "8000000"}}},
      {"http://h/a.mp4", true,
       {{"timeout", "5000000"}, {"reconnect", "1"}, {"reconnect_delay_max", "1"}}},
  };
  for (const Case& c : cases) {
    AVDemuxer demuxer(c.url);
    IOSourceParam p;
    p.enable_reconnect = c.reconnect;
    demuxer.SetIOSourceParam(p);
    std::map<std::string, std::string> caller = {{"timeout", "1"}, {"probesize", "5000"}};
    auto got = Entries(demuxer.BuildOpenOptions(&caller));
    auto want = c.want;
    want["framerate"] = "30.000000";
    want["probesize"] = "5000";
    if (want.count("timeout") == 0) want["timeout"] = "1";  // the caller's stays when unset
    EXPECT_EQ(got, want) << c.url;
  }
}

TEST(AVDemuxerFile, Mp4GivesAnnexBVideoAndUnfilteredAudio) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  for (bool through_source : {false, true}) {
    AVDemuxer demuxer(path);
    if (through_source) demuxer.EnableBuffering(1 << 16, 1 << 12);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    ASSERT_GE(demuxer.video_stream_index(), 0);
    ASSERT_GE(demuxer.audio_stream_index(), 0);
    AVCodecParameters* par = demuxer.video_stream()->codecpar;
    EXPECT_TRUE(IsAnnexB(par->extradata, par->extradata_size));
    EXPECT_EQ(demuxer.GetIOSourceState().buffer_size, through_source ? (1 << 16) : -1);
    int video = 0, audio = 0;
    std::shared_ptr<ZelPacket> pkt;
    LogCapture capture;
    int ret = 0;
    while ((ret = demuxer.NextPacket(pkt)) == 0) {
      if (pkt->stream_index == demuxer.video_stream_index()) {
        ++video;
        EXPECT_TRUE(IsAnnexB(pkt->data, pkt->size));
      } else {
        ++audio;
        EXPECT_FALSE(IsAnnexB(pkt->data, pkt->size));
      }
    }
    EXPECT_EQ(ret, AVERROR_EOF);
    EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EOF);
    const std::string log = capture.Stop();
    EXPECT_EQ(video, 30);
    EXPECT_GT(audio, 0);
    EXPECT_EQ(CountOf(log, "ReadPacket eof."), 1u);
    EXPECT_GT(demuxer.duration(), 900);
    EXPECT_GT(demuxer.video_duration(), 900);
  }
}

TEST(AVDemuxerFile, RawH264GetsSynthesizedTimestamps) {
  const std::string path = RawH264();
  ASSERT_FALSE(path.empty());
  AVDemuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  AVStream* video = demuxer.video_stream();
  ASSERT_NE(video, nullptr);
  std::shared_ptr<ZelPacket> pkt;
  int64_t n = 0;
  while (demuxer.NextPacket(pkt) == 0) {
    const int64_t want = av_rescale_q(n * 1001, AVRational{1, 30000}, video->time_base);
    EXPECT_EQ(pkt->pts, want) << n;
    EXPECT_EQ(pkt->dts, want) << n;
    ++n;
  }
  EXPECT_EQ(n, 30);
  EXPECT_EQ(demuxer.Seek(-1, 0, 0), 0);
  EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EOF);  // did not move
}

TEST(AVDemuxerFile, AudioOnlyHasNoVideo) {
  const std::string path = AudioOnly();
  ASSERT_FALSE(path.empty());
  AVDemuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_LT(demuxer.video_stream_index(), 0);
  EXPECT_EQ(demuxer.video_stream(), nullptr);
  EXPECT_EQ(demuxer.video_duration(), -1);
  EXPECT_FALSE(demuxer.has_sphere_mapping_data());
  EXPECT_NE(demuxer.audio_stream(), nullptr);
  EXPECT_EQ(demuxer.nb_streams(), 1u);
  std::shared_ptr<ZelPacket> pkt;
  int count = 0;
  while (demuxer.NextPacket(pkt) == 0) ++count;
  EXPECT_GT(count, 20);
}

TEST(AVDemuxerFile, InterruptBeforeOpenAndMissingFiles) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  {
    AVDemuxer demuxer(path);
    IOSourceParam p;
    p.uri = path;
    demuxer.Interrupt();
    LogCapture capture;
    EXPECT_EQ(demuxer.Open(nullptr, IOSourceFactory::Create(p)), AVERROR_EXIT);
    std::shared_ptr<ZelPacket> pkt;
    EXPECT_EQ(demuxer.NextPacket(pkt), AVERROR_EXIT);
    EXPECT_NE(capture.Stop().find("cancel open, interrupted"), std::string::npos);
  }
  for (bool through_source : {false, true}) {
    AVDemuxer demuxer(MediaFixtures::Get().dir() + "/missing.mp4");
    if (through_source) demuxer.EnableBuffering(1 << 16, 1 << 12);
    LogCapture capture;
    EXPECT_LT(demuxer.Open(nullptr, nullptr), 0);
    EXPECT_EQ(demuxer.nb_streams(), 0u);
    EXPECT_EQ(demuxer.duration(), -1);
    EXPECT_NE(capture.Stop().find("avformat open input error:"), std::string::npos);
  }
}

// The player's build: a probe-cache hit stands in for stream probing and must fill the streams.
TEST(AVDemuxerHttp, PlayerProbeCacheHitFillsTheStreams) {
  const std::string path = Mp4();
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  httplib::Server server;
  server.Get("/av.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "video/mp4");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  test::TempDir dir;
  SetMediaBuild(MediaBuild::kPlayer);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/av.mp4";
  for (int round = 0; round < 2; ++round) {
    AVDemuxer demuxer(url);
    IOSourceParam p;
    p.enable_format_parse_cache = true;
    p.cache_setting = DiskCacheSetting(dir.path(), DiskCacheSetting::kFormatParse);
    demuxer.SetIOSourceParam(p);
    LogCapture capture;
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0) << round;
    ASSERT_NE(demuxer.video_stream(), nullptr) << round;
    EXPECT_EQ(demuxer.video_stream()->codecpar->width, 160) << round;
    EXPECT_EQ(demuxer.video_stream()->codecpar->codec_id, AV_CODEC_ID_H264) << round;
    ASSERT_NE(demuxer.audio_stream(), nullptr) << round;
    EXPECT_GT(demuxer.audio_stream()->codecpar->sample_rate, 0) << round;
    std::shared_ptr<ZelPacket> pkt;
    int video = 0;
    while (demuxer.NextPacket(pkt) == 0) {
      if (pkt->stream_index == demuxer.video_stream_index()) {
        ++video;
        EXPECT_TRUE(IsAnnexB(pkt->data, pkt->size));
      }
    }
    EXPECT_EQ(video, 30) << round;
    EXPECT_EQ(CountOf(capture.Stop(), " load stream info cache failed"), 0u) << round;
  }
  SetMediaBuild(MediaBuild::kPreviewer);
  while (!server.is_running()) std::this_thread::yield();
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace vlm
