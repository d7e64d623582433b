// Empty and image clips: build, descriptions and the image clip's mapping between media time
// and its virtual source clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "clips/Clip.h"

namespace vlm {
namespace {

// Pins down how empty and image clips take their place on the media timeline, and how an image
// clip converts between that timeline and a source clock of its own. The tests build a clip with a
// track name, index, start and cutscene lengths, then compare flags, texts and mapped times with
// values worked out by hand. Building has to come before mapping: one test shows an unbuilt image
// clip stopping the process. The helper here returns an image clip that is already built, with the
// back length given both to the config and to Build.
std::shared_ptr<ImageClip> BuiltImage(double d, double f, double b, double ms, double fps = 30) {
  auto c = std::make_shared<ImageClipConfig>();
  c->durationMs = d;
  c->fps = fps;
  c->endCutscenesDurationMs = b;
  c->uri = "/pics/a.jpg";
  auto clip = std::make_shared<ImageClip>(c);
  clip->Build("video", 2, ms, f, b);
  return clip;
}

TEST(EmptyClipTest, BuildPlacesOrRefusesTheGap) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double duration;
    bool valid;
    std::string error;
  } cases[] = {
      {3000, true, ""},
      {0, true, ""},
      {-1, false, "audio[1][EMPTY] invalid durationMs -1"},
      {nan, false, "audio[1][EMPTY] invalid durationMs nan"},
      {inf, false, "audio[1][EMPTY] invalid durationMs inf"},
      {-inf, false, "audio[1][EMPTY] invalid durationMs -inf"},
  };
  // A refused gap keeps valid and built false and mediaStart at -1, and its error text also goes
  // to the log. A zero length is accepted: its range runs from 5000 to 5000.
  for (const Case& c : cases) {
    EmptyClip gap(c.duration, 0);
    testing::internal::CaptureStderr();
    gap.Build("audio", 1, 5000, 0, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gap.valid, c.valid) << c.duration;
    EXPECT_EQ(gap.built, c.valid) << c.duration;
    EXPECT_EQ(gap.GetErrorText(), c.error) << c.duration;
    if (c.valid) {
      EXPECT_EQ(gap.mediaStart, 5000);
      EXPECT_EQ(gap.ClipRangeEnd(), 5000 + c.duration);
    } else {
      EXPECT_EQ(gap.mediaStart, -1.0);
      EXPECT_NE(log.find(c.error), std::string::npos) << log;
    }
  }
  EmptyClip gap(3000, 0);
  gap.Build("bgm", 0, 5000, 0, 0);
  EXPECT_EQ(gap.GetClipType(), ClipType::EMPTY);
  EXPECT_EQ(gap.GetDesc(), "bgm[0][EMPTY]{media: 5000~8000}");
  auto named = std::make_shared<EmptyClipConfig>();
  named->name = "gap";
  named->durationMs = 10;
  EmptyClip n(named);
  n.Build("bgm", 0, 0, 0, 0);
  EXPECT_EQ(n.GetName(), "gap");
  EXPECT_EQ(std::dynamic_pointer_cast<EmptyClipConfig>(n.GetClipConfig())->name, "gap");
}

TEST(ImageClipTest, AccessorsAndDescription) {
  auto c = std::make_shared<ImageClipConfig>();
  c->uri = "file:///p.png";
  c->mediaPartSize = 77;
  c->isRawBuf = true;
  c->fps = 25;
  c->durationMs = 4000;
  ImageClip clip(c);
  EXPECT_FALSE(clip.built);
  // Half of each cutscene counts toward the range. The front 1000 moves the origin to 10000 + 500
  // = 10500, the origin ends at 10500 + 4000 = 14500, and the range stops 2000 / 2 earlier, at
  // 13500.
  clip.Build("video", 3, 10000, 1000, 2000);
  EXPECT_TRUE(clip.built);
  EXPECT_EQ(clip.GetClipType(), ClipType::IMAGE);
  EXPECT_EQ(clip.GetUri(), "file:///p.png");
  EXPECT_EQ(clip.GetMediaPartSize(), 77);
  EXPECT_TRUE(clip.IsRawBufClip());
  EXPECT_EQ(clip.GetRawFrame(), nullptr);
  EXPECT_EQ(clip.GetFps(), 25);
  // The pair holds the clamped source time first and the raw one second: the clip starts 500 ms
  // before its source zero, which gives 0 and -500.
  EXPECT_EQ(clip.GetStartSrcTimePair(), std::make_pair(0.0, -500.0));
  EXPECT_EQ(std::dynamic_pointer_cast<ImageClipConfig>(clip.GetClipConfig())->uri, c->uri);
  EXPECT_EQ(clip.GetDesc(),
            "video[3][IMAGE]\n"
            "{start extend media: 10000.000000~13500.000000},\n"
            "{origin media      : 10500.000000~14500.000000},\n"
            "{end cutscenes duration: 2000.000000},{fps: 25.000000}");
}

TEST(ImageClipTest, MapsMediaTimeToSourceTime) {
  auto clip = BuiltImage(4000, 1000, 2000, 10000);
  EXPECT_EQ(clip->OriginStart(), 10500);
  EXPECT_EQ(clip->ClipRangeEnd(), 13500);
  EXPECT_EQ(clip->FullRangeEnd(), 15500);
  // raw is the media time minus 10500, and src is raw held within 0 to 3000, where 3000 is 4000 -
  // 2000 / 2. So 14000 gives raw 3500 but src 3000. Slightly outside the clip the nearer end is
  // taken and logged; farther out the mapping fails.
  struct Case {
    double media;
    bool ok;
    double src, raw;
    const char* log;
  } cases[] = {
      {10000, true, 0, -500, nullptr},
      {9950, true, 0, -500, "round input media time 9950 to media start time: 10000"},
      {9899, false, 0, 0, "ImageClip: map media time 9899 failed, clip media time range: 10000~15500"},
      {10500, true, 0, 0, nullptr},
      {12000, true, 1500, 1500, nullptr},
      {14000, true, 3000, 3500, nullptr},
      {15500, true, 3000, 5000, nullptr},
      {15550, true, 3000, 5000, "to media end time: 15500, mapped src time: 3000"},
      {15700, false, 0, 0, "ImageClip: map media time 15700 failed"},
      {std::numeric_limits<double>::quiet_NaN(), false, 0, 0, "failed"},
  };
  for (const Case& c : cases) {
    double src = -7;
    double raw = -7;
    // Both streams are captured and joined because the wanted text is looked for without regard to
    // which of them carries it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = clip->MapMediaTimeToSrcTime(c.media, &src, &raw);
    const std::string log =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.media;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(src, c.src) << c.media;
      EXPECT_DOUBLE_EQ(raw, c.raw) << c.media;
    }
    if (c.log != nullptr) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
}

TEST(ImageClipTest, MapsSourceTimeToMediaTime) {
  auto clip = BuiltImage(4000, 1000, 2000, 10000);
  // The inverse works on raw source time, from -500 to 5000, and pulls a value at most 100 ms
  // outside to the nearer end: -600 still gives 10000 while -601 fails, and 5100 gives 15500 while
  // 5200 fails.
  struct Case {
    double src;
    bool ok;
    double media;
  } cases[] = {
      {-550, true, 10000}, {-500, true, 10000}, {-600, true, 10000}, {-601, false, 0},
      {0, true, 10500},    {3000, true, 13500}, {5000, true, 15500}, {5050, true, 15500},
      {5100, true, 15500}, {5200, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
  };
  for (const Case& c : cases) {
    double media = -7;
    testing::internal::CaptureStderr();
    const bool ok = clip->MapSrcTimeToMediaTime(c.src, &media);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.src;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(media, c.media) << c.src;
    }
    // NaN is left out of the text check because converting it to int is undefined.
    if (!c.ok && !std::isnan(c.src)) {
      EXPECT_NE(log.find("ImageClip: map src time" + std::to_string(static_cast<int>(c.src)) +
                         " to media time failed"),
                std::string::npos)
          << log;
    }
  }
}

TEST(ImageClipTest, InvalidClipsMapNothingAndUnbuiltOnesStop) {
  auto clip = BuiltImage(4000, 0, 0, 0);
  clip->valid = false;
  double a = 0, b = 0;
  EXPECT_FALSE(clip->MapMediaTimeToSrcTime(10, &a, &b));
  EXPECT_FALSE(clip->MapSrcTimeToMediaTime(10, &a));
  ImageClip unbuilt(std::make_shared<ImageClipConfig>());
  // EXPECT_DEATH runs the call in a child process, so the test itself goes on after the stop.
  EXPECT_DEATH(unbuilt.MapMediaTimeToSrcTime(10, &a, &b), "FloatEqual");
}

}  // namespace
}  // namespace vlm
