// The asset reader over files encoded with ffmpeg at test time.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "av_toolbox/MediaAsset.h"
#include "clips/MediaTime.h"
#include "cache/MediaAssetReaderOutput.h"
#include "engine/PreviewerAssetReader.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using test::MediaFixtures;

// 2 s of 320x240 at `rate` with `codecArgs`, with AAC audio unless `audio` is false.
std::string Clip(const std::string& name, const std::string& rate,
                 const std::vector<std::string>& codecArgs, bool audio = true) {
  // ffmpeg ties options to the file that follows them, so both inputs must be listed before the
  // codec arguments, which belong to the output.
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=" + rate + ":duration=2"};
  if (audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
  }
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  if (audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k"});
  return MediaFixtures::Get().Make(name, args);
}

// Equal -g and -keyint_min with scene-cut detection off put key frames at exact multiples of
// `gop`: "10" gives frames 0, 10, 20 and so on. The tests' frame indexes depend on this. Without
// B-frames, pts also rise in demuxing order.
std::vector<std::string> H264(const std::string& gop) {
  return {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", gop, "-keyint_min", gop,
          "-sc_threshold", "0", "-pix_fmt", "yuv420p"};
}

// (stream, pts) of every packet in demuxing order, as ffprobe lists them.
std::vector<std::pair<int, int64_t>> ProbePackets(const std::string& path) {
  std::string out;
  EXPECT_EQ(vlm_test::RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                  "packet=stream_index,pts", "-of", "csv=p=0", path},
                                 &out),
            0);
  std::vector<std::pair<int, int64_t>> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int stream = 0;
    long long pts = 0;
    char comma = 0;
    std::istringstream fields(line);
    // A line "0,512" gives stream 0 and pts 512. Lines without a numeric pts fail to parse and are
    // left out.
    if (fields >> stream >> comma >> pts) packets.emplace_back(stream, pts);
  }
  return packets;
}

// Loads a file and builds a reader over its video track and, if wanted, its audio track. Checks
// are EXPECT because the fatal ASSERT macros return from the function, which a constructor does
// not allow.
struct Opened {
  explicit Opened(const std::string& path, std::vector<TimeScale> scales = {},
                  bool withAudio = true, bool seek = true) {
    asset = std::make_shared<MediaAsset>(path, 0);
    asset->SetEnableMjpegDemuxer(true);
    EXPECT_FALSE(asset->Load());
    video = asset->FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
    // Left null when the test works without audio, and then the stream is not among the ids given
    // to the reader.
    audio = withAudio ? asset->FirstTrackOfType(AVMEDIA_TYPE_AUDIO) : nullptr;
    std::set<int> ids{video->stream_index};
    if (audio) ids.insert(audio->stream_index);
    reader = std::make_shared<PreviewerAssetReader>(asset, ids, std::move(scales));
    if (seek) {
      // With the backward flag the seek goes to a key frame at or before 0, so reading begins at a
      // decodable point.
      EXPECT_FALSE(reader->Seek(video->stream_index, 0, AVSEEK_FLAG_BACKWARD));
    }
  }
  // Drains an output until an error or a null sample. Being static, it touches no shared fixture
  // state and can run on several threads, one output each.
  static std::vector<int64_t> Pull(MediaAssetReaderOutput& output) {
    std::vector<int64_t> pts;
    std::shared_ptr<MediaSample> sample;
    while (!output.NextSample(sample) && sample) pts.push_back(sample->packet->pts);
    return pts;
  }
  std::shared_ptr<MediaAsset> asset;
  std::shared_ptr<MediaAssetTrack> video;
  std::shared_ptr<MediaAssetTrack> audio;
  std::shared_ptr<PreviewerAssetReader> reader;
};

// The audio consumer reads to the end of the file while video has no output, so video packets pile
// up in the reader. What stays must begin at a key frame, since frames after a dropped key frame
// could not be decoded.
TEST(PreviewerAssetReaderMediaTest, UnstartedVideoKeepsItsNewestWholeGroups) {
  struct Case {
    const char* name;
    std::string path;
    size_t expectParked;  // of 60 frames, after the audio consumer read the whole file
    int firstFrame;       // index of the first parked frame
  };
  // With -g 30 the second group, frames 30 to 59, stays. With -g 300 frame 0 is the only key
  // frame, so there is no later point to cut at and all 60 stay. With -g 5 the last group, frames
  // 55 to 59, stays.
  const std::vector<Case> cases = {
      {"h264 -g 30: limit 31", Clip("g30.mp4", "30", H264("30")), 30, 30},
      {"h264 -g 300: no second key frame", Clip("g300.mp4", "30", H264("300")), 60, 0},
      {"mpeg4 -g 5: limit 10", Clip("mpeg4.mp4", "30", {"-c:v", "mpeg4", "-bf", "0", "-g", "5"}),
       5, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty());
    Opened o(c.path);
    std::vector<int64_t> videoPts;
    for (const auto& [stream, pts] : ProbePackets(c.path)) {
      if (stream == o.video->stream_index) videoPts.push_back(pts);
    }
    // firstFrame indexes into this list, so its length must be certain first.
    ASSERT_EQ(videoPts.size(), 60u);
    auto audioOut = std::make_shared<MediaAssetReaderOutput>(o.audio);
    o.reader->AddOutput(audioOut);
    // 2 s of audio at 44100 Hz in AAC frames of 1024 samples is about 86 packets, so more than 80
    // shows that audio was read through to the end.
    EXPECT_GT(Opened::Pull(*audioOut).size(), 80u);
    // Checked before the video output is added, as pulling from it consumes the parked packets.
    EXPECT_EQ(o.reader->ParkedCount(o.video->stream_index), c.expectParked);
    auto videoOut = std::make_shared<MediaAssetReaderOutput>(o.video);
    o.reader->AddOutput(videoOut);
    const std::vector<int64_t> got = Opened::Pull(*videoOut);
    EXPECT_EQ(got, std::vector<int64_t>(videoPts.begin() + c.firstFrame, videoPts.end()));
  }
}

TEST(PreviewerAssetReaderMediaTest, FastMjpegSkipsAbout133Milliseconds) {
  const std::string path =
      Clip("mjpeg60.avi", "60", {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"}, false);
  ASSERT_FALSE(path.empty());
  TimeScale fast;
  fast.scaleStartTimeMs = 0;
  fast.scaleEndTimeMs = 2000;
  // The segment covers the whole 2 s clip. The expected step is eight frames at 60 fps, 8 / 60 s =
  // 133.3 ms, which gives 120 / 8 = 15 packets.
  fast.factor = 0.25;
  Opened o(path, {fast}, false);
  o.reader->seekForNextPacketIfNecessary = true;
  auto videoOut = std::make_shared<MediaAssetReaderOutput>(o.video);
  o.reader->AddOutput(videoOut);
  const std::vector<int64_t> got = Opened::Pull(*videoOut);
  // Without a lower bound, an empty or one-packet result would pass the loop below unchecked.
  ASSERT_GE(got.size(), 10u);
  EXPECT_LE(got.size(), 17u);  // 120 frames, one in eight
  for (size_t i = 1; i < got.size(); ++i) {
    const double step = PtsToMs(got[i] - got[i - 1], o.video->time_base);
    // The tolerance is just over one frame (16.7 ms), so a step of seven or nine frames still
    // passes.
    EXPECT_NEAR(step, 133.3, 17.0) << i;
  }
}

TEST(PreviewerAssetReaderMediaTest, KeyFrameOnlySegmentsDeliverOnlyKeyFrames) {
  const std::string path = Clip("g10.mp4", "30", H264("10"));
  ASSERT_FALSE(path.empty());
  TimeScale keys;
  keys.scaleStartTimeMs = 0;
  // The segment ends halfway through the clip. Frame 29 lies at 967 ms, inside it; frame 30 lies
  // at 1000 ms, its end, and is also a key frame, so full delivery resumes at a decodable point.
  keys.scaleEndTimeMs = 1000;
  keys.keyframeOnly = true;
  Opened o(path, {keys});
  o.reader->seekForNextPacketIfNecessary = true;
  auto videoOut = std::make_shared<MediaAssetReaderOutput>(o.video);
  o.reader->AddOutput(videoOut);
  const std::vector<int64_t> got = Opened::Pull(*videoOut);
  // Frames 0, 10 and 20 in the first second, then every frame from 30 on.
  ASSERT_EQ(got.size(), 3u + 30u);
  std::vector<int64_t> all;
  // Expected pts come from ffprobe rather than from arithmetic, so the test does not depend on the
  // time base or start offset the muxer chose.
  for (const auto& [stream, pts] : ProbePackets(path)) {
    if (stream == o.video->stream_index) all.push_back(pts);
  }
  ASSERT_EQ(all.size(), 60u);
  EXPECT_EQ(got[0], all[0]);
  EXPECT_EQ(got[1], all[10]);
  EXPECT_EQ(got[2], all[20]);
  EXPECT_EQ(std::vector<int64_t>(got.begin() + 3, got.end()),
            std::vector<int64_t>(all.begin() + 30, all.end()));
}

TEST(PreviewerAssetReaderMediaTest, TwoConsumerThreadsGetEveryPacketOnceInOrder) {
  const std::string path = Clip("g15.mp4", "30", H264("15"));
  ASSERT_FALSE(path.empty());
  std::vector<int64_t> expectVideo, expectAudio;
  // Read from the start as opened: a seek to 0 would skip the audio priming packet.
  Opened o(path, {}, true, false);
  // The file has just two streams, so whatever is not video is audio.
  for (const auto& [stream, pts] : ProbePackets(path)) {
    (stream == o.video->stream_index ? expectVideo : expectAudio).push_back(pts);
  }
  auto videoOut = std::make_shared<MediaAssetReaderOutput>(o.video);
  auto audioOut = std::make_shared<MediaAssetReaderOutput>(o.audio);
  o.reader->AddOutput(videoOut);
  o.reader->AddOutput(audioOut);
  // Both tracks start before the threads do: the cache of a track whose consumer has not
  // begun is bounded, so a late starter could otherwise lose its first groups.
  std::vector<int64_t> gotVideo, gotAudio;
  std::shared_ptr<MediaSample> first;
  ASSERT_FALSE(videoOut->NextSample(first));
  ASSERT_TRUE(first);
  gotVideo.push_back(first->packet->pts);
  ASSERT_FALSE(audioOut->NextSample(first));
  ASSERT_TRUE(first);
  gotAudio.push_back(first->packet->pts);
  // Each thread fills its own vector, and both are read only after the joins.
  std::vector<int64_t> restVideo, restAudio;
  std::thread videoThread([&] { restVideo = Opened::Pull(*videoOut); });
  std::thread audioThread([&] { restAudio = Opened::Pull(*audioOut); });
  videoThread.join();
  audioThread.join();
  // The packet pulled before the threads started goes in front of the rest. Comparing whole lists
  // then catches a lost, repeated or reordered packet.
  gotVideo.insert(gotVideo.end(), restVideo.begin(), restVideo.end());
  gotAudio.insert(gotAudio.end(), restAudio.begin(), restAudio.end());
  EXPECT_EQ(gotVideo, expectVideo);
  EXPECT_EQ(gotAudio, expectAudio);
}

}  // namespace
}  // namespace vlm
