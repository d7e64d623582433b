// The clip model: names and descriptions, the file clip's build with its checks and playlist
// cross-checks, and the mapping between media time and source time.
#include "clips/Clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "av_toolbox/EmPlaylist.h"

namespace vlm {
namespace {

// Exercises the clip model from configuration to time mapping. Config fills a file clip's settings
// and Built passes them through Build, which checks them, fills the gaps between configured time
// scales and stretches the outer ranges for the front and back cutscenes. The build tests read the
// resulting ranges, duration and error text, while the mapping tests convert times between the
// media timeline and the source file through those ranges. A scale factor is media time per source
// time, so factor 2 plays 1000 ms of source in 2000 ms. Mapping depends on a prior Build, and the
// death tests at the end pin what happens without one.
std::shared_ptr<FileClipConfig> Config(double start, double end, double total,
                                       std::vector<TimeScale> scales = {},
                                       std::vector<std::string> uris = {"/m/a.mp4"}) {
  auto c = std::make_shared<FileClipConfig>(uris);
  c->startTimeMsInSrc = start;
  c->endTimeMsInSrc = end;
  c->totalSrcDurationMs = total;
  c->timeScales = std::move(scales);
  return c;
}

// Builds as track "video" with index 0, which is why the expected texts start with
// "video[0][FILE]". The clip is returned even when Build rejects the config, so a caller that
// cares must look at valid or errorText itself.
std::shared_ptr<FileClip> Built(std::shared_ptr<FileClipConfig> c, double mediaStart = 0,
                                double front = 0, double back = 0) {
  auto clip = std::make_shared<FileClip>(c);
  clip->Build("video", 0, mediaStart, front, back);
  return clip;
}

TEST(ClipModelTest, NamesDefaultsAndAccessors) {
  auto c = Config(0, 10000, 10000);
  FileClipConfig defaults;
  EXPECT_EQ(defaults.muteFactorThreshold, 1.0);
  EXPECT_EQ(defaults.volume, 1.0);
  EXPECT_EQ(defaults.audioFadeInMs, 1000.0);
  EXPECT_EQ(defaults.audioFadeOutMs, 1000.0);
  EXPECT_EQ(defaults.denoiseBgmWeight, 0.8f);
  EXPECT_EQ(defaults.denoiseVoiceWeight, 2.0f);
  EXPECT_EQ(defaults.order, -1);
  EXPECT_EQ(defaults.GetClipType(), ClipType::FILE);

  FileClip clip(c);
  // -1 marks a clip that has not been built; mapping asserts on this value, as the death test
  // shows. valid starts out true, so on its own it does not prove that Build has run.
  EXPECT_EQ(clip.mediaStart, -1.0);
  EXPECT_TRUE(clip.valid);
  EXPECT_TRUE(clip.frontCacheEnabled);
  EXPECT_EQ(clip.partCount, 1);
  clip.Build("video", 3, 0, 0, 0);
  EXPECT_EQ(clip.GetName(), "video[3][FILE]");
  // A configured name replaces the generated one made of track, index and clip type.
  c->name = "mine";
  FileClip named(c);
  named.Build("video", 3, 0, 0, 0);
  EXPECT_EQ(named.GetName(), "mine");

  c->mediaPartSizes = {5, 6};
  c->audioKeep = true;
  c->avType = AVType::AUDIO;
  FileClip parts(c);
  struct {
    int index;
    int64_t size;
  } sizes[] = {{0, 5}, {1, 6}, {2, 0}, {-1, 0}};
  // An index outside mediaPartSizes, negative ones included, gives size 0 instead of failing.
  for (auto s : sizes) EXPECT_EQ(parts.GetMediaPartSize(s.index), s.size) << s.index;
  // Even with audioKeep set, only part 0 of these two reports that it keeps the audio.
  EXPECT_TRUE(parts.IsAudioKeep(0));
  EXPECT_FALSE(parts.IsAudioKeep(1));
  EXPECT_EQ(parts.GetStreamIdentity(), "a:0");
  EXPECT_EQ(FileClip(Config(0, 1, 1)).GetStreamIdentity(), "v:0");
  // An empty uri group yields an empty string rather than reading a first element that does not
  // exist. Two uris make the clip a group.
  EXPECT_EQ(FileClip(Config(0, 1, 1, {}, {})).GetUri(), "");
  EXPECT_FALSE(FileClip(Config(0, 1, 1, {}, {"a", "b"})).GetUri().empty());
  EXPECT_TRUE(FileClip(Config(0, 1, 1, {}, {"a", "b"})).IsGroup());

  // With a duration of 500 ms and a media start of 100, the description runs from 100 to 600.
  EmptyClip gap(500, 20);
  gap.Build("audio", 1, 100, 0, 0);
  EXPECT_EQ(gap.GetName(), "audio[1][EMPTY]");
  EXPECT_EQ(gap.GetDesc(), "audio[1][EMPTY]{media: 100~600}");
  EXPECT_EQ(std::dynamic_pointer_cast<EmptyClipConfig>(gap.GetClipConfig())->durationMs, 500);
  // A negative duration is refused in Build, which clears valid and records the text; the
  // constructor itself accepts it.
  EmptyClip bad(-1, 0);
  bad.Build("audio", 2, 0, 0, 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.GetErrorText(), "audio[2][EMPTY] invalid durationMs -1");
  ImageClip image(std::make_shared<ImageClipConfig>());
  image.Build("video", 4, 0, 0, 0);
  EXPECT_EQ(image.GetName(), "video[4][IMAGE]");

  std::ostringstream os;
  // An AVType value outside the enum prints as AUDIO, whereas an unknown ClipType throws
  // std::out_of_range.
  os << AVType::VIDEO << AVType::AUDIO << static_cast<AVType>(7);
  EXPECT_EQ(os.str(), "VIDEOAUDIOAUDIO");
  EXPECT_THROW(os << static_cast<ClipType>(9), std::out_of_range);
}

// Pins the whole text, so any change to field order or number format shows up here. The 2000 ms of
// source at factor 2 take 4000 ms, which makes the media length 2000 + 4000 + 6000 = 12000. Half
// of the 2000 ms back cutscene is 1000, giving a media end of 12000 - 1000 = 11000 and source ends
// of 9000 without and 11000 with the extension.
TEST(ClipModelTest, DescriptionsOfBuiltClips) {
  auto video = Config(0, 10000, 10000, {{2000, 4000, 2, 30, true}});
  video->width = 1920;
  video->height = 960;
  video->fps = 30;
  video->bitRate = 5000;
  video->bufferingDurationS = 2;
  auto clip = Built(video, 0, 0, 2000);
  EXPECT_EQ(clip->GetDesc(),
            "video[0][FILE]\n"
            "{start extend media: 0.000000~11000.000000},\n"
            "{origin media      : 0.000000~12000.000000},\n"
            "{src             : 0.000000~10000.000000},\n"
            "{src start extend: 0.000000~9000.000000},\n"
            "{src all extend  : 0.000000~11000.000000},\n"
            "{scale: 0.000000~2000.000000@1.000000x, 2000.000000~4000.000000@2.000000x, K"
            "4000.000000~10000.000000@1.000000x, },"
            "{end cutscenes duration: 2000.000000},{total src duration: 10000.000000},"
            "{min scale: 0.000000},"
            "{w: 1920, h: 960, fps: 30.000000, bps: 5000, buffering durationS: 2.000000},"
            "{uri: /m/a.mp4 }");
  // The second uri carries credentials and a query, and the expected text shows it without either.
  // An audio clip prints order, volume, fades and audio mode where the video clip prints size, fps
  // and bit rate.
  auto audio = Config(0, 1000, 1000, {}, {"/m/a.mp4", "https://u:p@h/b.mp4?k=1"});
  audio->avType = AVType::AUDIO;
  audio->order = 2;
  audio->mediaPosition = 5;
  audio->audioMode = 3;
  const std::string desc = Built(audio)->GetDesc();
  EXPECT_NE(desc.find("{min scale: 0.000000},{order: 2, mediaPosition: 5.000000},"
                      "{volume: 1.000000},{afade in: 1000.000000, out: 1000.000000},"
                      "{audio mode: 3},{uri: /m/a.mp4, https://h/b.mp4 }"),
            std::string::npos)
      << desc;
}

TEST(CheckTimeScalesListTest, Cases) {
  // NaN compares false with everything, so a check written as "factor <= 0" would let it through.
  // The table therefore feeds NaN and infinity in explicitly.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<TimeScale> scales;
    bool ok;
    std::string err;
  } cases[] = {
      {{}, true, ""},
      {{{0, 100, 1, 0, false}, {100, 200, 2, 0, false}}, true, ""},
      {{{100, 200, 2, 0, false}, {500, 600, 1, 0, false}}, true, ""},
      {{{0, 100, 0, 0, false}}, false, " idx 0 factor: 0.000000"},
      {{{0, 100, -1, 0, false}}, false, " idx 0 factor: -1.000000"},
      {{{0, 100, nan, 0, false}}, false, " idx 0 factor: nan"},
      {{{0, 100, 1, INFINITY, false}}, false, " idx 0 repeatFps: inf"},
      {{{0, 2000, 1, 0, false}}, false,
       " startTimeInSrc 0.000000 endTimeInSrc 1000.000000, timescale idx 0 scaleEndTimeMs "
       "2000.000000 prevEnd 0.000000"},
      {{{0, 500, 1, 0, false}, {400, 600, 1, 0, false}}, false,
       " startTimeInSrc 0.000000 endTimeInSrc 1000.000000, timescale idx 1 scaleStartTimeMs "
       "400.000000 prevEnd 500.000000"},
      {{{nan, 500, 1, 0, false}}, false,
       " startTimeInSrc 0.000000 endTimeInSrc 1000.000000, timescale idx 0 scaleStartTimeMs "
       "nan prevEnd 0.000000"},
  };
  // Ranges must lie within 0 to 1000, in order and without overlap. Gaps are accepted: 100 to 200
  // followed by 500 to 600 passes. In the overlapping case the second range starts at 400 while
  // the previous one ends at 500, and the text reports both numbers. An accepted list must leave
  // err empty.
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(CheckTimeScalesList(0, 1000, c.scales, err), c.ok) << c.err;
    EXPECT_EQ(err, c.err);
  }
}

TEST(FileClipBuildTest, FullScalesAndExtensions) {
  // Half of each cutscene extends the source range: front 1000 moves the start to 0 - 500 = -500,
  // and back 2000 moves the end to 10000 + 1000 = 11000. The duration stays 10000 because it
  // counts only the configured range.
  auto plain = Built(Config(0, 10000, 10000), 0, 1000, 2000);
  ASSERT_TRUE(plain->valid);
  ASSERT_EQ(plain->fullTimeScales.size(), 1u);
  const TimeScale& r = plain->fullTimeScales[0];
  EXPECT_EQ(r.scaleStartTimeMs, -500);
  EXPECT_EQ(r.scaleEndTimeMs, 11000);
  EXPECT_EQ(r.factor, 1.0);
  // The filler range made for a clip without scales has factor 1 and a repeat rate of 30.
  EXPECT_EQ(r.repeatFps, 30.0);
  EXPECT_EQ(plain->duration, 10000);
  EXPECT_EQ(plain->extendedStartSrcTimeMs, -500);
  EXPECT_EQ(plain->extendedEndSrcTimeMs, 11000);
  EXPECT_TRUE(plain->built);

  auto slow = Built(Config(0, 10000, 10000, {{2000, 4000, 2, 0, false}}));
  // One configured range in the middle gives three: filler 0 to 2000, the configured 2000 to 4000,
  // and filler 4000 to 10000. The configured one keeps its repeat rate of 0, since no extension
  // touches it. The duration is 2000 + 2 * 2000 + 6000 = 12000.
  ASSERT_EQ(slow->fullTimeScales.size(), 3u);
  EXPECT_EQ(slow->fullTimeScales[0].scaleEndTimeMs, 2000);
  EXPECT_EQ(slow->fullTimeScales[1].factor, 2);
  EXPECT_EQ(slow->fullTimeScales[1].repeatFps, 0);
  EXPECT_EQ(slow->fullTimeScales[2].scaleStartTimeMs, 4000);
  EXPECT_EQ(slow->duration, 12000);

  // A configured range with no repeat that an extension pushes outside the file gets one.
  auto edge = Built(Config(0, 10000, 10000, {{0, 10000, 1, 0, false}}), 0, 1000, 1000);
  EXPECT_EQ(edge->fullTimeScales[0].repeatFps, 30);

  auto group = Built(Config(0, 1000, 1000, {}, {"/a", "/b", "/c"}));
  // Works on a copy of the config, so audioKeep is set on a new clip and the group built above
  // stays as it was.
  FileClipConfig c = group->Config();
  c.audioKeep = true;
  auto keep = Built(std::make_shared<FileClipConfig>(c));
  // Splitting a group gives one built clip per uri, in uri order. Only part 0 retains audioKeep,
  // so the audio is not kept once for each part.
  auto parts = keep->DecompressGroup();
  ASSERT_EQ(parts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i]->partIndex, i);
    EXPECT_EQ(parts[i]->GetUriGroup(), std::vector<std::string>{c.uriGroup[i]});
    EXPECT_EQ(parts[i]->Config().audioKeep, i == 0);
    EXPECT_TRUE(parts[i]->built);
  }
}

// The texts are compared whole, so they also show which check fires first. For instance, start 100
// and end 100 pass the config check, which refuses only an end before the start, and fail later
// because no range is left to build.
TEST(FileClipBuildTest, FailuresAndTheirTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::shared_ptr<FileClipConfig> config;
    int partIndex;
    std::string text;
  } cases[] = {
      {Config(0, 10000, 10000, {{0, 100, 0, 0, false}}), 0,
       "video[0][FILE] invalid timescale: idx 0 factor: 0.000000"},
      {Config(0, 0, 10000), 0,
       "video[0][FILE] invalid config, start 0.000000, end 0.000000, total 10000.000000"},
      {Config(0, -5, 10000), 0,
       "video[0][FILE] invalid config, start 0.000000, end -5.000000, total 10000.000000"},
      {Config(0, 100, 0), 0,
       "video[0][FILE] invalid config, start 0.000000, end 100.000000, total 0.000000"},
      {Config(200, 100, 1000), 0,
       "video[0][FILE] invalid config, start 200.000000, end 100.000000, total 1000.000000"},
      {Config(nan, 100, 1000), 0,
       "video[0][FILE] invalid config, start nan, end 100.000000, total 1000.000000"},
      {Config(0, nan, 1000), 0,
       "video[0][FILE] invalid config, start 0.000000, end nan, total 1000.000000"},
      {Config(0, 100, INFINITY), 0,
       "video[0][FILE] invalid config, start 0.000000, end 100.000000, total inf"},
      {Config(0, 100, 1000, {{0, 50, 1, nan, false}}), 0,
       "video[0][FILE] invalid timescale: idx 0 repeatFps: nan"},
      {Config(100, 100, 1000), 0,
       "video[0][FILE] fullTimeScales empty!! startTimeMsInSrc 100 endTimeMsInSrc 100 "
       "timescales 0"},
      {Config(0, 100, 1000, {}, {"/a", "/b"}), 2,
       "video[0][FILE] url of part 2 is missing, uriGroup size 2"},
      {Config(0, 100, 1000, {}, {"EmuJson:{oops"}), 0, "video[0][FILE]clip 0-0 json parse failed."},
  };
  // A place or cutscene that is not finite is refused the same way.
  struct Place {
    double mediaStart, front, back;
  } places[] = {{nan, 0, 0}, {0, nan, 0}, {0, 0, INFINITY}};
  // The text lists only start, end and total, so a bad place produces the same message with three
  // ordinary numbers in it.
  for (const Place& p : places) {
    FileClip clip(Config(0, 100, 1000));
    clip.Build("video", 0, p.mediaStart, p.front, p.back);
    EXPECT_EQ(clip.GetErrorText(),
              "video[0][FILE] invalid config, start 0.000000, end 100.000000, total 1000.000000");
  }
  for (const Case& c : cases) {
    FileClip clip(c.config);
    // Set before Build, because Build looks up the uri of this part; index 2 in a group of two
    // uris has none.
    clip.partIndex = c.partIndex;
    clip.Build("video", 0, 0, 0, 0);
    EXPECT_FALSE(clip.valid) << c.text;
    EXPECT_EQ(clip.GetErrorText(), c.text);
    EXPECT_FALSE(clip.built);
  }
  // fps that is not finite only turns snapping off.
  auto c = Config(0, 4000, 4000, {{0, 4000, 2, 0, false}});
  c->fps = nan;
  auto clip = Built(c);
  double src = 0, raw = 0;
  // At factor 2, media time 1000 is source time 500, and the value comes back without being moved
  // to a frame boundary.
  ASSERT_TRUE(clip->MapMediaTimeToSrcTime(1000, &src, &raw));
  EXPECT_EQ(src, 500);
}

// Makes an inline playlist uri: the "EmuJson:" prefix followed by JSON with one entry per segment.
// The segment at invalidIndex gets "isValid":false; the default of -1 matches no index, so no
// segment is marked.
std::string Playlist(const std::vector<std::pair<std::string, double>>& segments,
                     int invalidIndex = -1) {
  std::string text = "EmuJson:{\"EmuVersion\":1,\"playlist\":[";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"url\":\"" + segments[i].first + "\",\"totalSrcDurationMs\":" +
            std::to_string(segments[i].second) +
            (static_cast<int>(i) == invalidIndex ? ",\"isValid\":false" : "") + "}";
  }
  return text + "]}";
}

TEST(FileClipBuildTest, PlaylistGroups) {
  const std::string a = Playlist({{"/x/s0.mp4", 1000}, {"/x/s1.mp4", 1000}});
  const std::string b = Playlist({{"/y/s0.mp4", 1000}, {"/y/s1.mp4", 1000}});
  const std::string three = Playlist({{"/y/s0.mp4", 1000}, {"/y/s1.mp4", 1000}, {"/y/s2", 5}});
  {
    // The config passes a total of 0, which a plain file would be refused for. With a playlist the
    // total comes from its segments, here 1000 + 1000 = 2000.
    auto clip = Built(Config(0, 1500, 0, {}, {a, b}));
    EXPECT_TRUE(clip->valid) << clip->errorText;
    EXPECT_EQ(clip->Config().totalSrcDurationMs, 2000);
    EXPECT_EQ(clip->emuJsonType, 2);
    ASSERT_NE(clip->playlist, nullptr);
    EXPECT_EQ(clip->playlist->GetSegment(0).url, "/x/s0.mp4");
  }
  {
    // The mismatch is reported on both streams, the segment list on stdout and the reason with
    // both JSON dumps on stderr. Both captures are closed before the first expectation, so a
    // failure message is still printed normally.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto clip = Built(Config(0, 1500, 0, {}, {a, three}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(clip->errorText,
              "video[0][FILE]each json's meta config within group must be consistent");
    EXPECT_NE(err.find(" playlist size not equal"), std::string::npos);
    EXPECT_NE(err.find("dump first json: "), std::string::npos);
    EXPECT_NE(err.find("dump second json: "), std::string::npos);
    EXPECT_NE(out.find("list size: 3"), std::string::npos);
  }
  {
    // The invalid segment lies inside the used range: invalid, yet the scales are built.
    auto clip = Built(Config(500, 1500, 0, {}, {Playlist({{"/x/s0", 1000}, {"/x/s1", 1000}}, 1)}));
    EXPECT_FALSE(clip->valid);
    EXPECT_EQ(clip->errorText,
              "video[0][FILE] unexpected invalid segment 1, start(500.000000, 0), "
              "end(1500.000000, 1)");
    EXPECT_EQ(clip->fullTimeScales.size(), 1u);
    EXPECT_EQ(clip->duration, 1000);
  }
  {
    // The end of 5000 lies beyond the playlist's 2000 ms, so it cannot be mapped to a segment.
    auto clip = Built(Config(0, 5000, 0, {}, {a}));
    EXPECT_EQ(clip->errorText,
              "video[0][FILE] invalid startTime 0.000000 or endTime 5000.000000, map failed. "
              "playlist totalDurationMs 2000.000000");
  }
  {
    // The second number in "clip 0-1" is the position within the group: the first playlist parses
    // and the second does not.
    auto clip = Built(Config(0, 100, 0, {}, {a, "EmuJson:[1"}));
    EXPECT_EQ(clip->errorText, "video[0][FILE]clip 0-1 json parse failed.");
  }
}

// ---- mapping

struct MediaCase {
  double media;
  bool ok;
  double src, raw;
};

TEST(FileClipMappingTest, MediaToSourceOfThePlainClip) {
  // The clip covers media 10000 to 18000. Times slightly outside are accepted and clamped: 9950
  // gives source 0 and 18080 gives 8000. Times 200 ms outside, 9800 and 18200, are refused.
  auto clip = Built(Config(0, 8000, 8000), 10000);
  for (const MediaCase& c : {MediaCase{14000, true, 4000, 4000}, MediaCase{9950, true, 0, 0},
                             MediaCase{9800, false, 0, 0}, MediaCase{18080, true, 8000, 8000},
                             MediaCase{18200, false, 0, 0}}) {
    double src = -1, raw = -1;
    EXPECT_EQ(clip->MapMediaTimeToSrcTime(c.media, &src, &raw), c.ok) << c.media;
    // The outputs are compared only on success; a refused time promises nothing about them.
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(src, c.src) << c.media;
    EXPECT_DOUBLE_EQ(raw, c.raw) << c.media;
  }
  // A front cutscene of 2000 moves the extended start to -1000, and media 10000 maps there. Media
  // 10500 gives raw -1000 + 500 = -500, while src is clamped to 0 because the file has nothing
  // before it. The raw value keeps the position inside the extension.
  auto front = Built(Config(0, 8000, 8000), 10000, 2000);
  EXPECT_EQ(front->extendedStartSrcTimeMs, -1000);
  for (const MediaCase& c : {MediaCase{10500, true, 0, -500}, MediaCase{10000, true, 0, -1000},
                             MediaCase{11000, true, 0, 0}}) {
    double src = -1, raw = -1;
    ASSERT_TRUE(front->MapMediaTimeToSrcTime(c.media, &src, &raw));
    EXPECT_DOUBLE_EQ(src, c.src) << c.media;
    EXPECT_DOUBLE_EQ(raw, c.raw) << c.media;
  }
  EXPECT_EQ(front->GetStartSrcTime(), 0);
  EXPECT_EQ(front->GetReadStartSrcTime(), std::make_pair(0.0, -1000.0));
}

// At factor 2, media 1000 is source 500. With 25 fps a frame lasts 40 ms, 500 falls between the
// frames at 480 and 520, and src becomes 480. Audio and an fps of 0 do not snap, and at 1000 fps
// the time already lies on a frame. raw stays at 500 in each case.
TEST(FileClipMappingTest, SnappingInSlowMotion) {
  struct Case {
    double fps;
    AVType type;
    double src;
  } cases[] = {{25, AVType::VIDEO, 480}, {0, AVType::VIDEO, 500}, {25, AVType::AUDIO, 500},
               {1000, AVType::VIDEO, 500}};
  for (const Case& c : cases) {
    auto config = Config(0, 4000, 4000, {{0, 4000, 2, 0, false}});
    config->fps = c.fps;
    config->avType = c.type;
    double src = 0, raw = 0;
    ASSERT_TRUE(Built(config)->MapMediaTimeToSrcTime(1000, &src, &raw));
    EXPECT_EQ(src, c.src) << c.fps;
    EXPECT_EQ(raw, 500) << c.fps;
  }
}

TEST(FileClipMappingTest, SourceToMedia) {
  // Each range adds its own length times its factor. Source 3000 gives 1000 + 2000 + 1000 * 2 =
  // 5000, and 5000 gives 1000 + 2000 + 4000 + 1000 = 8000. Times outside the clip are clamped, so
  // -5 maps to the start at 1000 and 20000 to the end at 13000.
  auto clip = Built(Config(0, 10000, 10000, {{2000, 4000, 2, 0, false}}), 1000);
  struct Case {
    double src, media;
  } cases[] = {{-5, 1000}, {0, 1000}, {1000, 2000}, {3000, 5000}, {5000, 8000}, {20000, 13000}};
  for (const Case& c : cases) {
    double m = 0;
    ASSERT_TRUE(clip->MapSrcTimeToMediaTime(c.src, &m));
    EXPECT_DOUBLE_EQ(m, c.media) << c.src;
  }
  // After a failed Build, both mappings return false instead of asserting.
  FileClip invalid(Config(0, 0, 0));
  invalid.Build("v", 0, 0, 0, 0);
  double m = 0, raw = 0;
  EXPECT_FALSE(invalid.MapSrcTimeToMediaTime(0, &m));
  EXPECT_FALSE(invalid.MapMediaTimeToSrcTime(0, &m, &raw));
}

TEST(FileClipMappingTest, SampleDurationsAndLimits) {
  auto clip = Built(Config(0, 10000, 10000, {{0, 2000, 2, 0, false}, {2000, 4000, 0.25, 0, false}}));
  EXPECT_DOUBLE_EQ(clip->GetScaledSampleDuration(1000, 40), 80);
  // The sample runs from 1980 to 2020 and crosses a range border, so each half is scaled by its
  // own factor: 40 + 5 = 45.
  EXPECT_DOUBLE_EQ(clip->GetScaledSampleDuration(1980, 40), 20 * 2 + 20 * 0.25);
  EXPECT_DOUBLE_EQ(clip->GetScaledSampleDuration(9980, 20), 20);
  EXPECT_DOUBLE_EQ(clip->GetScaledSampleDuration(9990, 20), 20) << "past the end: unchanged";
  EXPECT_DOUBLE_EQ(clip->GetScaledSampleDuration(1000, 0), 0);
  // Half of the back cutscene is 200 ms of media, which at factor 2 is 100 ms of source, so the
  // range ends at 1100. A sample from 1050 to 1090 fits and is doubled; one from 1050 to 1150 does
  // not and keeps its length.
  auto last = Built(Config(0, 1000, 1000, {{0, 1000, 2, 0, false}}), 0, 0, 400);
  EXPECT_DOUBLE_EQ(last->GetScaledSampleDuration(1050, 40), 80) << "inside the extended range";
  EXPECT_DOUBLE_EQ(last->GetScaledSampleDuration(1050, 100), 100) << "past E: unchanged";
  EXPECT_TRUE(clip->IsSampleTimeScaled(1000));
  EXPECT_FALSE(clip->IsSampleTimeScaled(5000));
  EXPECT_FALSE(clip->IsSampleTimeScaled(10000));

  FileClipConfig c = clip->Config();
  // The factor 0.25 at source 3000 is below this minimum, so a limit applies: a 30 fps frame lasts
  // about 33.3 ms, half of that is 16.67, and the result is the whole number 16. At source 1000
  // the factor is 2, so there is nothing to limit.
  c.minScale = 0.5;
  auto limited = Built(std::make_shared<FileClipConfig>(c));
  int64_t out = 0;
  EXPECT_TRUE(limited->GetLimitedPlayDuration(3000, 30, &out));
  EXPECT_EQ(out, 16);
  EXPECT_FALSE(limited->GetLimitedPlayDuration(1000, 30, &out));
  EXPECT_FALSE(limited->GetLimitedPlayDuration(-1, 30, &out));
  EXPECT_FALSE(clip->GetLimitedPlayDuration(3000, 30, &out)) << "minScale 0";
  EXPECT_FALSE(limited->GetLimitedPlayDuration(3000, 0, &out)) << "no 64-bit duration";
}

TEST(FileClipMappingTest, RepeatedSamples) {
  auto clip = Built(Config(0, 10000, 10000, {{0, 2000, 4, 30, false}}));
  // Two neighbouring samples sit at media 1000 and 1100. Copies are placed every 1000 / 30 = 33.3
  // ms between them, rounded to 1033 and 1067; the next would be 1100, which the following sample
  // already occupies.
  EXPECT_EQ(clip->GetRepeatedSamplesMediaTime(100, 100, 1000, 140, 1100),
            (std::vector<double>{1033, 1067}));
  // The next source time equals the current one, so there is no step forward to fill.
  EXPECT_TRUE(clip->GetRepeatedSamplesMediaTime(100, 100, 1000, 100, 1100).empty());
  // The filler ranges carry a repeat rate of 30 as well.
  EXPECT_EQ(clip->GetRepeatedSamplesMediaTime(5000, 5000, 7000, 5040, 7100),
            (std::vector<double>{7033, 7067}));
  EXPECT_TRUE(clip->GetRepeatedSamplesMediaTime(20000, 20000, 7000, 20040, 7100).empty());
}

TEST(FileClipMappingTest, HugeRepeatRatesGiveOneEntryPerMillisecond) {
  // At these rates the step is below one millisecond, and rounding would give many equal times, or
  // a count too large to hold. The result must rise strictly and end at 1099, which bounds it by
  // the 100 ms gap.
  for (double fps : {1e9, 3000.0, 1e300}) {
    auto clip = Built(Config(0, 10000, 10000, {{0, 2000, 4, fps, false}}));
    const std::vector<double> v = clip->GetRepeatedSamplesMediaTime(100, 100, 1000, 140, 1100);
    ASSERT_FALSE(v.empty()) << fps;
    EXPECT_LE(v.size(), 100u) << fps;
    for (size_t i = 1; i < v.size(); ++i) ASSERT_GT(v[i], v[i - 1]) << fps;
    EXPECT_EQ(v.back(), 1099) << fps;
  }
}

TEST(FileClipMappingTest, RepeatedEndSamples) {
  auto clip = Built(Config(0, 1000, 1000), 0);
  // Copies continue at 30 fps until the clip ends at 1000, which is itself excluded: 933 and 967
  // from 900. From 990 the first copy would already be past the end.
  EXPECT_EQ(clip->GetRepeatedEndSamplesMediaTime(900), (std::vector<double>{933, 967}));
  EXPECT_EQ(clip->GetRepeatedEndSamplesMediaTime(990), std::vector<double>{});
  EXPECT_EQ(clip->GetRepeatedEndSamplesMediaTime(-1e300).size(), 1u)
      << "a count far past 32 bits: only whole milliseconds count";
  auto back = Built(Config(0, 1000, 1000), 0, 0, 100);
  // Video clips repeat until the full range ends: 0 + 1000 - 50 + 100 = 1050.
  EXPECT_EQ(back->GetRepeatedEndSamplesMediaTime(950), (std::vector<double>{983, 1017}));
  EXPECT_EQ(back->GetRepeatedEndSamplesMediaTime(1000), (std::vector<double>{1033}));
}

TEST(FileClipMappingTest, FrontCacheTime) {
  // Front 2000 (h = 1000) over a first range slowed by 2: 500 ms of source reach it.
  auto clip = Built(Config(3000, 10000, 10000, {{3000, 3200, 2, 0, false}}), 0, 2000);
  EXPECT_DOUBLE_EQ(clip->extendedStartSrcTimeMs, 2500);
  // a = 3000 - 2500, c = 500; ranges: (3000..3200 @2 = 400 media), then 3200..10000 @1:
  // r_part = 200 + (1000 - 400) / 1 = 800.
  EXPECT_DOUBLE_EQ(clip->GetFrontCacheTimeInSrc(), 500 + 800);
  auto plain = Built(Config(0, 10000, 10000), 0, 2000);
  // This clip starts at source 0, so the first term is 0, and the whole 1000 comes from inside the
  // range at factor 1.
  EXPECT_DOUBLE_EQ(plain->GetFrontCacheTimeInSrc(), 0 + 1000);
}

TEST(FileClipMappingTest, ReadStartOverride) {
  auto clip = Built(Config(0, 8000, 8000), 10000, 0, 2000);
  clip->SeekToMediaTime(12000);
  EXPECT_EQ(clip->GetReadStartSrcTime(), std::make_pair(2000.0, 2000.0));
  // A seek to before the clip also drops the one set just above, so reading would start at the
  // clip's own start again.
  clip->SeekToMediaTime(100);
  EXPECT_FALSE(clip->seekSet) << "before the clip";
  // A seek past the end is kept but clamped to the source end less half the back cutscene: 8000 -
  // 1000 = 7000.
  clip->SeekToMediaTime(30000);
  EXPECT_TRUE(clip->seekSet);
  EXPECT_EQ(clip->GetReadStartSrcTime(), std::make_pair(7000.0, 7000.0));
  EXPECT_EQ(clip->GetEndSrcTimeMsExcludeECS(), 7000);
  clip->ResetSeekTime();
  EXPECT_EQ(clip->GetReadStartSrcTime(), std::make_pair(0.0, 0.0));
}

TEST(FileClipMappingDeathTest, ProgrammingErrorsStop) {
  FileClip unbuilt(Config(0, 1000, 1000));
  double a = 0, b = 0;
  // valid is true by default, so an unbuilt clip gets past that check and is caught by the
  // assertion on mediaStart.
  EXPECT_DEATH(unbuilt.MapMediaTimeToSrcTime(0, &a, &b), "FloatEqual\\(mediaStart, -1.0\\)");
  // A scale end that maps nowhere: only a clip that was never built has that.
  FileClip hacked(Config(0, 1000, 1000));
  hacked.fullTimeScales = {{0, 1000, 2, 30, false}};
  // Clearing valid makes the inner mapping return false without reaching the mediaStart assertion,
  // so the failure comes from the scale end at 1000 and not from the missing Build.
  hacked.valid = false;
  EXPECT_DEATH(hacked.GetRepeatedSamplesMediaTime(10, 10, 0, 20, 500), "map scale end time: 1000");
}

}  // namespace
}  // namespace vlm
