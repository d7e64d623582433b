// Decoder sharing per track, the playlist dump and comparisons, the key-frame look-ups across
// the segments of a playlist asset, and the sources' interrupter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "av_toolbox/EmPlaylist.h"
#include "av_toolbox/MediaAsset.h"
#include "clips/Interrupter.h"
#include "clips/ShareDecoderChecker.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

// Builds an inline playlist URL in which each segment has the same duration, and the segment at
// index `invalid` is marked not valid; the default of -1 matches no index. The URLs go into the
// JSON unescaped, so a quote or backslash in one would break the text.
std::string Playlist(const std::vector<std::string>& urls, double segmentMs = 1000,
                     int invalid = -1) {
  std::string text = "EmuJson:{\"EmuVersion\":1,\"playlist\":[";
  for (size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"url\":\"" + urls[i] + "\",\"totalSrcDurationMs\":" + std::to_string(segmentMs) +
            (static_cast<int>(i) == invalid ? ",\"isValid\":false" : "") + "}";
  }
  return text + "]}";
}

// A parse error is reported without stopping, because gtest's ASSERT macros need a void function.
// The caller then gets whatever the reader holds, so check for null where that matters.
std::shared_ptr<EmPlaylist> Parse(const std::string& url) {
  EmuJsonDeserializer reader;
  EXPECT_EQ(reader.Deserialize(url), nullptr) << url;
  return reader.playlist;
}

// Each answer belongs to the Add at the same index. Once an Add is refused the later ones are
// refused too: in a, b, a the third is false although it matches the first. Two playlists share
// when their first segments have the same base name, whatever the folder or segment count, while a
// playlist and a plain file do not, even with the same path.
TEST(ShareDecoderCheckerTest, Sequences) {
  const std::string x = Playlist({"/x/seg0.mp4", "/x/seg1.mp4"});
  const std::string y = Playlist({"/y/seg0.mp4"});
  const std::string z = Playlist({"/z/other.mp4"});
  struct Case {
    const char* what;
    std::vector<std::string> urls;
    std::vector<bool> answers;
  } cases[] = {
      {"same file", {"a.mp4", "a.mp4"}, {true, true}},
      {"other file", {"a.mp4", "b.mp4", "a.mp4"}, {true, false, false}},
      {"one base name in two folders", {x, y}, {true, true}},
      {"other first segment", {x, z}, {true, false}},
      {"playlist then plain", {x, "/x/seg0.mp4"}, {true, false}},
      {"plain then playlist", {"/x/seg0.mp4", x}, {true, false}},
      {"empty url", {"", "a.mp4"}, {false, false}},
      {"unparsable playlist", {"a.mp4", "EmuJson:{nope"}, {true, false}},
      {"missing playlist file", {"/nonexistent/p.json"}, {false}},
  };
  for (const Case& c : cases) {
    // A fresh checker for each case, since one refusal would decide the answers of the next case.
    ShareDecoderChecker checker;
    for (size_t i = 0; i < c.urls.size(); ++i) {
      EXPECT_EQ(checker.Add(c.urls[i]), c.answers[i]) << c.what << " #" << i;
    }
    // Refused adds count as well, so a, b, a ends at 3.
    EXPECT_EQ(checker.count, static_cast<int>(c.urls.size())) << c.what;
  }
}

TEST(EmPlaylistAdditionsTest, DumpLines) {
  // The total includes the segment marked not valid: 1000.5 + 2000 = 3000.5.
  auto p = Parse("EmuJson:{\"EmuVersion\":1,\"playlist\":["
                 "{\"url\":\"/x/s0.mp4\",\"totalSrcDurationMs\":1000.5},"
                 "{\"url\":\"https://u:pw@h/s1.mp4?token=1\",\"totalSrcDurationMs\":2000,"
                 "\"isValid\":false}]}");
  ASSERT_NE(p, nullptr);
  testing::internal::CaptureStdout();
  p->Dump();
  const std::string out = testing::internal::GetCapturedStdout();
  // The second URL must appear without its user info and its query. The total is printed with six
  // decimals, the segment durations in short form.
  for (const char* line : {"[ total duration: 3000.500000, list size: 2\n",
                           "{ index: 0, total: 1000.5, valid: 1, url: /x/s0.mp4},",
                           "{ index: 1, total: 2000, valid: 0, url: https://h/s1.mp4},", "]\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
  EXPECT_EQ(out.find("token"), std::string::npos);
}

TEST(EmPlaylistAdditionsTest, Comparisons) {
  // All comparisons start from x. Against y only folders and host differ, so both answers are
  // true; `more` has the same first name but a third segment; `other` has the same names in
  // swapped order, which fails both.
  auto x = Parse(Playlist({"/x/a.mp4", "/x/b.mp4"}));
  auto y = Parse(Playlist({"/y/a.mp4", "http://h/y/b.mp4"}));
  auto more = Parse(Playlist({"/y/a.mp4", "/y/b.mp4", "/y/c.mp4"}));
  auto other = Parse(Playlist({"/y/b.mp4", "/y/a.mp4"}));
  struct Case {
    std::shared_ptr<EmPlaylist> a, b;
    bool names, first;
  } cases[] = {{x, y, true, true},       {x, more, false, true}, {x, other, false, false},
               {x, nullptr, false, false}, {x, x, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->IsFilenamesEqual(c.b), c.names);
    EXPECT_EQ(c.a->IsFirstFilenameEqual(c.b), c.first);
  }
  EXPECT_TRUE(x->IsLocal());
  // One remote segment is enough to make the playlist not local.
  EXPECT_FALSE(y->IsLocal());
  EmPlaylist empty_a(std::vector<EmSegment>{EmSegment("/a", 1, true)});
  empty_a.segments_.clear();  // a playlist emptied by its holder
  auto empty_b = std::make_shared<EmPlaylist>(std::vector<EmSegment>{EmSegment("/a", 1, true)});
  empty_b->segments_.clear();
  // Two empty lists have no differing name and so are equal, but there is no first name to match.
  // With no remote segment an empty playlist also counts as local.
  EXPECT_TRUE(empty_a.IsFilenamesEqual(empty_b));
  EXPECT_FALSE(empty_a.IsFirstFilenameEqual(empty_b));
  EXPECT_TRUE(empty_a.IsLocal());
}

// Two segments of 2 s, 25 fps, a key frame every second, with audio.
class SegmentedAssetTest : public ::testing::Test {
 protected:
  // With 25 frames per key frame interval at 25 fps, key frames fall at 0 s and 1 s. The fixed
  // timescale makes one second 12800 ticks, which the expected values below rely on.
  static std::string Segment(const std::string& name) {
    return test::MediaFixtures::Get().Make(
        name, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a",
               "-c:v", "mpeg4", "-g", "25", "-video_track_timescale", "12800", "-c:a", "aac",
               "-shortest"});
  }
  void SetUp() override {
    seg0_ = Segment("seg0.mp4");
    seg1_ = Segment("seg1.mp4");
    // A fatal failure here keeps gtest from running the test body, so no test works on a missing
    // fixture.
    ASSERT_FALSE(seg0_.empty());
    ASSERT_FALSE(seg1_.empty());
    // The 2000 ms must match the real length of the files: it puts the second segment at 2 s, tick
    // 25600.
    url_ = Playlist({seg0_, seg1_}, 2000);
  }
  std::string seg0_, seg1_, url_;
};

// In playlist time the key frames are at 0, 1, 2 and 3 s, that is at ticks 0, 12800, 25600 and
// 38400.
TEST_F(SegmentedAssetTest, KeyframesAcrossSegments) {
  auto asset = std::make_shared<MediaAsset>(url_, 0);
  ASSERT_EQ(asset->Load(), nullptr);
  ASSERT_NE(asset->SegmentedAsset(), nullptr);
  auto video = asset->FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  auto audio = asset->FirstTrackOfType(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  // Stops early if the timescale differs, as the expected ticks would then mean other times.
  ASSERT_EQ(video->time_base.den, 12800);
  const int v = video->stream_index;
  const int a = audio->stream_index;
  const AVRational atb = audio->time_base;
  // Converts seconds to stream ticks by way of microseconds: 2.5 s is 2500000 us, or 32000 ticks
  // at 1/12800.
  auto at = [](double seconds, AVRational tb) {
    return av_rescale_q(static_cast<int64_t>(seconds * 1e6), AVRational{1, 1000000}, tb);
  };

  // Unknown stream: nothing to look up, nothing loaded.
  PacketTimeEntry none = asset->FindSeekableTimeBackward({7, 0});
  EXPECT_EQ(none.stream_index, -1);
  EXPECT_EQ(none.pts, AV_NOPTS_VALUE);

  // The last key frame at or before the asked time: 2.5 s gives 2 s. The audio question at 3.5 s
  // is answered with the video stream's index and 38400 in video ticks, not in the audio time
  // base.
  struct Back {
    PacketTimeEntry entry;
    int64_t pts;
  } backs[] = {
      {{v, at(0.5, video->time_base)}, 0},
      {{v, at(2.5, video->time_base)}, 25600},  // loads the second segment
      {{a, at(3.5, atb)}, 38400},               // answered from the video stream
  };
  for (const Back& b : backs) {
    const PacketTimeEntry got = asset->SegmentedAsset()->FindSeekableTimeBackward(b.entry);
    EXPECT_EQ(got.stream_index, v) << b.entry.pts;
    EXPECT_EQ(got.pts, b.pts) << b.entry.pts;
    // The outer asset has to give the same answer as the segmented asset it holds.
    const PacketTimeEntry through = asset->FindSeekableTimeBackward(b.entry);
    EXPECT_EQ(through.stream_index, got.stream_index);
    EXPECT_EQ(through.pts, got.pts);
  }

  // The first key frame after the asked time: 1.5 s crosses into the second segment, and 3.5 s
  // lies past the last key frame, so there is no pts to give.
  struct Next {
    double seconds;
    int64_t pts;
  } nexts[] = {{0.5, 12800}, {1.5, 25600}, {2.5, 38400}, {3.5, AV_NOPTS_VALUE}};
  for (const Next& n : nexts) {
    const int64_t pts = at(n.seconds, video->time_base);
    EXPECT_EQ(asset->SegmentedAsset()->GetNextKeyframePts(pts), n.pts) << n.seconds;
    EXPECT_EQ(asset->GetNextKeyframePts(pts), n.pts) << n.seconds;
    // The same question through the base type must reach the same answer.
    AbstractMediaAsset& base = *asset;
    EXPECT_EQ(base.GetNextKeyframePts(pts), n.pts) << n.seconds;
  }
  EXPECT_EQ(asset->GetNextKeyframePts(-5), AV_NOPTS_VALUE) << "outside the playlist";
  EXPECT_FALSE(asset->GetIOState().has_value());
}

// The file alone has key frames at ticks 0 and 12800. The next one is strictly later than the
// asked pts, so asking at 12800 finds none.
TEST_F(SegmentedAssetTest, PlainFileKeyframes) {
  MediaAsset asset(seg0_, 0);
  ASSERT_EQ(asset.Load(), nullptr);
  auto video = asset.FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  auto audio = asset.FirstTrackOfType(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(asset.GetNextKeyframePts(0), 12800);
  EXPECT_EQ(asset.GetNextKeyframePts(12800), AV_NOPTS_VALUE);
  // 72000 audio samples are 1.5 s, and the key frame before that is at 1 s on the video stream.
  const PacketTimeEntry got =
      asset.FindSeekableTimeBackward({audio->stream_index, 48000 * 3 / 2});
  EXPECT_EQ(got.stream_index, video->stream_index);
  EXPECT_EQ(got.pts, 12800);
  EXPECT_EQ(asset.FindSeekableTimeBackward({9, 0}).stream_index, -1);
  EXPECT_FALSE(asset.GetIOState().has_value());
}

// Ids count up from 1 and are not reused: after id 2 is removed the next registration still gets
// 4. Removing an id that was never given has no effect, and callbacks run in the order they were
// added.
TEST(InterrupterTest, IdsFiringLateRegistrationAndRemoval) {
  Interrupter interrupter;
  std::vector<int> ran;
  EXPECT_EQ(interrupter.AddCallback([&] { ran.push_back(1); }), 1);
  EXPECT_EQ(interrupter.AddCallback([&] { ran.push_back(2); }), 2);
  const int third = interrupter.AddCallback([&] { ran.push_back(3); });
  EXPECT_EQ(third, 3);
  interrupter.RemoveCallback(2);
  interrupter.RemoveCallback(99);
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(interrupter.IsInterrupted());
  interrupter.Interrupt();
  EXPECT_TRUE(interrupter.IsInterrupted());
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  ran.clear();
  // After firing, a registration runs every callback at once and still gets its id.
  EXPECT_EQ(interrupter.AddCallback([&] { ran.push_back(4); }), 4);
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
  ran.clear();
  // A second firing is not ignored; it runs the callbacks again.
  interrupter.Interrupt();
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

// Registration, removal and firing race on purpose, so only results that hold for any interleaving
// are checked.
TEST(InterrupterTest, ConcurrentRegistrationsAndFiring) {
  Interrupter interrupter;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own element without a lock; the joins come
  // before the reads.
  std::vector<int> ids(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      ids[t] = interrupter.AddCallback([&] { calls.fetch_add(1); });
      if (t % 2 == 0) interrupter.RemoveCallback(ids[t]);
      if (t == 3) interrupter.Interrupt();
      (void)interrupter.IsInterrupted();
    });
  }
  for (auto& thread : threads) thread.join();
  // Which thread gets which id depends on scheduling, but together they must be 1 to 8 with no gap
  // or duplicate.
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_TRUE(interrupter.IsInterrupted());
  // The count so far varies with the race, so only the increase from one more firing is compared.
  const int before = calls.load();
  interrupter.Interrupt();
  EXPECT_EQ(calls.load() - before, 4) << "the four callbacks that were not removed";
}

}  // namespace
}  // namespace vlm
