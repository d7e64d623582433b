// Release from every state the loop thread can be in, each within a watchdog: never prepared,
// blocked in a reader's I/O, blocked in the video queue behind a blocked render callable, and
// paused at the end of the track.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "playback/test/playback_doubles.h"

namespace vlm {
namespace {

using test::Project;
using test::Rig;
using Type = PreviewerNotifyType;

// Aborts the test program when `body` has not returned within 5 s.
template <typename F>
void WithinWatchdog(const char* what, F&& body) {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cond.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
      std::fprintf(stderr, "watchdog: %s did not return within 5 s\n", what);
      std::abort();
    }
  });
  body();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cond.notify_all();
  watchdog.join();
}

TEST(Previewer2ReleaseTest, NeverPrepared) {
  Rig rig;
  WithinWatchdog("release", [&] { rig.engine->Release(); });
  EXPECT_FALSE(rig.engine->Dispatcher()->IsRunning());
  EXPECT_TRUE(rig.recorder.Notes().empty());
}

TEST(Previewer2ReleaseTest, BlockedInAReadersIO) {
  Rig rig;
  rig.script->blockFromRead = 1;  // the pump's first read, after the prepare's
  rig.Prepare(Project(1, 3000, true));
  ASSERT_TRUE(rig.script->WaitFor([&] { return rig.script->blockedReads > 0; }));
  WithinWatchdog("release", [&] { rig.engine->Release(); });
  // The interrupted read failed, but a released engine reports no failure.
  EXPECT_EQ(rig.recorder.Count(Type::FAIL), 0u);
}

TEST(Previewer2ReleaseTest, BlockedInTheVideoQueueBehindABlockedRender) {
  Rig rig;
  rig.script->frames = 300;
  std::mutex gateMutex;
  std::condition_variable gateCond;
  bool gateOpen = true;
  int blocked = 0;
  rig.Prepare(Project(1, 10000, true));
  {
    std::lock_guard<std::mutex> lock(rig.renderMutex);
    rig.renderHook = [&] {
      std::unique_lock<std::mutex> lock(gateMutex);
      ++blocked;
      gateCond.notify_all();
      gateCond.wait(lock, [&] { return gateOpen; });
    };
  }
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    gateOpen = false;
  }
  rig.engine->Play();
  ASSERT_TRUE(rig.Drive([&] {
    std::lock_guard<std::mutex> lock(gateMutex);
    return blocked > 0;
  }));
  // The render is stuck; the loop thread fills the queue behind it and blocks there.
  for (int i = 0; i < 20; ++i) rig.clock->AdvanceMs(10);
  std::thread opener([&] {
    // Let Release start before the render returns; it must not wait for more groups.
    std::this_thread::yield();
    std::lock_guard<std::mutex> lock(gateMutex);
    gateOpen = true;
    gateCond.notify_all();
  });
  WithinWatchdog("release", [&] { rig.engine->Release(); });
  opener.join();
}

TEST(Previewer2ReleaseTest, PausedAtTheEnd) {
  Rig rig;
  rig.script->frames = 5;
  rig.Prepare(Project(1, 1000, true));
  rig.engine->Play();
  ASSERT_TRUE(rig.DriveUntilCount(Type::COMPLETE, 1));
  rig.engine->Pause();
  WithinWatchdog("release", [&] { rig.engine->Release(); });
  EXPECT_FALSE(rig.engine->IsPlaying());
}

}  // namespace
}  // namespace vlm
