// The playback engine's contract on pipeline doubles and a manual clock: bad states, serials,
// prepare, the pump, seeks, the end of the track, failures, reloads, the audio events and the
// state query.
#include <cmath>
#include <limits>

#include "playback/test/playback_doubles.h"
#include "cache/CutsceneCacheFile.h"
#include "vlm_test/log_capture.h"

namespace vlm {
namespace {

using test::FileCfg;
using test::kFrameMs;
using test::LoopBarrier;
using test::Note;
using test::Project;
using test::Rig;
using vlm_test::CapturedLog;
using vlm_test::Contains;
using Type = PreviewerNotifyType;

TEST(PreviewerNotifyTypeTest, PrintsItsNameOrUnknown) {
  // Besides the named values, the cases probe 0 below the range, 8 just past the consecutive
  // values and in the gap before 20, and 500 far above.
  const std::pair<int, const char*> cases[] = {
      {1, "PREPARE"}, {2, "COMPLETE"}, {3, "SEEK"}, {4, "FAIL"}, {5, "REBUFFER"},
      {6, "VIDEO_DECODER_HWACCEL_REPORT"}, {7, "RELOAD"}, {20, "PREPARE_CACHE_PROGRESS"},
      {0, "Unknown"}, {8, "Unknown"}, {500, "Unknown"}};
  for (const auto& [value, name] : cases) {
    std::ostringstream os;
    os << static_cast<PreviewerNotifyType>(value);
    EXPECT_EQ(os.str(), name) << value;
  }
}

// Runs the same calls in two states, before the prepare and after the release. A refused seek
// returns -1 instead of a serial, while the others can be told apart only by their log text.
TEST(Previewer2Test, CallsInABadStateAreLoggedAndIgnored) {
  Rig rig;
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    const char* log;
  };
  auto& engine = rig.engine;
  const Case beforePrepare[] = {
      {"seek", [&] { return engine->Seek(100); }, -1, "seek on bad state, not prepared: "},
      {"play", [&] { engine->Play(); return 0; }, 0, "play on bad state, not prepare: "},
      {"pause", [&] { engine->Pause(); return 0; }, 0, "pause: "},
  };
  for (const Case& c : beforePrepare) {
    SCOPED_TRACE(c.what);
    // Starts at 0 so that the -1 expected for a seek can come only from the call itself.
    int result = 0;
    const std::string log = CapturedLog([&] { result = c.call(); });
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(Contains(log, c.log)) << log;
  }
  EXPECT_FALSE(engine->IsPlaying());

  // Released here by hand; the rig's destructor will release once more, which the last case of the
  // next table shows to be allowed.
  engine->Release();
  const Case afterRelease[] = {
      {"seek", [&] { return engine->Seek(100); }, -1, "seek on bad state, released: "},
      {"play", [&] { engine->Play(); return 0; }, 0, "play on bad state, released: "},
      {"pause", [&] { engine->Pause(); return 0; }, 0, "pause on bad state, released: "},
      {"release", [&] { engine->Release(); return 0; }, 0, "Previewer2 release: "},
  };
  for (const Case& c : afterRelease) {
    SCOPED_TRACE(c.what);
    int result = 0;
    const std::string log = CapturedLog([&] { result = c.call(); });
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(Contains(log, c.log)) << log;
    // The second release logs its entry but must not get as far as the line that reports a
    // finished release.
    EXPECT_FALSE(Contains(log, "Previewer2 released: ")) << log;
  }
  // Nothing was posted: the released loop sent no SEEK and no COMPLETE.
  EXPECT_TRUE(rig.recorder.Notes().empty());
}

// Each setter is called again after the prepare with a value that would be noticed: a second
// recorder and a render that stores nothing. The seek then drives both callbacks, and the results
// must arrive at the first ones.
TEST(Previewer2Test, SettersAfterPrepareKeepTheEarlierValues) {
  Rig rig;
  rig.Prepare(Project(1, 1000, false));
  test::Recorder late;
  const std::string log = CapturedLog([&] {
    rig.engine->SetSource(Project(2, 1000, false));
    rig.engine->SetNotifier(late.Notifier());
    rig.engine->SetVideoRender([](const std::shared_ptr<VideoSampleGroup>&) {});
  });
  EXPECT_TRUE(Contains(log, "set source after prepare"));
  EXPECT_TRUE(Contains(log, "set notifier after prepare"));
  EXPECT_TRUE(Contains(log, "set video render after prepare"));
  // Waiting for the SEEK note in the first recorder is what proves the old notifier is still
  // installed; the late one must stay empty.
  const int serial = rig.engine->Seek(0);
  ASSERT_TRUE(rig.recorder.WaitCount(Type::SEEK, 1));
  EXPECT_EQ(rig.recorder.Of(Type::SEEK)[0], (Note{Type::SEEK, 0, serial, "", ""}));
  EXPECT_TRUE(late.Notes().empty());
  EXPECT_GE(rig.RenderedCount(), 2u);  // the first group and the seek's, both to the old render
}

using Previewer2DeathTest = ::testing::Test;

// The engine runs threads, so the threadsafe style is chosen, in which googletest starts the test
// binary anew for each death statement instead of continuing in a forked copy. A suite name ending
// in DeathTest makes googletest run it before the others.
TEST(Previewer2DeathTest, ContractViolationsAbortWithTheirTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Rig rig;
        rig.engine->PrepareAsync(0);
        rig.engine->PrepareAsync(0);
      },
      "prepare multiple times");
  // Built without a Rig, because the rig's destructor would release the engine and the abort would
  // not happen. The reset drops the last reference and so runs the engine's destructor.
  EXPECT_DEATH(
      {
        auto engine = std::make_shared<Previewer2>(std::make_shared<test::FakePipeline>(
            std::make_shared<test::Script>(), std::make_shared<ManualSteadyClock>()));
        engine.reset();
      },
      "Previewer2 MUST release before destruct: ");
}

// Both counters are shared by the engines of the process, so the checks compare neighbours instead
// of absolute values. With a prepare serial n for the first engine the second has n + 1, and the
// seeks draw later numbers from the same sequence.
TEST(Previewer2Test, EnginesShareTheSerialAndEngineCounters) {
  Rig a;
  Rig b;
  EXPECT_GE(a.engine->EngineNumber(), 1000);
  // Holds because nothing creates another engine between the two rigs.
  EXPECT_EQ(b.engine->EngineNumber(), a.engine->EngineNumber() + 1);
  a.Prepare(Project(1, 1000, false));
  b.Prepare(Project(1, 1000, false));
  // The prepare's samples carry the serial the engine drew at construction.
  const int prepareA = a.LastRendered()->samples[0]->meta->serial;
  const int prepareB = b.LastRendered()->samples[0]->meta->serial;
  EXPECT_EQ(prepareB, prepareA + 1);
  EXPECT_EQ(a.LastRendered()->engineNumber, a.engine->EngineNumber());
  EXPECT_EQ(b.LastRendered()->engineNumber, b.engine->EngineNumber());

  // Alternating between the engines shows that the sequence is shared: counters of their own would
  // not give consecutive numbers here.
  const int seekA = a.engine->Seek(100);
  const int seekB = b.engine->Seek(200);
  EXPECT_GT(seekA, prepareB);
  EXPECT_EQ(seekB, seekA + 1);
  ASSERT_TRUE(a.recorder.WaitCount(Type::SEEK, 1));
  ASSERT_TRUE(b.recorder.WaitCount(Type::SEEK, 1));
  EXPECT_EQ(a.recorder.Of(Type::SEEK)[0].extra, seekA);
  EXPECT_EQ(b.recorder.Of(Type::SEEK)[0].extra, seekB);
  // The group shown for a seek carries the serial that `Seek` returned, which lets a caller match
  // frames to requests.
  EXPECT_EQ(a.LastRendered()->samples[0]->meta->serial, seekA);
}

TEST(Previewer2Test, PrepareOfATwoClipProjectNotifiesInOrder) {
  Rig rig;
  rig.script->groupsPerSeek = 1;  // the loop is idle once the first group is shown
  // Two reports from the cache step, as clip and fraction; the notes carry them as percent and
  // clip index, so 0.5 for clip 0 becomes value 50 with extra 0. The initial note with value 0 and
  // extra -1 belongs to no clip.
  rig.script->cacheProgress = {{0, 0.5}, {1, 1.0}};
  rig.engine->SetSource(Project(2, 1000, true));
  std::string log = CapturedLog([&] {
    rig.engine->PrepareAsync(0);
    ASSERT_TRUE(rig.recorder.WaitCount(Type::PREPARE, 1));
  });
  const std::vector<Note> expected = {
      {Type::PREPARE_CACHE_PROGRESS, 0, -1, "", ""},
      {Type::PREPARE_CACHE_PROGRESS, 50, 0, "", ""},
      {Type::PREPARE_CACHE_PROGRESS, 100, 1, "", ""},
      {Type::PREPARE, 0, 0, "", ""},
  };
  // Compares the complete list, so an additional note or a different order fails, not just a
  // missing one.
  EXPECT_EQ(rig.recorder.Notes(), expected);
  const char* lines[] = {
      "prepare async: ",
      ", start time: 0.000000",
      "audio track count: 1",
      "previewer notify: PREPARE_CACHE_PROGRESS, value: 0, extra: -1, domian: , desc: \n",
      "previewer notify: PREPARE_CACHE_PROGRESS, value: 50, extra: 0, domian: , desc: \n",
      "previewer notify: PREPARE_CACHE_PROGRESS, value: 100, extra: 1, domian: , desc: \n",
      " prepareAsync cost: ",
      "previewer notify: PREPARE, value: 0, extra: 0, domian: , desc: \n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    // Each search begins where the previous text was found, which checks the order of the lines
    // and not merely their presence.
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  // A single seek to 0 for each reader: the prepare positions them once and does not seek again on
  // the way.
  EXPECT_EQ(rig.script->videoSeeks, std::vector<double>{0.0});
  EXPECT_EQ(rig.script->audioSeeks, std::vector<double>{0.0});
  // A second prepare event after success does nothing.
  auto again = NewEvent(Previewer2::kEventPrepare, rig.engine, rig.engine->Dispatcher());
  again->SetData("mediaTimeMs", 0.0);
  again->SetData("serialId", 0);
  log = CapturedLog([&] {
    again->Post();
    LoopBarrier::Pass(rig.engine);
  });
  EXPECT_TRUE(Contains(log, "no need prepare"));
  EXPECT_EQ(rig.recorder.Count(Type::PREPARE), 1u);
}

// Refusals by the engine come with code -2 and its own error domain, while an error from the cache
// step is passed on with its code, domain and text untouched.
TEST(Previewer2Test, PrepareRefusalsAndFailures) {
  // Three clips of one second, the middle one with an extra 500 passed to `FileCfg`; this is what
  // makes the project clash with the two options in `both`.
  auto endCutscenes = [] {
    return std::vector<std::shared_ptr<RenderTrackConfig>>{RenderTrackConfig::Video(
        {FileCfg("/m/0.mp4", 0, 1000, 1000),
         FileCfg("/m/1.mp4", 0, 1000, 1000, AVType::VIDEO, 500), FileCfg("/m/2.mp4", 0, 1000, 1000)})};
  };
  PreviewerOptions both = {{PreviewerOptionKey::kDisableClipCache, any(true)},
                           {PreviewerOptionKey::kEnableShareDecoderInJumpcut, any(true)}};
  const std::string domain = kCutsceneErrorDomain;
  struct Case {
    const char* what;
    bool setSource;
    std::vector<std::shared_ptr<RenderTrackConfig>> configs;
    PreviewerOptions options;
    std::shared_ptr<Error> cacheError;
    Note expected;
  } cases[] = {
      {"no source", false, {}, {}, nullptr,
       {Type::PREPARE, -2, 0, domain, "source is not set"}},
      {"build error", true, {}, {}, nullptr, {Type::PREPARE, -2, 0, domain, "source empty"}},
      {"end cutscenes without cache and with shared decoders", true, endCutscenes(), both,
       nullptr,
       {Type::PREPARE, -2, 0, domain,
        "can't set EndCutscenesDuration with kDisableClipCache && kEnableShareDecoder"}},
      {"cache preparation failed", true, Project(1, 1000, false), {},
       test::ScriptError(-7, "no cache"), {Type::PREPARE, -7, 0, "test.domain", "no cache"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case, because an engine accepts just one `PrepareAsync`.
    Rig rig;
    rig.script->cacheError = c.cacheError;
    if (c.setSource) rig.engine->SetSource(c.configs);
    rig.engine->SetOptions(c.options);
    rig.engine->PrepareAsync(0);
    ASSERT_TRUE(rig.recorder.WaitCount(Type::PREPARE, 1));
    EXPECT_EQ(rig.recorder.Of(Type::PREPARE).back(), c.expected);
    // A failed prepare must not show anything, not even a first group.
    EXPECT_EQ(rig.RenderedCount(), 0u);
  }
  // With only one of the two options the same project prepares.
  Rig rig;
  rig.engine->SetOptions({{PreviewerOptionKey::kDisableClipCache, any(true)}});
  rig.Prepare(endCutscenes());
  EXPECT_EQ(rig.recorder.Of(Type::PREPARE).back(), (Note{Type::PREPARE, 0, 0, "", ""}));
}

TEST(Previewer2Test, ThePumpQueuesAudioUpTo150MsPastTheVideo) {
  Rig rig;
  // 30 frames make one second of video against ten seconds of audio, so the audio is still running
  // when the video ends.
  rig.script->frames = 30;
  rig.script->audioMs = 10000;
  rig.Prepare(Project(1, 1000, true));
  rig.engine->Play();
  ASSERT_TRUE(rig.Drive([&] { return rig.RenderedCount() >= 10; }));
  // The audio player's clock follows the video: the play position holds the last group.
  const PlayPosition position = rig.engine->GetPlayPosition();
  EXPECT_NEAR(position.positionMs, rig.LastRendered()->samples[0]->meta->media_time_ms, 1e-9);
  ASSERT_EQ(position.sources.count("video"), 1u);
  EXPECT_EQ(position.sources.at("video").trackName, "video");
  ASSERT_TRUE(rig.DriveUntilCount(Type::COMPLETE, 1));
  // The count includes the group shown by the prepare. Exactly 30 means that no frame was dropped
  // and none was shown twice on the way to the end.
  EXPECT_EQ(rig.RenderedCount(), 30u);
}

// The loop is parked inside a read while both seeks are requested, so neither can be handled
// before the other is waiting. Without that the first might finish normally and the test would
// depend on timing.
TEST(Previewer2Test, TwoQuickSeeksAnswerSupersededThenDone) {
  Rig rig;
  rig.script->holdFromRead = 1;  // the pump's first read, after the prepare's
  rig.Prepare(Project(1, 3000, true));
  // Wait until the loop is really stuck; seeking earlier could let the first seek be handled on
  // its own.
  ASSERT_TRUE(rig.script->WaitFor([&] { return rig.script->blockedReads > 0; }));
  const int first = rig.engine->Seek(1000);
  const int second = rig.engine->Seek(2000);
  EXPECT_EQ(second, first + 1);
  // The position switches to the newest target as soon as `Seek` returns, before any frame for it
  // exists, and the sources are empty in the meantime.
  EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition().positionMs, 2000);
  EXPECT_TRUE(rig.engine->GetPlayPosition().sources.empty());
  {
    // Clearing the hold under the mutex and notifying makes the parked read check its condition
    // again and go on.
    std::lock_guard<std::mutex> lock(rig.script->mutex);
    rig.script->holdFromRead = -1;
    rig.script->cond.notify_all();
  }
  ASSERT_TRUE(rig.recorder.WaitCount(Type::SEEK, 2));
  const std::vector<Note> seeks = rig.recorder.Of(Type::SEEK);
  // The overtaken seek is still answered, with -302 and its own serial, and before the one that
  // replaced it. Each seek thus gets one answer.
  EXPECT_EQ(seeks[0], (Note{Type::SEEK, -302, first, "", ""}));
  EXPECT_EQ(seeks[1], (Note{Type::SEEK, 0, second, "", ""}));
  // The 0 is from the prepare. That 1000 is missing shows the overtaken seek never reached the
  // readers.
  EXPECT_EQ(rig.script->videoSeeks, (std::vector<double>{0.0, 2000.0}));
  EXPECT_EQ(rig.script->audioSeeks, (std::vector<double>{0.0, 2000.0}));
  const auto shown = rig.LastRendered();
  EXPECT_NEAR(shown->samples[0]->meta->media_time_ms, 2000, kFrameMs);
  EXPECT_EQ(shown->samples[0]->meta->serial, second);
  EXPECT_NEAR(rig.engine->GetPlayPosition().positionMs, 2000, kFrameMs);
}

// `Play` is not called, so the group for 1500 ms (frame 45) may come from the seek alone.
TEST(Previewer2Test, ASeekWhilePausedShowsTheNewFrameAndStaysPaused) {
  Rig rig;
  rig.Prepare(Project(1, 3000, false));
  int serial = 0;
  const std::string log = CapturedLog([&] {
    serial = rig.engine->Seek(1500);
    ASSERT_TRUE(rig.recorder.WaitCount(Type::SEEK, 1));
  });
  EXPECT_EQ(rig.recorder.Of(Type::SEEK)[0], (Note{Type::SEEK, 0, serial, "", ""}));
  EXPECT_TRUE(Contains(log, "seek to: 1500"));
  EXPECT_FALSE(Contains(log, "previewer notify: SEEK")) << "SEEK is never logged";
  const double shown = rig.LastRendered()->samples[0]->meta->media_time_ms;
  EXPECT_NEAR(shown, 1500, kFrameMs);
  const size_t count = rig.RenderedCount();
  // Moves the clock by 50 * 10 = 500 ms, in which a playing engine would have some 15 frames due.
  // The count must not change.
  for (int i = 0; i < 50; ++i) {
    rig.clock->AdvanceMs(10);
    std::this_thread::yield();
  }
  EXPECT_EQ(rig.RenderedCount(), count);
  // The position is the shown frame's own time, not a value that runs on with the clock.
  EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition().positionMs, shown);
  EXPECT_FALSE(rig.engine->IsPlaying());
}

// No second `Play` is made: the engine keeps playing after the end, and the seek alone has to
// start the flow again.
TEST(Previewer2Test, ASeekAfterTheEndRestartsThePump) {
  Rig rig;
  rig.script->frames = 10;
  rig.Prepare(Project(1, 1000, true));
  rig.engine->Play();
  ASSERT_TRUE(rig.DriveUntilCount(Type::COMPLETE, 1));
  // COMPLETE carries a serial in `extra`. For the first pass it is the one from the prepare, for
  // the second that of the seek.
  const int prepareSerial = rig.recorder.Of(Type::COMPLETE)[0].extra;
  const int serial = rig.engine->Seek(0);
  ASSERT_TRUE(rig.recorder.WaitCount(Type::SEEK, 1));
  ASSERT_TRUE(rig.DriveUntilCount(Type::COMPLETE, 2));
  EXPECT_NE(prepareSerial, serial);
  EXPECT_EQ(rig.recorder.Of(Type::COMPLETE)[1], (Note{Type::COMPLETE, 0, serial, "", ""}));
  // Ten groups for each pass over a track of ten frames; the seek back to 0 shows the first frame
  // again.
  EXPECT_EQ(rig.RenderedCount(), 20u);
}

TEST(Previewer2Test, TheEndWhilePausedCompletesOnceAtPlay) {
  Rig rig;
  // The group shown by the prepare is the whole track, so the next read already meets the end
  // while the engine is paused.
  rig.script->frames = 1;
  rig.Prepare(Project(1, 1000, false));
  ASSERT_TRUE(rig.script->WaitFor([&] { return rig.script->endsReturned > 0; }));
  // The script counts the end inside the read, before the engine has acted on it. The barrier
  // waits until the loop is done with that step, so that a COMPLETE sent too early would be seen.
  LoopBarrier::Pass(rig.engine);
  EXPECT_EQ(rig.recorder.Count(Type::COMPLETE), 0u);
  const int serial = rig.LastRendered()->samples[0]->meta->serial;
  rig.engine->Play();
  ASSERT_TRUE(rig.recorder.WaitCount(Type::COMPLETE, 1));
  // Going through pause and play again must not announce the same end a second time; the barrier
  // leaves room for a wrong second note to appear.
  rig.engine->Pause();
  rig.engine->Play();
  LoopBarrier::Pass(rig.engine);
  const std::vector<Note> completes = rig.recorder.Of(Type::COMPLETE);
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0], (Note{Type::COMPLETE, 0, serial, "", ""}));
}

TEST(Previewer2Test, APullFailureIsReportedOnce) {
  Rig rig;
  // Frames 0 to 4 are delivered and the read of frame 5 fails, so the error comes during playback
  // and not in the prepare.
  rig.script->failAtFrame = 5;
  rig.Prepare(Project(1, 1000, true));
  rig.engine->Play();
  ASSERT_TRUE(rig.DriveUntilCount(Type::FAIL, 1));
  EXPECT_EQ(rig.recorder.Of(Type::FAIL)[0], (Note{Type::FAIL, -5, 0, "test.domain", "read failed"}));
  // The seek's refill fails the same way: SEEK carries the error, FAIL is not sent again.
  const int serial = rig.engine->Seek(500);
  // 500 ms is frame 15, beyond the failing one, so the refill after the seek gets the same error
  // and the SEEK note has to report it.
  ASSERT_TRUE(rig.recorder.WaitCount(Type::SEEK, 1));
  EXPECT_EQ(rig.recorder.Of(Type::SEEK)[0],
            (Note{Type::SEEK, -5, serial, "test.domain", "read failed"}));
  // Gives the engine time on the clock and a full turn of its loop, in which a repeated FAIL would
  // show up.
  rig.clock->AdvanceMs(200);
  LoopBarrier::Pass(rig.engine);
  EXPECT_EQ(rig.recorder.Count(Type::FAIL), 1u);
}

TEST(Previewer2Test, ARefusedPlayRateNeverReachesTheClock) {
  Rig rig;
  rig.script->frames = 300;
  // A valid rate first, so that the refused ones have something to spoil: afterwards playback must
  // still run at 2.
  rig.engine->SetPlayRate(2.0);
  const double bad[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double rate : bad) {
    const std::string log = CapturedLog([&] { rig.engine->SetPlayRate(rate); });
    EXPECT_TRUE(Contains(log, "set play rate refused")) << rate << log;
  }
  rig.Prepare(Project(1, 10000, false));
  rig.engine->Play();
  // In step with the worker, so that no group is late and the clock is never set back.
  for (int i = 1; i <= 250; ++i) {
    rig.clock->AdvanceMs(2);
    // The time of the latest grid frame expected after step i. For i = 25 it is (100 + 5) / 33.33
    // = 3.15, so frame 3 at 100 ms; the tiny subtraction absorbs rounding in the comparison.
    const double due = std::floor((4.0 * i + 5.0) / kFrameMs) * kFrameMs - 1e-6;
    // Used to keep pace, not as a check: the result is ignored, and after 50 ms the loop goes on
    // regardless.
    rig.WaitShown(due, std::chrono::milliseconds(50));
  }
  // 500 ms of steady time at rate 2 reach a second of media; at rate 1 only half of it.
  EXPECT_GE(rig.engine->GetPlayPosition().positionMs, 900);
  EXPECT_LE(rig.engine->GetPlayPosition().positionMs, 1000 + 5 + kFrameMs);
  // Once prepared the refusal still holds.
  const std::string log = CapturedLog([&] { rig.engine->SetPlayRate(0.0); });
  EXPECT_TRUE(Contains(log, "set play rate refused"));
}

// The failed prepare leaves the engine without a pipeline. A seek is still accepted and answered
// with 0, but the position must return to 0 instead of remaining at 700.
TEST(Previewer2Test, ASeekBeforeASuccessfulPrepareDoesNotStickToItsTarget) {
  Rig rig;
  rig.engine->PrepareAsync(0);  // no source
  ASSERT_TRUE(rig.recorder.WaitCount(Type::PREPARE, 1));
  const int serial = rig.engine->Seek(700);
  ASSERT_TRUE(rig.recorder.WaitCount(Type::SEEK, 1));
  EXPECT_EQ(rig.recorder.Of(Type::SEEK)[0], (Note{Type::SEEK, 0, serial, "", ""}));
  EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition().positionMs, 0.0);

  // A reload builds a pipeline; its pump must run, not spin on the old seek.
  auto project = std::make_shared<ProjectTrackList>(false);
  project->SetSource(Project(1, 2000, false));
  // Built by hand with just the project and a forced start; the serial fields the other reload
  // test fills in are left out.
  auto reload = NewEvent(Previewer2::kEventReload, rig.engine, rig.engine->Dispatcher());
  reload->SetData("projTrackList", project);
  reload->SetData("forceSeekMediaTimeMs", 0.0);
  reload->Post();
  ASSERT_TRUE(rig.recorder.WaitCount(Type::RELOAD, 1));
  rig.engine->Play();
  // Reaching 500 ms requires the new pipeline to deliver frames continuously, not merely to show
  // its first one.
  ASSERT_TRUE(rig.Drive([&] { return rig.engine->GetPlayPosition().positionMs >= 500; }));
}

// A null result from `SetSource` means success. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::shared_ptr<ProjectTrackList> Built(const std::vector<std::shared_ptr<RenderTrackConfig>>& c) {
  auto project = std::make_shared<ProjectTrackList>(false);
  EXPECT_EQ(project->SetSource(c), nullptr);
  return project;
}

// Four ways to choose the start. A force of 0 or more wins. With -1 and the same files, the old
// place at 1000 ms is found again; with files from another prefix there is nothing to match, so
// the fallback of 2500 is used. In the last case serial 4 differs from the latest, 0, and the
// reload is dropped.
TEST(Previewer2Test, ReloadByPostedEvents) {
  struct Case {
    const char* what;
    std::shared_ptr<ProjectTrackList> project;
    int reloadSerial;
    double force;
    double fallback;
    int value;  // -1: no RELOAD
    double start;
    const char* log;
  } cases[] = {
      {"forced", Built(Project(2, 3000, true)), 0, 0.0, 2500, 1, 0.0, " reload force seek to:0"},
      {"relocated", Built(Project(2, 3000, true)), 0, -1.0, 2500, 0, 1000.0,
       " reload will relocate old [media:"},
      {"fallback", Built(Project(2, 3000, true, "/other/")), 0, -1.0, 2500, 1, 2500.0,
       " reload clear all can't reuse decoders"},
      {"stale serial", Built(Project(2, 3000, true)), 4, -1.0, 2500, -1, -1.0,
       " reload serialId changed, id: 4 latest:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.script->groupsPerSeek = 1;  // the loop is idle once a seek's group is shown
    // 90 frames are 3000 ms, so the scripted clip index agrees with the three-second clips of the
    // project.
    rig.script->framesPerClip = 90;
    rig.Prepare(Project(2, 3000, true));
    // Gives the reload an old position that differs from both 0 and 2500, so each way of choosing
    // the start leads to a different value.
    rig.engine->Seek(1000);
    ASSERT_TRUE(rig.recorder.WaitCount(Type::SEEK, 1));
    auto reload = NewEvent(Previewer2::kEventReload, rig.engine, rig.engine->Dispatcher());
    reload->SetData("projTrackList", c.project);
    reload->SetData("reloadSerialId", c.reloadSerial);
    // An arbitrary number of the test's own; the group shown after the reload must carry it.
    reload->SetData("serialId", 77);
    reload->SetData("fallbackMediaTimeMs", c.fallback);
    reload->SetData("forceSeekMediaTimeMs", c.force);
    const std::string log = CapturedLog([&] {
      reload->Post();
      // The reload runs on the loop, so once the barrier has passed its notes, seeks and frame can
      // be checked without further waiting.
      LoopBarrier::Pass(rig.engine);
    });
    EXPECT_TRUE(Contains(log, c.log)) << log;
    if (c.value < 0) {
      EXPECT_EQ(rig.recorder.Count(Type::RELOAD), 0u);
      // Still the reader from the prepare: the dropped reload did not create another.
      EXPECT_EQ(rig.script->videoReaders, 1);
      EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition().positionMs, 0.0);  // nothing built
      continue;
    }
    ASSERT_EQ(rig.recorder.Count(Type::RELOAD), 1u);
    EXPECT_EQ(rig.recorder.Of(Type::RELOAD)[0], (Note{Type::RELOAD, c.value, 0, "", ""}));
    // One reader from the prepare and one from the reload, even where the old position was kept.
    EXPECT_EQ(rig.script->videoReaders, 2);
    EXPECT_NEAR(rig.script->videoSeeks.back(), c.start, 1e-6);
    EXPECT_NEAR(rig.script->audioSeeks.back(), c.start, 1e-6);
    EXPECT_EQ(rig.LastRendered()->samples[0]->meta->serial, 77);
    // The line about decoders that cannot be reused must appear in the fallback case and be absent
    // from the other two that get this far.
    EXPECT_EQ(Contains(log, "reload clear all can't reuse decoders"),
              std::string(c.what) == "fallback");
  }
}

// Posts events with and without their data. An event without data shows the defaults: weight 0,
// and for the volume type -1, order 0 and volume 1.
TEST(Previewer2Test, AudioEventsReachTheAudioReader) {
  Rig rig;
  rig.script->groupsPerSeek = 1;  // a paused pump would hold the loop in the video queue
  rig.Prepare(Project(1, 1000, true));
  struct Case {
    uint32_t type;
    std::function<void(Event&)> fill;
    const char* call;
  } cases[] = {
      {Previewer2::kEventSetBgmWeight, [](Event& e) { e.SetData("bgmWeight", 0.25); }, "bgm 0.25"},
      {Previewer2::kEventSetBgmWeight, [](Event&) {}, "bgm 0"},
      {Previewer2::kEventSetSpatialAudioRotation,
       [](Event& e) {
         e.SetData("heading", 90.0f);
         e.SetData("pitch", -10.0f);
         e.SetData("bank", 5.0f);
       },
       "rotation 90 -10 5"},
      {Previewer2::kEventSetAudioVolume,
       [](Event& e) {
         e.SetData("trackType", AudioTrackType::BGM);
         e.SetData("order", 2);
         e.SetData("volume", 0.5);
       },
       "volume 10 2 0.5"},
      {Previewer2::kEventSetAudioVolume, [](Event&) {}, "volume -1 0 1"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    auto event = NewEvent(c.type, rig.engine, rig.engine->Dispatcher());
    c.fill(*event);
    // The loop handles events in the order they were posted, so the recorded calls can be compared
    // as one sequence.
    event->Post();
    expected.push_back(c.call);
  }
  LoopBarrier::Pass(rig.engine);
  // Taken after the barrier, since the loop needs the same mutex to record the calls. Declared
  // after the rig, it is also let go before the rig's destructor releases the engine.
  std::lock_guard<std::mutex> lock(rig.script->mutex);
  EXPECT_EQ(rig.script->audioCalls, expected);
}

TEST(Previewer2Test, AnUnknownEventIsLogged) {
  Rig rig;
  const std::string log = CapturedLog([&] {
    NewEvent(42, rig.engine, rig.engine->Dispatcher())->Post();
    // That the barrier gets through shows the loop carries on after an event it does not know.
    LoopBarrier::Pass(rig.engine);
  });
  EXPECT_TRUE(Contains(log, "unknown event: 42")) << log;
}

// Both cases switch on buffering progress and differ only in the kind of clip, so the missing
// query for the image is due to the clip and not to the option.
TEST(Previewer2Test, TheStateQueryReadsOnlyFileClips) {
  auto image = std::make_shared<ImageClipConfig>();
  image->uri = "/m/still.jpg";
  image->durationMs = 3000;
  image->fps = 30;
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<RenderTrackConfig>> configs;
    bool queried;
  } cases[] = {
      {"image clip", {RenderTrackConfig::Video({image})}, false},
      {"file clip", Project(1, 3000, false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.engine->SetOptions({{PreviewerOptionKey::kEnableBufferingProgress, any(true)}});
    rig.Prepare(c.configs);
    // At most ten steps of 100 ms on the clock, each with up to 20 ms of real time. The file clip
    // leaves the loop at its first query; the image clip has to go through all ten without one.
    for (int i = 0; i < 10; ++i) {
      rig.clock->AdvanceMs(100);
      if (rig.script->WaitFor([&] { return rig.script->ioStateQueries > 0; },
                              std::chrono::milliseconds(20))) {
        break;
      }
    }
    std::lock_guard<std::mutex> lock(rig.script->mutex);
    EXPECT_EQ(rig.script->ioStateQueries > 0, c.queried);
  }
}

}  // namespace
}  // namespace vlm
