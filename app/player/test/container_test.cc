// The render container: its clip time table and total from real clips, the lookup of the clip
// under a position, and its life with a real engine and render loop in a window of the test
// command's X server: set-up, playback, rebuilds, playlists arriving while one runs, and
// tear-down at every stage.
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Source/Sequence/SequenceSource.h"
#include "app_test_env.h"
#include "container_test_support.h"
#include "playback/Previewer2.h"
#include "renderer_container.h"

namespace {

using container_test::MakeClip;
using container_test::TestContainer;
using Entry = RendererContainer::ClipTimeEntry;

// Builds test clips in one temporary directory and returns their paths. A clip that cannot be made
// is reported as a non-fatal failure and its path is still returned, so the test using it goes on.
class ClipFolder {
 public:
  ClipFolder() : dir_("player_container") {}
  // Made once per name.
  std::string Clip(const std::string& name, const std::vector<std::string>& colours,
                   const std::vector<double>& seconds, bool audio = false) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(MakeClip(path, colours, seconds, audio)) << path;
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

 private:
  vlm_test::TempDir dir_;
};

// Created on first use and never deleted, so no destructor at exit removes the folder while a clip
// path is still held.
ClipFolder& Clips() {
  static ClipFolder* folder = new ClipFolder;
  return *folder;
}

// The function-local static makes the clip on the first call only; later tests share the file.
// 10.5 seconds become 10500 ms in the clip table.
const std::string& Clip10_5() {
  static const std::string p = Clips().Clip("ten_and_a_half.mp4", {"red"}, {10.5});
  return p;
}
const std::string& Clip20() {
  static const std::string p = Clips().Clip("twenty.mp4", {"green"}, {20});
  return p;
}
const std::string& Clip5_25() {
  static const std::string p = Clips().Clip("five_and_a_quarter.mp4", {"blue"}, {5.25});
  return p;
}
const std::string& ShortWithAudio() {
  static const std::string p = Clips().Clip("short_audio.mp4", {"red"}, {1}, true);
  return p;
}
const std::string& ShortSilent() {
  static const std::string p = Clips().Clip("short_silent.mp4", {"blue"}, {1});
  return p;
}

// Writes one line per entry, such as "0-10500 path", so that a failed comparison prints both whole
// tables.
std::string TableText(const RendererContainer::ClipTimeTable& table) {
  std::string text;
  for (const Entry& e : table) {
    text += std::to_string(e.start) + "-" + std::to_string(e.end) + " " + e.url + "\n";
  }
  return text;
}

TEST(ContainerClipTableTest, TableAndTotalFollowTheParsedClips) {
  const std::string missing = Clips().Path("missing.mp4");
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    RendererContainer::ClipTimeTable table;
    long long total;
  };
  // Each end is the previous end plus the clip's length: 10500, then 10500 + 20000 = 30500, then
  // 30500 + 5250 = 35750. A skipped url leaves no gap, so the clip after it starts at 5250.
  const std::vector<Case> cases = {
      {"three clips back to back",
       {Clip10_5(), Clip20(), Clip5_25()},
       {{0, 10500, Clip10_5()}, {10500, 30500, Clip20()}, {30500, 35750, Clip5_25()}},
       35750},
      {"a url that does not parse is skipped",
       {Clip5_25(), missing, Clip10_5()},
       {{0, 5250, Clip5_25()}, {5250, 15750, Clip10_5()}},
       15750},
      {"nothing parses", {missing}, {}, 0},
      {"empty playlist", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestContainer container(c.urls);
    EXPECT_EQ(container.totalDuration(), 0) << "before any clips are built";
    // Called directly on the test's thread, without init, so the table is checked with no engine,
    // pool task or render loop involved.
    const auto configs = container.createMediaClips();
    EXPECT_EQ(TableText(container.clipTimeTable()), TableText(c.table));
    EXPECT_EQ(container.totalDuration(), c.total);
    EXPECT_EQ(configs.empty(), c.table.empty()) << "a project exactly when a clip parsed";
  }
}

TEST(ContainerClipTableTest, OneSilentFileDisablesTheOriginAudio) {
  // Video and audio tracks with sound; the video track alone without.
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    size_t tracks;
  };
  // The origin audio is switched off only for a playlist of one url. With two files the switch is
  // left alone, so the silent first file still gives two tracks.
  const std::vector<Case> cases = {
      {"one file with audio", {ShortWithAudio()}, 2},
      {"one silent file", {ShortSilent()}, 1},
      {"two files keep the audio track", {ShortSilent(), ShortWithAudio()}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestContainer container(c.urls);
    EXPECT_EQ(container.createMediaClips().size(), c.tracks);
  }
}

TEST(ContainerClipTableTest, APositionOnABoundaryBelongsToTheEarlierClip) {
  // Neighbouring entries share their boundary and the lookup includes both ends, so 10500 fits the
  // first two entries and the first one found wins. Past 35750 or below 0 no entry fits and the
  // url is empty.
  const RendererContainer::ClipTimeTable table = {
      {0, 10500, "a.mp4"}, {10500, 30500, "b.mp4"}, {30500, 35750, "c.mp4"}};
  struct Case {
    int64_t position;
    const char* url;
  };
  for (const Case& c : {Case{0, "a.mp4"}, Case{10499, "a.mp4"}, Case{10500, "a.mp4"},
                        Case{10501, "b.mp4"}, Case{30500, "b.mp4"}, Case{30501, "c.mp4"},
                        Case{35750, "c.mp4"}, Case{35751, ""}, Case{-1, ""}}) {
    EXPECT_EQ(RendererContainer::fileAt(table, c.position), c.url) << c.position;
  }
  EXPECT_EQ(RendererContainer::fileAt({}, 0), "");
}

TEST(ContainerClipTableTest, DurationsAddWithTruncationAfterEachClip) {
  struct Case {
    int64_t total;
    double seconds;
    int64_t expected;
  };
  // The sum is truncated, not the clip's length: 10500 + 0.9 gives 10500 and 1 + 1.9 gives 2. A
  // negative, NaN or infinite length leaves the total as it was.
  for (const Case& c : {Case{0, 10.5, 10500}, Case{10500, 0.0009, 10500}, Case{1, 0.0019, 2},
                        Case{5, -3, 5}, Case{5, std::numeric_limits<double>::quiet_NaN(), 5},
                        Case{5, std::numeric_limits<double>::infinity(), 5}}) {
    EXPECT_EQ(RendererContainer::addDuration(c.total, c.seconds), c.expected)
        << c.total << " + " << c.seconds << " s";
  }
}

// A shown container with its signals recorded.
class Shown {
 public:
  explicit Shown(const std::vector<std::string>& urls)
      : container(urls), got(&container) {
    container.resize(320, 240);
    container.show();
  }
  bool WaitPrepared() {
    // Waits by running the event loop, because the container attaches its renderer through a
    // queued call to this thread.
    return app_test::ProcessEventsUntil([&] { return got.started > 0 && got.latestPrepared; });
  }

  // Declared before the recorder, which is built from its address and must be destroyed first.
  TestContainer container;
  container_test::Signals got;
};

TEST(ContainerLifeTest, PlaysAndReportsPositionAndFile) {
  Shown shown({Clip5_25(), Clip10_5()});
  EXPECT_FALSE(shown.container.isPlaying()) << "no engine yet";
  shown.container.stopPlay();  // nothing to do without an engine
  shown.container.init();
  ASSERT_TRUE(shown.WaitPrepared());
  ASSERT_EQ(shown.got.finished, 1);
  EXPECT_EQ(shown.got.started, 1);
  EXPECT_EQ(shown.container.totalDuration(), 15750);
  EXPECT_TRUE(shown.got.times.empty()) << "nothing is polled before playing";

  // The second clip covers 5250 to 15750, so 5500 starts playback inside it, 250 ms past the
  // boundary.
  shown.container.startPlay(5500);
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return shown.got.seeks >= 1; }));
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] {
    // A position beyond the seek target shows that playback advances; 5500 itself could be the
    // seek alone.
    return !shown.got.times.empty() && shown.got.times.back() > 5500;
  }));
  EXPECT_TRUE(shown.container.isPlaying());
  EXPECT_EQ(shown.container.getCurrentFile().toStdString(), Clip10_5());

  shown.container.stopPlay();
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return !shown.container.isPlaying(); }));
  // Lets events already waiting run before the list is cleared, so that an earlier position is not
  // taken for one from the paused engine.
  QApplication::processEvents();
  shown.got.times.clear();
  // Calls the timer's slot directly, so five polls are certain without waiting for the 33 ms
  // timer.
  for (int tick = 0; tick < 5; ++tick) shown.container.onTimeout();
  EXPECT_TRUE(shown.got.times.empty()) << "a paused engine is not polled";
  shown.container.uninit();
  EXPECT_FALSE(shown.container.engine());
  EXPECT_EQ(shown.container.getCurrentFile(), QString());
  shown.container.startPlay();  // torn down: nothing happens
  // uninit has set the closing flag, so the playlist is dropped before any rebuild task starts.
  shown.container.updatePlaylist({Clip20()});
  EXPECT_FALSE(shown.container.engine());
}

TEST(ContainerLifeTest, PlaylistsDuringARebuildKeepTheLatest) {
  Shown shown({Clip5_25()});
  shown.container.init();
  // Arrives during the first set-up. An engine released before its prepare ends never reports
  // it, so only the last prepare is waited for.
  shown.container.updatePlaylist({Clip20()});
  // init marks the container busy before its task starts, so the new playlist waits until the
  // first engine is set up. Hence two prepares start: one for the constructor's url, one for this
  // playlist.
  ASSERT_TRUE(app_test::ProcessEventsUntil(
      [&] { return shown.got.started >= 2 && shown.got.latestPrepared; }));
  EXPECT_EQ(shown.got.failed, 0);
  EXPECT_EQ(shown.container.urls(), std::vector<std::string>{Clip20()});
  EXPECT_EQ(shown.container.totalDuration(), 20000);

  // Three during one rebuild: the first starts it, the last of the others follows it, the one
  // between is replaced before it is built.
  const int before = shown.got.started;
  shown.container.updatePlaylist({Clip10_5()});
  shown.container.updatePlaylist({Clip5_25()});
  shown.container.updatePlaylist({Clip5_25(), Clip10_5()});
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] {
    // Only the last playlist has two urls. The count of starts is needed too, since the urls
    // change before the new engine's prepare begins and the previous prepare could still look
    // finished.
    return shown.container.urls().size() == 2 && shown.got.started >= before + 2 &&
           shown.got.latestPrepared;
  }));
  EXPECT_EQ(shown.got.failed, 0);
  EXPECT_GE(shown.got.started, before + 2);
  EXPECT_EQ(shown.container.totalDuration(), 15750);
  shown.container.uninit();
}

// The render loop draws from the sample source made for it, and the engine's presented groups
// go into that same source.
class CountingSource : public zelrender::SequenceSource {
 public:
  CountingSource() : SequenceSource(true) {}
  void Update() override {
    SequenceSource::Update();
    // Counts only updates that find a group to present, so idle turns before playback do not add
    // up. It counts updates, not distinct groups.
    if (GetPresentingFrameGroup()) ++updates;
  }
  // Atomic because the render loop adds to it while the test's thread reads it.
  std::atomic<int> updates{0};
};

// Gives the render loop a source the test also holds, and counts how often one is asked for. The
// request comes from the pool during init, when the object is fully built and the override is in
// effect.
class CountingContainer : public TestContainer {
 public:
  using TestContainer::TestContainer;
  const std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();
  std::atomic<int> made{0};

 protected:
  std::shared_ptr<zelrender::SequenceSource> createSampleSource() override {
    ++made;
    return source;
  }
};

TEST(ContainerLifeTest, PresentedGroupsReachTheSourceTheLoopDraws) {
  CountingContainer container({Clip5_25()});
  container_test::Signals got(&container);
  container.resize(320, 240);
  container.show();
  container.init();
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return got.started > 0 && got.latestPrepared; }));
  ASSERT_EQ(got.finished, 1);
  container.startPlay(0);
  EXPECT_TRUE(app_test::ProcessEventsUntil([&] { return container.source->updates.load() >= 3; }))
      << container.source->updates.load() << " groups drawn";
  // A rebuild keeps the render loop and its source.
  container.updatePlaylist({Clip10_5()});
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return got.started >= 2 && got.latestPrepared; }));
  // A rebuild replaces the engine alone; the new one is connected to the source the render set-up
  // stored.
  EXPECT_EQ(container.made.load(), 1);
  // Called here because the base destructor would tear down only after this class's own members
  // were gone.
  container.uninit();
}

TEST(ContainerLifeTest, TearingDownAtAnyStageReleasesTheEngine) {
  // Each case closes at another point; an engine made after the close would abort in its
  // destructor.
  struct Case {
    const char* name;
    bool waitPrepared;
    bool rebuild;
  };
  for (const Case& c : {Case{"during the first set-up", false, false},
                        Case{"during a rebuild", true, true}, Case{"while playing", true, false}}) {
    SCOPED_TRACE(c.name);
    auto shown = std::make_unique<Shown>(std::vector<std::string>{Clip10_5()});
    shown->container.init();
    if (c.waitPrepared) {
      ASSERT_TRUE(shown->WaitPrepared());
      shown->container.startPlay(0);
    }
    if (c.rebuild) shown->container.updatePlaylist({Clip5_25(), Clip20()});
    // uninit waits for the running pool task before releasing, so the engine pointer is empty on
    // return whatever stage was reached.
    shown->container.uninit();
    EXPECT_FALSE(shown->container.engine());
    // Runs a renderer attachment that may still be queued while the container exists; it sees the
    // closing flag and does nothing.
    QApplication::processEvents();
    // The destructor calls uninit again, which returns at once after the first tear-down.
    shown.reset();
  }
  // Destroyed without uninit: the destructor releases.
  {
    Shown shown({Clip5_25()});
    // The scope ends right after the task is started, so the destructor has to wait for the set-up
    // and then release what it made.
    shown.container.init();
  }
}

}  // namespace
