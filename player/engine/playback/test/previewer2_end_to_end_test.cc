// The engine on the real readers and openal-soft's null device: two 2 s clips made with the
// ffmpeg tool (a white frame and a 1 kHz beep at each whole second) played in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/PreviewerSourceBuilder.h"
#include "iosource/test/media_test_support.h"
#include "playback/Previewer2.h"
#include "playback/test/playback_doubles.h"

namespace vlm {
namespace {

// Runs during static initialization, before main and so before the engine can open an audio
// device; openal-soft picks its backend from this variable. The test asserts the result, so a
// failed setenv stops it instead of letting the run depend on real sound hardware.
const bool kNullAudio = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

using Type = PreviewerNotifyType;
using WallClock = std::chrono::steady_clock;

constexpr double kFrameMs = 1000.0 / 30;

// Each clip has 60 frames, of which frames 0 and 30 are painted white, and its tone is muted
// wherever the time within a second is 0.1 s or more. That leaves a 100 ms beep starting with each
// white frame, at 0 and 1 s.
std::string BeepClip(const std::string& name) {
  return test::MediaFixtures::Get().Make(
      name, {"-f", "lavfi", "-i", "color=c=black:s=160x120:r=30:d=2", "-f", "lavfi", "-i",
             "sine=frequency=1000:sample_rate=48000:duration=2", "-vf",
             "drawbox=c=white:t=fill:enable='eq(mod(n,30),0)'", "-af",
             "volume=0:enable='gte(mod(t,1),0.1)'", "-ac", "2", "-c:v", "libx264", "-g", "30",
             "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest"});
}

// The lengths, rate and size set here must agree with what BeepClip encodes. Both clips use their
// whole 2 s, which is where the 2000 ms switch and the 4000 ms end expected below come from.
std::vector<std::shared_ptr<RenderTrackConfig>> TwoClips(const std::string& a,
                                                         const std::string& b) {
  PreviewerSourceBuilder builder;
  for (const std::string& uri : {a, b}) {
    FileClipBuildConfig clip({uri});
    clip.startTimeMsInSrc = 0;
    clip.endTimeMsInSrc = 2000;
    clip.totalSrcDurationMs = 2000;
    clip.hasAudio = true;
    clip.fps = 30;
    clip.width = 160;
    clip.height = 120;
    clip.audioFadeInMs = 0;
    clip.audioFadeOutMs = 0;
    builder.AddFileClip(clip);
  }
  return builder.Build();
}

// Sorts its own copy and takes the value at index p * size, held to the last one: of 10 values,
// 0.5 takes index 5 and 1.0 takes index 9, the largest. An empty list gives 0, which would pass
// for a perfect result, so the test asserts that its lists hold samples.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[at];
}

TEST(Previewer2EndToEndTest, TwoClipsPlayInTimeWithTheirSound) {
  ASSERT_TRUE(kNullAudio);
  const std::string a = BeepClip("a.mp4");
  const std::string b = BeepClip("b.mp4");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());

  test::Recorder recorder;
  auto engine = std::make_shared<Previewer2>();
  engine->SetNotifier(recorder.Notifier());
  std::atomic<int> shown{0};
  engine->SetVideoRender([&](const std::shared_ptr<VideoSampleGroup>&) { ++shown; });
  engine->SetOptions({{PreviewerOptionKey::kEnableVideoHWAccel, any(false)},
                      {PreviewerOptionKey::kDecoderThreads, any(0)}});
  engine->SetSource(TwoClips(a, b));
  ::testing::internal::CaptureStdout();
  // Stdout is captured from before the prepare until after Release, so the search for "dropped"
  // below covers the whole run.
  engine->PrepareAsync(0);
  ASSERT_TRUE(recorder.WaitCount(Type::PREPARE, 1, std::chrono::seconds(20)));
  ASSERT_EQ(recorder.Of(Type::PREPARE)[0], (test::Note{Type::PREPARE, 0, 0, "", ""}));

  const auto start = WallClock::now();
  engine->Play();
  std::vector<double> clockError;
  std::vector<double> avError;
  // How far the sound lies outside the source span of the frame on screen (one frame long).
  std::vector<double> outsideFrame;
  double switchedAtMs = -1;
  // The wait is also the sampling pace: it gives up after 33 ms without COMPLETE, so the body
  // takes about one reading per frame.
  while (!recorder.WaitCount(Type::COMPLETE, 1, std::chrono::milliseconds(33))) {
    const double wallMs =
        std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
    // Without a COMPLETE the loop would never end; leaving at twice the expected length lets the
    // count check below fail instead.
    if (wallMs > 8000) break;
    const PlayPosition position = engine->GetPlayPosition();
    // Positive when the engine is ahead: position 1510 at wall time 1500 gives 10. The first and
    // last 100 ms are left out, so starting and ending do not count as drift.
    if (wallMs > 100 && wallMs < 3900) clockError.push_back(position.positionMs - wallMs);
    auto video = position.sources.find("video");
    auto audio = position.sources.find("audio");
    if (video != position.sources.end() && switchedAtMs < 0 && video->second.clipIndex == 1) {
      switchedAtMs = position.positionMs;
    }
    // Source times start again at 0 in the second clip, so they compare only within one clip. At
    // the switch, sound at 10 ms of clip 1 against a frame at 1967 ms of clip 0 would read as
    // -1957 ms, though they are 43 ms apart.
    if (video != position.sources.end() && audio != position.sources.end() &&
        video->second.clipIndex == audio->second.clipIndex && wallMs > 100) {
      const double a = audio->second.srcTimeMs;
      const double v = video->second.srcTimeMs;
      avError.push_back(a - v);
      // For a frame at 1000 ms, sound at 1020 gives 0, at 990 gives 10, and at 1050 gives 16.7,
      // the part beyond the frame's 33.3 ms.
      outsideFrame.push_back(std::max({0.0, v - a, a - (v + kFrameMs)}));
    }
  }
  const double completeMs =
      std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
  engine->Release();
  const std::string log = ::testing::internal::GetCapturedStdout();

  std::fprintf(stderr,
               "complete at %.0f ms, clip 1 at %.0f ms, clock error %.1f..%.1f ms, "
               "A/V p5 %.1f p50 %.1f p95 %.1f ms, outside the frame p95 %.1f ms over %zu samples, "
               "%d groups shown\n",
               completeMs, switchedAtMs, Percentile(clockError, 0.0),
               Percentile(clockError, 1.0), Percentile(avError, 0.05), Percentile(avError, 0.5),
               Percentile(avError, 0.95), Percentile(outsideFrame, 0.95), avError.size(),
               shown.load());
  const std::vector<test::Note> completes = recorder.Of(Type::COMPLETE);
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0].value, 0);
  EXPECT_NEAR(completeMs, 4000, 300);
  EXPECT_NEAR(switchedAtMs, 2000, 100);
  ASSERT_FALSE(clockError.empty());
  // Percentiles 0 and 1 are the smallest and largest error, so this bounds the worst single
  // reading in either direction.
  EXPECT_LE(std::max(std::fabs(Percentile(clockError, 0.0)), std::fabs(Percentile(clockError, 1.0))),
            50.0);
  ASSERT_FALSE(avError.empty());
  // The video's source time is a step (the frame on screen, 33 ms), the sound's follows the
  // clock within the chunk the output plays; so single readings of the two spread by up to a
  // frame even when they play together, and the sound must lie within the frame shown.
  std::vector<double> avAbs;
  for (double e : avError) avAbs.push_back(std::fabs(e));
  EXPECT_LE(std::fabs(Percentile(avError, 0.5)), 40.0);
  // The signed median hides a spread that is even on both sides, such as -60 and 60; the absolute
  // values do not.
  EXPECT_LE(Percentile(avAbs, 0.95), 40.0);
  EXPECT_LE(Percentile(outsideFrame, 0.95), 20.0);
  EXPECT_EQ(log.find("dropped"), std::string::npos);
  // Four seconds at 30 fps are 120 groups, so up to ten may go unshown.
  EXPECT_GE(shown.load(), 110);
  EXPECT_EQ(recorder.Count(Type::FAIL), 0u);
}

}  // namespace
}  // namespace vlm
