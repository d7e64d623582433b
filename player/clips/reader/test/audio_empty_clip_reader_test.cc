// The silence of an empty clip: block sizes, times, the mute marking and positioning.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reader/AudioEmptyClipReader.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vlm {
namespace {

constexpr int kRate = 48000;
constexpr uint64_t kStereo = AV_CH_LAYOUT_STEREO;

std::shared_ptr<EmptyClip> Gap(double duration, double mediaStart, double front = 0,
                               double back = 0) {
  auto clip = std::make_shared<EmptyClip>(duration, back);
  // The name "bgm" and index 4 are the values the first test expects to find again in each block's
  // meta.
  clip->Build("bgm", 4, mediaStart, front, back);
  return clip;
}

std::vector<std::shared_ptr<MediaSample>> ReadAll(AudioEmptyClipReader& reader) {
  std::vector<std::shared_ptr<MediaSample>> out;
  // The bound turns a reader that does not end into a failed count instead of a hang. An empty
  // sample with a null error is the normal end.
  for (int guard = 0; guard < 100000; ++guard) {
    std::shared_ptr<MediaSample> s;
    EXPECT_EQ(reader.NextSample(&s), nullptr);
    if (!s) break;
    out.push_back(s);
  }
  return out;
}

// One second is 48000 samples, and 46 blocks of 1024 take 47104, leaving 896. The last block is
// expected to hold 895 because the position is a floating-point sum and the rest is truncated to
// whole samples.
TEST(AudioEmptyClipReaderTest, OneSecondIsFortySixFullBlocksAndARest) {
  AudioEmptyClipReader reader(Gap(1000, 0), kRate, kStereo);
  const auto samples = ReadAll(reader);
  ASSERT_EQ(samples.size(), 47u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const AVFrame& f = *samples[i]->GetFrame();
    EXPECT_EQ(f.nb_samples, i < 46 ? 1024 : 895) << i;
    EXPECT_EQ(f.format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(f.sample_rate, kRate);
    EXPECT_EQ(f.ch_layout.nb_channels, 2);
    // Each time is rounded from the exact position, not added up from rounded block lengths: block
    // 2 starts at 42.67 ms and gets 43, where 21 + 21 would give 42.
    const int64_t expected = static_cast<int64_t>(std::round(i * 1024 * 1000.0 / kRate));
    EXPECT_EQ(f.pts, expected) << i;
    const MediaSampleMeta& meta = *samples[i]->GetMeta();
    EXPECT_EQ(meta.media_time_ms, static_cast<double>(expected));
    EXPECT_EQ(meta.track_name, "bgm");
    EXPECT_EQ(meta.clip_index, 4);
    EXPECT_TRUE(vlm::any_cast<bool>(meta.metadata.at("isMuteAudioData")));
    for (int ch = 0; ch < 2; ++ch) {
      const float* p = reinterpret_cast<const float*>(f.extended_data[ch]);
      for (int k = 0; k < f.nb_samples; ++k) ASSERT_EQ(p[k], 0.0f);
    }
  }
  EXPECT_EQ(samples[1]->GetFrame()->pts, 21);
  EXPECT_EQ(samples[2]->GetFrame()->pts, 43);
  // The reader stops with less than one sample, about 0.021 ms, still uncovered, so its position
  // need not equal the clip's end.
  EXPECT_LT(1000 - reader.Position(), 1000.0 / kRate);
}

TEST(AudioEmptyClipReaderTest, EndsAndPositions) {
  // The block counts follow from the span at 48 samples per ms. 0.01 ms is 0.48 of a sample and
  // yields nothing. 100 ms is 4800 samples, four full blocks and a rest of 704. Seeking to 900
  // leaves 200 ms up to the end at 1100, or 9600 samples: nine full blocks and a rest of 384.
  // firstPts is not looked at when no block is expected.
  struct Case {
    const char* what;
    double duration, start, seek;  // NAN: no seek
    size_t blocks;
    int64_t firstPts;
  } cases[] = {
      {"empty gap", 0, 0, NAN, 0, 0},
      {"under one sample left", 0.01, 0, NAN, 0, 0},
      {"seek before the start is not clamped", 100, 1000, 900, 10, 900},
      {"seek past the end", 100, 1000, 1200, 0, 0},
      {"from the media start", 100, 1000, NAN, 5, 1000},
  };
  for (const Case& c : cases) {
    AudioEmptyClipReader reader(Gap(c.duration, c.start), kRate, kStereo);
    if (!std::isnan(c.seek)) reader.Seek(c.seek);
    const auto samples = ReadAll(reader);
    EXPECT_EQ(samples.size(), c.blocks) << c.what;
    if (!samples.empty()) {
      EXPECT_EQ(samples[0]->GetFrame()->pts, c.firstPts) << c.what;
    }
  }
  // A NaN position ends the silence at once, without an error and without a block.
  AudioEmptyClipReader nanSeek(Gap(100, 1000), kRate, kStereo);
  nanSeek.Seek(NAN);
  EXPECT_TRUE(ReadAll(nanSeek).empty());
}

TEST(AudioEmptyClipReaderTest, ResetStartsTheSilenceAgain) {
  AudioEmptyClipReader reader(Gap(50, 200), kRate, kStereo);
  const auto first = ReadAll(reader);
  // 2400 samples; the summed position falls just short of 42.67 ms, so the rest truncates to 351.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2]->GetFrame()->nb_samples, 351);
  reader.Reset();
  const auto again = ReadAll(reader);
  ASSERT_EQ(again.size(), 3u);
  // Reset goes back to the clip's media start of 200 ms, not to zero.
  EXPECT_EQ(again[0]->GetFrame()->pts, 200);
}

TEST(AudioEmptyClipReaderTest, LongGapsStayInFullBlocks) {
  // 20 days: remaining x rate is past 2^31 and must not be converted before the min.
  AudioEmptyClipReader reader(Gap(20.0 * 24 * 3600 * 1000, 0), kRate, kStereo);
  std::shared_ptr<MediaSample> s;
  EXPECT_EQ(reader.NextSample(&s), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetFrame()->nb_samples, 1024);
  // With 10 ms left the rest is 10 * 48 = 480 samples. The position is a whole number that a
  // double holds exactly, so nothing is lost to truncation even this far out.
  reader.Seek(20.0 * 24 * 3600 * 1000 - 10);
  EXPECT_EQ(reader.NextSample(&s), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetFrame()->nb_samples, 480);
}

}  // namespace
}  // namespace vlm
