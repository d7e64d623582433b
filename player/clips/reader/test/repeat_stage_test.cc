// The repeat stage over a scripted source: start-cutscene repeats of the first frame, silence in
// audio gaps, end-cutscene repeats, a source that ends at once, and the weak record of hardware
// surfaces rebuilt from its info frame. Also the sample cache's choice of what to keep.
#include <gtest/gtest.h>

#include <deque>

#include "av_toolbox/frame_util.h"
#include "reader/test/reader_test_support.h"

namespace vlm {
namespace {

using test::LogCapture;

// One scripted frame: its pts (in the reader's time base) and the source time the reader
// assigns (the read start for the first one).
struct Scripted {
  int64_t pts;
  // This need not agree with pts: the start-cutscene script pairs pts 0 with source time -500,
  // because the first frame stands for the read start, not for its own place in the file.
  double srcMs;
};

// Replaces only the step that reads from the source. Samples still pass through DoNextSample of
// the base class, so the repeats and silence seen by the tests come from the real stage, while the
// script decides which real frames it meets.
class ScriptedReader : public FileClipFrameReader {
 public:
  ScriptedReader(std::shared_ptr<FileClip> clip, AVRational tb, std::deque<Scripted> script,
                 AVPixelFormat format = AV_PIX_FMT_YUV420P)
      : FileClipFrameReader(std::move(clip), nullptr, nullptr, {}),
        script_(std::move(script)),
        format_(format) {
    // The base gets null pointers in place of its source objects, so the state that the stage
    // works with is filled in by hand: the connected flag, the media type taken from the clip, and
    // the time base in which the scripted pts are counted.
    connected_ = true;
    const bool video = clip_->GetAVType() == AVType::VIDEO;
    mediaType_ = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    mediaTypeName_ = video ? "video" : "audio";
    timeBase_ = tb;
  }
  ~ScriptedReader() override { connected_ = false; }

  // Returns null at the end of the stream. An error is reported through EXPECT, since ASSERT
  // cannot be used in a function that returns a value, so callers still have to check the pointer
  // before using it.
  std::shared_ptr<MediaSample> Next() {
    std::shared_ptr<MediaSample> s;
    EXPECT_EQ(DoNextSample(&s), nullptr);
    return s;
  }
  // Counts calls rather than frames: the call that finds the script empty is included.
  int reads = 0;

 protected:
  std::shared_ptr<Error> ReadNextSampleFromSource(std::shared_ptr<MediaSample>* out) override {
    ++reads;
    out->reset();
    // A null error together with a null sample means the end of the source, not a failure.
    if (script_.empty()) return nullptr;
    const Scripted item = script_.front();
    script_.pop_front();
    std::shared_ptr<AVFrame> frame;
    if (IsVideo()) {
      // Only size and format are set and no pixel buffer is allocated, so the video tests compare
      // frame pointers and fields, never content.
      frame = NewAVFrame();
      frame->width = 64;
      frame->height = 32;
      frame->format = format_;
    } else {
      frame = NewAudioFrame(AV_CH_LAYOUT_STEREO, 48000, 1024, AV_SAMPLE_FMT_FLTP);
    }
    frame->pts = item.pts;
    auto sample = std::make_shared<MediaSample>(frame);
    SetMetaForSample(sample, 0, 1, item.srcMs);
    *out = sample;
    return nullptr;
  }

 private:
  std::deque<Scripted> script_;
  AVPixelFormat format_;
};

TEST(RepeatStage, StartCutsceneRepeatsTheFirstFrame) {
  // Extended by 500 ms before the file's first frame: read start -500 ms; the second frame
  // (source 33 ms) lies 533 ms later on the timeline.
  auto clip = test::BuiltClip("/m/v.mp4", AVType::VIDEO, 0, 2000, 2000, 0, 0, 1000, 0);
  // A front extension of 1000 moves the read start by half of it, to -500 ms.
  ASSERT_EQ(clip->GetReadStartSrcTime().second, -500);
  ScriptedReader reader(clip, AVRational{1, 1000}, {{0, -500}, {33, 33}});
  auto first = reader.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->meta->media_time_ms, 0);
  EXPECT_EQ(first->meta->source_time_ms, -500);
  std::vector<double> expected;
  // The repeats sit on a 30 per second grid counted from the first frame: 33, 67, 100 and so on up
  // to 467 for k = 14. The next grid point, 500, gets no repeat, as the real frame follows at 533.
  for (int k = 1; k <= 14; ++k) expected.push_back(std::min(std::round(k * 1000.0 / 30), 532.0));
  for (double t : expected) {
    SCOPED_TRACE(t);
    auto repeat = reader.Next();
    ASSERT_TRUE(repeat);
    // A repeat shares the picture but needs its own meta, or writing its times would change the
    // sample already handed out.
    EXPECT_EQ(repeat->frame_, first->frame_);
    EXPECT_NE(repeat->meta, first->meta);
    EXPECT_DOUBLE_EQ(repeat->meta->media_time_ms, t);
    EXPECT_DOUBLE_EQ(repeat->meta->repeat_offset_ms, t - 500);  // reference: frame time 0 → 500
    EXPECT_DOUBLE_EQ(repeat->meta->source_time_ms, t - 500);
  }
  EXPECT_EQ(first->meta->media_time_ms, 0);  // the real sample's meta is untouched
  auto second = reader.Next();
  ASSERT_TRUE(second);
  EXPECT_NE(second->frame_, first->frame_);
  EXPECT_DOUBLE_EQ(second->meta->media_time_ms, 533);
  // The scripted pts was 33; the reader moves it to timeline time, 33 + 500.
  EXPECT_EQ(second->frame_->pts, 533);
}

TEST(RepeatStage, AudioGapsGetSilence) {
  struct Case {
    const char* name;
    double gapMs;
    std::vector<int64_t> silentPts;  // ms, rounded
  };
  const double frameMs = 1024 * 1000.0 / 48000;  // 21.33
  // A 30 ms gap is longer than one frame of 21.33 ms and still gets no silence. With 50 ms the
  // second frame starts at 71.33 ms, and two silent frames go in at 21 and 42.
  const std::vector<Case> cases = {
      {"30 ms: none", 30, {}},
      {"50 ms: two", 50, {21, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = test::BuiltClip("/m/a.wav", AVType::AUDIO, 0, 2000, 2000);
    const double secondMs = frameMs + c.gapMs;
    // The cast drops any fraction of a tick, so the expected time below is computed back from
    // secondPts instead of secondMs.
    const int64_t secondPts = static_cast<int64_t>(secondMs * 48);
    ScriptedReader reader(clip, AVRational{1, 48000}, {{0, 0}, {secondPts, secondPts / 48.0}});
    auto first = reader.Next();
    ASSERT_TRUE(first);
    for (int64_t pts : c.silentPts) {
      auto silent = reader.Next();
      ASSERT_TRUE(silent);
      EXPECT_NE(silent->frame_, first->frame_);
      EXPECT_EQ(silent->frame_->nb_samples, 1024);
      EXPECT_EQ(silent->frame_->pts, pts);
      EXPECT_EQ(silent->frame_->sample_rate, 48000);
    }
    auto second = reader.Next();
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->meta->media_time_ms, secondPts / 48.0, 1e-9);
  }
}

TEST(RepeatStage, EndsOfTheSource) {
  {
    SCOPED_TRACE("a source that ends at once");
    auto clip = test::BuiltClip("/m/v.mp4", AVType::VIDEO, 0, 2000, 2000);
    ScriptedReader reader(clip, AVRational{1, 1000}, {});
    EXPECT_EQ(reader.Next(), nullptr);
    EXPECT_EQ(reader.Next(), nullptr);
    EXPECT_EQ(reader.reads, 1);  // not read again after its end
  }
  {
    SCOPED_TRACE("end cutscene: the last frame repeats to the clip's end");
    auto clip = test::BuiltClip("/m/v.mp4", AVType::VIDEO, 0, 1000, 1000, 0, 0, 0, 400);
    ScriptedReader reader(clip, AVRational{1, 1000}, {{966, 966}});
    auto last = reader.Next();
    ASSERT_TRUE(last);
    double previous = last->meta->media_time_ms;
    int repeats = 0;
    for (auto s = reader.Next(); s; s = reader.Next()) {
      EXPECT_EQ(s->frame_, last->frame_);
      EXPECT_GT(s->meta->media_time_ms, previous);
      EXPECT_LT(s->meta->media_time_ms, clip->FullRangeEnd());
      previous = s->meta->media_time_ms;
      ++repeats;
    }
    // Repeats about 33.3 ms apart from 966 reach 1166 at the sixth. The count is a minimum, so the
    // test does not depend on whether one more fits just before the end.
    EXPECT_GE(repeats, 6);  // 200 ms past the file's end at 30 per second
    EXPECT_EQ(reader.Next(), nullptr);
  }
  {
    SCOPED_TRACE("audio ends without repeats");
    auto clip = test::BuiltClip("/m/a.wav", AVType::AUDIO, 0, 1000, 1000, 0, 0, 0, 400);
    ScriptedReader reader(clip, AVRational{1, 48000}, {{0, 0}});
    EXPECT_TRUE(reader.Next());
    EXPECT_EQ(reader.Next(), nullptr);
  }
}

TEST(RepeatStage, AHugeAudioGapIsFilledOneFrameAtATime) {
  // 10 h of gap: the frames are made as they are taken, so a few can be taken at no cost.
  auto clip = test::BuiltClip("/m/a.wav", AVType::AUDIO, 0, 40000000, 40000000);
  const int64_t tenHours = int64_t{36000000} * 48;
  ScriptedReader reader(clip, AVRational{1, 48000}, {{0, 0}, {tenHours, 36000000.0}});
  ASSERT_TRUE(reader.Next());
  for (int i = 0; i < 100; ++i) {
    auto silent = reader.Next();
    ASSERT_TRUE(silent);
    // Silent frames advance by 21 ms, not 21.33: the hundredth is at 21.33 + 99 * 21, which rounds
    // to 2100.
    EXPECT_EQ(silent->frame_->pts, std::llround(21.333333333333332 + i * 21.0));
  }
}

TEST(RepeatStage, HardwareSurfacesAreRebuiltFromTheirInfoFrame) {
  auto clip = test::BuiltClip("/m/v.mp4", AVType::VIDEO, 0, 2000, 2000, 0, 0, 1000, 0);
  ScriptedReader reader(clip, AVRational{1, 1000}, {{0, -500}, {33, 33}}, AV_PIX_FMT_MEDIACODEC);
  auto first = reader.Next();
  ASSERT_TRUE(first);
  const auto meta = first->meta;
  first.reset();  // released by its consumer before the repeats are made
  LogCapture log;
  auto repeat = reader.Next();
  const std::string text = log.Stop();
  ASSERT_TRUE(repeat);
  EXPECT_EQ(test::CountOf(text, "sample has released, info sample will be used instead"), 1u);
  EXPECT_EQ(repeat->frame_->width, 64);
  EXPECT_EQ(repeat->frame_->height, 32);
  EXPECT_EQ(repeat->frame_->format, AV_PIX_FMT_MEDIACODEC);
  EXPECT_EQ(repeat->frame_->buf[0], nullptr);
  EXPECT_DOUBLE_EQ(repeat->meta->media_time_ms, 33);
}

TEST(SampleCache, KeepsHardwareSurfacesOnlyWeakly) {
  struct Case {
    const char* name;
    AVPixelFormat format;
    int mark;  // 0 absent, 1 true, 2 false
    bool weak;
  };
  const std::vector<Case> cases = {
      {"software frame", AV_PIX_FMT_YUV420P, 0, false},
      {"surface", AV_PIX_FMT_MEDIACODEC, 0, true},
      {"surface marked last", AV_PIX_FMT_MEDIACODEC, 1, false},
      {"surface marked not last", AV_PIX_FMT_MEDIACODEC, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = NewAVFrame();
    frame->format = c.format;
    auto sample = std::make_shared<MediaSample>(frame);
    if (c.mark) sample->meta->metadata["isLastFrameFromDecoder"] = c.mark == 1;
    SampleCache cache;
    cache.Set(sample);
    EXPECT_EQ(cache.HoldsWeakRecord(), c.weak);
    // The local pointer keeps the sample alive, so even a weak record can still return it.
    EXPECT_EQ(cache.Get(), sample);
  }
  SampleCache cache;
  cache.Set(nullptr);
  EXPECT_EQ(cache.Get(), nullptr);
  auto frame = NewAVFrame();
  frame->format = AV_PIX_FMT_MEDIACODEC;
  auto marked = std::make_shared<MediaSample>(frame);
  // An int, where the other cases store a bool. The mark is read by exact type without conversion,
  // so Set throws.
  marked->meta->metadata["isLastFrameFromDecoder"] = 1;
  EXPECT_THROW(cache.Set(marked), std::bad_cast);
}

}  // namespace
}  // namespace vlm
