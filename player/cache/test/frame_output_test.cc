// The decoding output on media made with the ffmpeg tool: decoding to a time with every option,
// frames equal to the tool's accurate seek, the packet size limit and the key-frame fix; audio
// through PCM packets of known pts.
#include "cache/MediaAssetReaderFrameOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "av_toolbox/MediaAsset.h"
#include "cache/MediaAssetReader.h"
#include "cache/test/fake_asset.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using Option = MediaAssetReaderFrameOutput::NextSampleToTimeOption;
using test::FakeAsset;
using test::MediaFixtures;

// Decodes a generated clip and synthetic PCM packets through MediaAssetReaderFrameOutput and
// checks which frame answers a given time, the plain sequence, the end and the errors. An asset
// feeds a reader, the output is added to that reader, and StartReading comes before the first
// decode; after that the test pulls from the output. ToTime folds pts, empty result and error into
// one number, so that a table row can list the answers for all four options. Without a seek
// decoding only moves forward, so each table case builds its own chain.
constexpr int64_t kNone = INT64_MIN;   // an empty result with success
constexpr int64_t kErr2 = INT64_MIN + 1;  // error -2

// 2 s of 320x240 at 25 frames per second (pts 0, 40, ..., 1960 ms), B pictures, a key frame
// every 12 frames.
std::string VideoFile() {
  auto args = MediaFixtures::TestSource("320x240", "2");
  // Replaces the input description, which has to be the fourth argument TestSource returns; 25
  // frames per second give the 40 ms step that the expected pts rest on.
  args[3] = "testsrc=size=320x240:rate=25:duration=2";
  // Scene-cut key frames are off, so the key frames stay at 0, 480, 960, 1440 and 1920 ms.
  for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12",
                        "-sc_threshold", "0", "-pix_fmt", "yuv420p"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("gop12_bf2_25fps.mkv", args);
}

// Without hardware decoding the frames land in plain memory as YUV420P, which the tests below read
// directly.
OutputSettings Software() {
  OutputSettings settings;
  settings[OutputSettingKey::kEnableVideoHwaccel] = false;
  return settings;
}

struct VideoPipe {
  std::shared_ptr<MediaAsset> asset;
  std::shared_ptr<MediaAssetReader> reader;
  std::shared_ptr<MediaAssetReaderFrameOutput> output;
  int stream = -1;

  explicit VideoPipe(OutputSettings settings = Software()) {
    asset = std::make_shared<MediaAsset>(VideoFile(), 0);
    // On a failed load the output stays null, and ok() tests it first, so the null reader is not
    // touched.
    if (asset->Load()) return;
    auto track = asset->FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
    stream = track->stream_index;
    reader = std::make_shared<MediaAssetReader>(asset);
    output = std::make_shared<MediaAssetReaderFrameOutput>(track, settings, nullptr);
    reader->AddOutput(output);
  }
  // Also starts the reading, so it has to be called before the first decode.
  bool ok() const { return output && !reader->StartReading(); }
};

int64_t ToTime(MediaAssetReaderFrameOutput& output, int64_t target, int option,
            std::shared_ptr<MediaSample>* found = nullptr) {
  std::shared_ptr<MediaSample> out;
  auto err = output.NextSampleToTime(out, target, static_cast<Option>(option));
  // -2 is the sole error expected here; another code fails the test through EXPECT_EQ, though the
  // caller still gets kErr2.
  if (err) {
    EXPECT_EQ(err->code, -2) << *err;
    EXPECT_EQ(out, nullptr);
    return kErr2;
  }
  if (found) *found = out;
  return out ? out->frame_->pts : kNone;
}

TEST(MediaAssetReaderFrameOutput, VideoToTimeEveryOption) {
  struct Case {
    const char* where;
    int64_t target;
    // Options 0 and 1 ask for the first frame at or after the target, 2 and 3 for the last one at
    // or before it. When there is none, 0 and 2 fall back to the nearest end of the stream, 1
    // gives an empty result and 3 fails with -2. For 410 that means 440, 440, 400, 400.
    int64_t expected[4];  // options 0..3
  };
  const Case cases[] = {
      {"on a frame", 400, {400, 400, 400, 400}},
      {"between frames", 410, {440, 440, 400, 400}},
      {"before the first", -100, {0, 0, 0, kErr2}},
      {"the last frame", 1960, {1960, 1960, 1960, 1960}},
      {"after the last", 5000, {1960, kNone, 1960, 1960}},
  };
  for (const Case& c : cases) {
    for (int option = 0; option < 4; ++option) {
      SCOPED_TRACE(std::string(c.where) + ", option " + std::to_string(option));
      VideoPipe pipe;
      ASSERT_TRUE(pipe.ok());
      EXPECT_EQ(ToTime(*pipe.output, c.target, option), c.expected[option]);
    }
  }
}

TEST(MediaAssetReaderFrameOutput, SeekThenDecodeToTimeAndGoOn) {
  VideoPipe pipe;
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(ToTime(*pipe.output, 200, 0), 200);
  // Forward within the stream: no flush needed, the decoder goes on.
  EXPECT_EQ(ToTime(*pipe.output, 280, 2), 280);
  // Back to a mid-GOP time through a seek of the reader.
  ASSERT_EQ(pipe.reader->Seek(pipe.stream, 1240, AVSEEK_FLAG_BACKWARD), nullptr);
  // Drops what was queued and decoded for the old position. The target lies between the key frames
  // at 960 and 1440, so decoding restarts no later than 960 and passes over the frames up to 1200.
  pipe.output->Flush();
  EXPECT_EQ(ToTime(*pipe.output, 1240, 0), 1240);
  std::shared_ptr<MediaSample> next;
  ASSERT_EQ(pipe.output->NextSample(next), nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->frame_->pts, 1280) << "sequential decoding goes on after the target";
  EXPECT_EQ(next->meta->next_video_packet_ts, std::nullopt);
}

TEST(MediaAssetReaderFrameOutput, DecodesTheSequenceAndEnds) {
  VideoPipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::vector<int64_t> pts;
  std::shared_ptr<MediaSample> sample;
  while (pipe.output->NextSample(sample) == nullptr && sample) pts.push_back(sample->frame_->pts);
  ASSERT_EQ(pts.size(), 50u);
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], static_cast<int64_t>(40 * i));
  for (int i = 0; i < 2; ++i) {
    // Starts from a non-null sample, so that the check below proves NextSample clears it; the
    // second round shows that the end is repeatable.
    sample = std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
    EXPECT_EQ(pipe.output->NextSample(sample), nullptr);
    EXPECT_EQ(sample, nullptr) << "the end stays empty";
  }
  EXPECT_TRUE(pipe.output->Completed());
}

// The frame found for a target equals the one the tool gives with an accurate seek.
TEST(MediaAssetReaderFrameOutput, FrameEqualsTheToolsAccurateSeek) {
  vlm_test::TempDir dir;
  // 440 is the last frame before the key frame at 480, 1000 the second of its group, 1720 lies
  // deep in the group from 1440; all are multiples of 40, so an exact frame exists.
  for (int64_t target : {440, 1000, 1720}) {
    SCOPED_TRACE(target);
    const std::string raw = dir.File("frame" + std::to_string(target) + ".yuv");
    ASSERT_TRUE(test::RunFFmpeg({"-ss", std::to_string(target / 1000.0), "-i", VideoFile(),
                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw},
                                dir.File("log")));
    const std::vector<uint8_t> expected = test::ReadBytes(raw);
    ASSERT_EQ(expected.size(), 320u * 240 * 3 / 2);

    VideoPipe pipe;
    ASSERT_TRUE(pipe.ok());
    ASSERT_EQ(pipe.reader->Seek(pipe.stream, target, AVSEEK_FLAG_BACKWARD), nullptr);
    pipe.output->Flush();
    std::shared_ptr<MediaSample> found;
    ASSERT_EQ(ToTime(*pipe.output, target, 0, &found), target);
    const AVFrame* f = found->frame_.get();
    ASSERT_EQ(f->format, AV_PIX_FMT_YUV420P);
    std::vector<uint8_t> got;
    for (int plane = 0; plane < 3; ++plane) {
      // Chroma planes are half size both ways. linesize may exceed the visible width, so rows are
      // copied one at a time without the padding.
      const int w = plane ? 160 : 320, h = plane ? 120 : 240;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
        got.insert(got.end(), row, row + w);
      }
    }
    EXPECT_TRUE(got == expected) << "the frame differs from the tool's";
  }
}

// Real packets of the file through a scripted asset, so that their flags can be changed.
struct ScriptedVideo {
  std::shared_ptr<FakeAsset> fake = std::make_shared<FakeAsset>();
  std::shared_ptr<MediaAssetTrack> track;
  explicit ScriptedVideo(bool clearFirstKey) {
    // This asset is gone after the constructor; the samples keep their packets alive through
    // shared pointers.
    MediaAsset asset(VideoFile(), 0);
    if (asset.Load()) return;
    track = asset.FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
    fake->AddTrack(track);
    std::shared_ptr<MediaSample> sample;
    while (!asset.NextSample(sample)) {
      if (sample->packet->stream_index != track->stream_index) continue;
      // Only the packet's flag goes; the bitstream still holds a key picture, so the decoder
      // reports key_frame 1 unless the fix overrides it.
      if (clearFirstKey && sample->packet->pts == 0) sample->packet->flags &= ~AV_PKT_FLAG_KEY;
      fake->AddSample(sample);
    }
  }
};

TEST(MediaAssetReaderFrameOutput, Key16ClearsAKeyFlagThePacketLacked) {
  struct Case {
    std::optional<bool> key16;
    int keyFrame;
    const char* log;
  };
  const Case cases[] = {
      {true, 0, "fix output key frame field: yes"},
      {false, 1, "fix output key frame field: no"},
      {std::nullopt, 1, nullptr},
  };
  for (const Case& c : cases) {
    ScriptedVideo video(true);
    ASSERT_NE(video.track, nullptr);
    OutputSettings settings = Software();
    if (c.key16) settings[OutputSettingKey(16)] = *c.key16;
    test::LogCapture log;
    auto output = std::make_shared<MediaAssetReaderFrameOutput>(video.track, settings, nullptr);
    const std::string text = log.Stop();
    if (c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
    auto reader = std::make_shared<MediaAssetReader>(video.fake);
    reader->AddOutput(output);
    std::shared_ptr<MediaSample> first;
    ASSERT_EQ(output->NextSample(first), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frame_->pts, 0);
    EXPECT_EQ(first->frame_->key_frame, c.keyFrame);
  }
  OutputSettings bad = Software();
  // The setting has to hold a bool; an int 1 is not converted but makes the constructor log and
  // throw.
  bad[OutputSettingKey(16)] = 1;
  ScriptedVideo video(false);
  test::LogCapture log;
  EXPECT_THROW(MediaAssetReaderFrameOutput(video.track, bad, nullptr), std::bad_cast);
  EXPECT_NE(log.Stop().find("any_cast badcast. name: "), std::string::npos);
}

TEST(MediaAssetReaderFrameOutput, PacketSizeLimit) {
  struct Case {
    int width, height;
    int size;
    bool rejected;
  };
  // The limit is 3072 bytes for each whole 32x32 block: 1920 / 32 = 60 and 1080 / 32 = 33 rounded
  // down, so 6082560 bytes pass and one more is rejected. For 65536x65536 it is 2048 * 2048 *
  // 3072, exactly 3 * 2^32, which 32-bit arithmetic would wrap to 0.
  const Case cases[] = {
      {1920, 1080, 60 * 33 * 3072, false},
      {1920, 1080, 60 * 33 * 3072 + 1, true},
      {65536, 65536, 1 << 20, false},  // the limit does not fit 32 bits
      {16, 16, 1 << 20, false},        // below one block: no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.size));
    auto fake = std::make_shared<FakeAsset>();
    auto track = fake->AddTrack(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, std::min(c.width, 1920),
                                std::min(c.height, 1080));
    fake->Add(0, 40, true, c.size);
    auto output = std::make_shared<MediaAssetReaderFrameOutput>(track, Software(), nullptr);
    if (c.width > 4096) {
      // A decoder refuses such a size at opening; the check must still hold for the track.
      output->Init();
      track->width = c.width;
      track->height = c.height;
    }
    auto reader = std::make_shared<MediaAssetReader>(fake);
    reader->AddOutput(output);
    ASSERT_EQ(reader->StartReading(), nullptr);
    test::LogCapture log;
    std::shared_ptr<MediaSample> sample;
    auto err = output->NextSample(sample);
    const std::string text = log.Stop();
    const std::string message = "Invalid packet size " + std::to_string(c.size) + " pts 40";
    if (c.rejected) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->code, -3);
      EXPECT_EQ(err->desc, message);
      EXPECT_STREQ(err->domain, MediaAssetReaderFrameOutput::kMediaAssetReaderFrameOutputDomain);
      EXPECT_NE(text.find(message), std::string::npos);
    } else if (err) {
      // The packet holds zeros, not H.264, so the decoder may well complain; the test asks only
      // that the size check did not.
      EXPECT_NE(err->code, -3) << *err;
    }
  }
}

// PCM packets of 10 ms each at the given pts (ms); each decodes to one frame of that pts.
std::shared_ptr<MediaAssetReaderFrameOutput> PcmOutput(const std::vector<int64_t>& pts,
                                                       std::shared_ptr<FakeAsset>& fake) {
  fake = std::make_shared<FakeAsset>();
  auto track = fake->AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, 0, 0, AV_SAMPLE_FMT_S16,
                              48000, 1);
  for (int64_t p : pts) fake->Add(0, p, true, 960);
  auto output = std::make_shared<MediaAssetReaderFrameOutput>(track, OutputSettings(), nullptr);
  auto reader = std::make_shared<MediaAssetReader>(fake);
  reader->AddOutput(output);
  EXPECT_EQ(reader->StartReading(), nullptr);
  // Leaves the output without a reader while the reader still exists; the next NextSample then
  // hits the check that the death test waits for.
  output->RemoveReader();  // the test keeps the reader alive through this local only
  return output;
}

TEST(MediaAssetReaderFrameOutput, AudioToTimeEveryOption) {
  struct Case {
    const char* where;
    std::vector<int64_t> packets;
    int64_t target;
    // A sample matches by its start, not by the span it covers: with packets at 0 and 10, the
    // target 15 falls inside the second one, yet option 1 finds nothing. On an empty track option
    // 3 gives an empty success instead of -2.
    int64_t expected[4];
  };
  const Case cases[] = {
      {"between", {0, 10, 20}, 15, {20, 20, 10, 10}},
      {"on a sample", {0, 10, 20}, 10, {10, 10, 10, 10}},
      {"the track ends before", {0, 10}, 15, {10, kNone, 10, 10}},
      {"before the first", {10, 20}, 5, {10, 10, 10, kErr2}},
      {"empty track", {}, 5, {kNone, kNone, kNone, kNone}},
  };
  for (const Case& c : cases) {
    for (int option = 0; option < 4; ++option) {
      SCOPED_TRACE(std::string(c.where) + ", option " + std::to_string(option));
      auto fake = std::make_shared<FakeAsset>();
      auto track = fake->AddTrack(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, 0, 0,
                                  AV_SAMPLE_FMT_S16, 48000, 1);
      for (int64_t p : c.packets) fake->Add(0, p, true, 960);
      auto output = std::make_shared<MediaAssetReaderFrameOutput>(track, OutputSettings(), nullptr);
      auto reader = std::make_shared<MediaAssetReader>(fake);
      reader->AddOutput(output);
      ASSERT_EQ(reader->StartReading(), nullptr);
      EXPECT_EQ(ToTime(*output, c.target, option), c.expected[option]);
    }
  }
}

TEST(MediaAssetReaderFrameOutputDeathTest, RemovedReaderIsAFailedCheck) {
  // Threadsafe style runs the death statement in a freshly started process, so threads of this
  // one, such as a decoder's, cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::shared_ptr<FakeAsset> fake;
  EXPECT_DEATH(
      {
        auto output = PcmOutput({0, 10}, fake);
        std::shared_ptr<MediaSample> sample;
        output->NextSample(sample);
      },
      "Check failed \\(reader != nullptr\\)");
}

TEST(MediaAssetReaderFrameOutput, ResetReleasesTheDecoder) {
  VideoPipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::shared_ptr<MediaSample> sample;
  // One decoded frame opens the decoder, so that OutputFormat has a value for Reset to take back
  // to -1.
  ASSERT_EQ(pipe.output->NextSample(sample), nullptr);
  EXPECT_EQ(pipe.output->OutputFormat(), AV_PIX_FMT_YUV420P);
  pipe.output->Reset();
  EXPECT_EQ(pipe.output->OutputFormat(), -1);
}

}  // namespace
}  // namespace vlm
