/*
 * Tests how BuildRemoteSourceParam turns player options and a clip's config into IO parameters.
 * ClipOf builds the clip, and where log text matters a capture runs around the call, so that the
 * returned struct and the messages are checked together. Two decisions are kept apart: buffering
 * follows the options and the kind of URL, while the format-parse cache has its own option and
 * stays on when buffering is off.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "file_source/FileSource.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

using Key = PreviewerOptionKey;

// The bit rate is in bits per second and the duration in seconds. Build is not called, as these
// tests need only the config and the track name.
std::shared_ptr<FileClip> ClipOf(const std::vector<std::string>& uris, int64_t bitRate,
                                 double bufferingS, const std::string& track = "video") {
  auto config = std::make_shared<FileClipConfig>(uris);
  config->bitRate = bitRate;
  config->bufferingDurationS = bufferingS;
  auto clip = std::make_shared<FileClip>(config);
  clip->trackName = track;
  return clip;
}

// The size is bit rate times duration over 8, and the back-read size a tenth of it: 8000000 * 2 /
// 8 = 2000000 and 200000. 4000000 * 1 / 8 = 500000 counts as too small and gives way to 10485760.
// 40 Gb/s for 1 s would be 5000000000 bytes, more than an int holds, and is capped at INT_MAX. The
// bgm row ends at 131072, with 13107 rounded down, though its log still shows the computed
// 2000000.
TEST(BuildRemoteSourceParamTest, BufferSizes) {
  // The query holds a marker word that must not turn up in the log; the logged URL is expected to
  // stop before the question mark.
  const std::string remote = "https://cdn.example/v.mp4?sig=secret";
  const PreviewerOptions on{{Key::kEnableBuffering, true}};
  struct Case {
    const char* name;
    std::string url;
    PreviewerOptions options;
    int64_t bps;
    double seconds;
    std::string track;
    bool buffered;
    int size, back;
    // Text the log must contain, or null where the row does not check for any.
    const char* logged;
  };
  // Converting NaN or infinity to an integer is undefined in C++, so both have to count as no
  // duration and give the default size.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"8 Mb/s x 2 s", remote, on, 8000000, 2.0, "video", true, 2000000, 200000,
       "custom bufferingDurationS: 2"},
      {"4 Mb/s x 1 s is too small", remote, on, 4000000, 1.0, "video", true, 10485760, 1048576,
       "previewer config buffering size too small. url: https://cdn.example/v.mp4 "},
      {"bgm track", remote, on, 8000000, 2.0, "bgm", true, 131072, 13107, "bufferSize:2000000"},
      {"no bit rate", remote, on, 0, 2.0, "video", true, 10485760, 1048576, "bufferSize:10485760"},
      {"40 Gb/s x 1 s", remote, on, 40000000000LL, 1.0, "video", true, INT_MAX, INT_MAX / 10,
       "bufferSize:2147483647"},
      {"1e13 bit/s x 10 s", remote, on, 10000000000000LL, 10.0, "video", true, INT_MAX,
       INT_MAX / 10, "bufferSize:2147483647"},
      {"NaN duration is unset", remote, on, 8000000, nan, "video", true, 10485760, 1048576,
       "bufferSize:10485760"},
      {"infinite duration is unset", remote, on, 8000000, inf, "video", true, 10485760, 1048576,
       "bufferSize:10485760"},
      {"negative bit rate", remote, on, -8000000, 2.0, "video", true, 10485760, 1048576,
       "bufferSize:10485760"},
      {"option 8 alone",
       remote,
       {{Key::kEnableBufferingProgress, true}},
       8000000,
       2.0,
       "video",
       true,
       2000000,
       200000,
       nullptr},
      {"option 7 true, 8 of another type is not read",
       remote,
       {{Key::kEnableBuffering, true}, {Key::kEnableBufferingProgress, 5}},
       8000000,
       2.0,
       "video",
       true,
       2000000,
       200000,
       nullptr},
      {"playlist file", "/data/list.json", on, 8000000, 2.0, "video", true, 2000000, 200000,
       nullptr},
      {"inline playlist", "EmuJson:{}", on, 8000000, 2.0, "video", true, 2000000, 200000, nullptr},
      {"options off", remote, {}, 8000000, 2.0, "video", false, 0, 0, nullptr},
      {"local file never buffered",
       "/data/v.mp4",
       {{Key::kEnableBuffering, true}, {Key::kEnableBufferingProgress, true}},
       8000000,
       2.0,
       "video",
       false,
       0,
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FileClip> clip = ClipOf({c.url}, c.bps, c.seconds, c.track);
    test::LogCapture log;
    const IOSourceParam param = BuildRemoteSourceParam(c.options, clip.get(), 0, "/cache");
    const std::string text = log.Stop();
    EXPECT_EQ(param.enable_buffering, c.buffered);
    EXPECT_EQ(param.buffer_size, c.size);
    EXPECT_EQ(param.back_read_size, c.back);
    // Expected in each row, including the local file and the row without options.
    EXPECT_TRUE(param.enable_reconnect);
    if (c.logged) {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST(BuildRemoteSourceParamTest, NetworkIdAndFormatParseCache) {
  std::shared_ptr<FileClip> clip = ClipOf({"/data/a.mp4", "/data/b.mp4"}, 0, 0);
  IOSourceParam param = BuildRemoteSourceParam({}, clip.get(), 1, "/cache");
  // The value when no network id option is given.
  EXPECT_EQ(param.network_id, INT32_MIN);
  EXPECT_TRUE(param.enable_format_parse_cache);
  EXPECT_FALSE(param.enable_file_cache);
  EXPECT_EQ(param.cache_setting.cache_dir, "/cache/formatparse");
  EXPECT_EQ(param.cache_setting.category, DiskCacheSetting::kFormatParse);
  EXPECT_FALSE(param.enable_buffering);

  // The id has to be stored as int64_t; a plain int 77 is another type and throws, as the last
  // check shows.
  param = BuildRemoteSourceParam(
      {{Key::kNetworkId, int64_t{77}}, {Key::kDisableFormatParseCache, true}}, clip.get(), 0,
      "/cache");
  EXPECT_EQ(param.network_id, 77);
  EXPECT_FALSE(param.enable_format_parse_cache);
  // With the cache disabled the directory keeps its default, so the "/cache" argument has no
  // effect.
  EXPECT_EQ(param.cache_setting.cache_dir, DiskCacheSetting().cache_dir);

  // A wrong value type is the options' bad cast.
  EXPECT_THROW(BuildRemoteSourceParam({{Key::kNetworkId, 77}}, clip.get(), 0, "/cache"),
               std::bad_cast);
}

// A part can be absent in two ways: an empty list read at index 0, or index 3 in a list of one.
// Both give parameters without buffering although the option is on, and the format-parse cache
// stays enabled.
TEST(BuildRemoteSourceParamTest, MissingPartsLeaveBufferingOff) {
  const PreviewerOptions on{{Key::kEnableBuffering, true}};
  for (const auto& uris :
       {std::vector<std::string>{}, std::vector<std::string>{"http://h/a.mp4"}}) {
    std::shared_ptr<FileClip> clip = ClipOf(uris, 8000000, 2.0);
    test::LogCapture log;
    const IOSourceParam param = BuildRemoteSourceParam(on, clip.get(), uris.empty() ? 0 : 3, "/c");
    const std::string text = log.Stop();
    EXPECT_FALSE(param.enable_buffering);
    EXPECT_TRUE(param.enable_format_parse_cache);
    if (uris.empty()) {
      EXPECT_NE(text.find(" uri group is empty"), std::string::npos) << text;
    }
  }
}

// A null clip ends the process instead of giving default parameters, so callers must rule it out
// first.
TEST(BuildRemoteSourceParamDeathTest, NullClipIsFatal) {
  EXPECT_DEATH(BuildRemoteSourceParam({}, nullptr, 0, "/c"), "fileClip != nullptr");
}

}  // namespace
}  // namespace vlm
