// Renders fed from their own threads at once, with Flush from another, in both helper modes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/al_audio_render.h"
#include "audio/al_helper.h"

namespace vlm {
namespace {

// openal-soft reads its configuration at its first call: the null back end is chosen before.
const bool kNullBackEnd = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

class ALAudioRenderThreadsTest : public testing::TestWithParam<bool> {};

TEST_P(ALAudioRenderThreadsTest, RendersPlayInParallelWhileFlushed) {
  ASSERT_TRUE(kNullBackEnd);
  ALHelper::Inst().ForceLockedModeForTest(GetParam());
  ALAudioRender first(2, 48000);
  ALAudioRender second(1, 48000);
  std::atomic<int> feeding{2};
  std::atomic<int> failures{0};
  auto feed = [&](ALAudioRender& render, int bytes) {
    const std::vector<uint8_t> chunk(static_cast<size_t>(bytes), 3);
    for (int i = 0; i < 8; ++i) {
      if (!render.Play(chunk.data(), bytes)) ++failures;
      if (render.GetLantencyUs() > 80000) ++failures;
    }
    render.SetVolume(0.5);
    if (render.GetVolume() != 0.5) ++failures;
    render.Release();
    --feeding;
  };
  std::thread a(feed, std::ref(first), 3840);
  std::thread b(feed, std::ref(second), 1920);
  std::thread flusher([&] {
    while (feeding.load() > 0) {
      first.Flush();
      std::this_thread::yield();
    }
  });
  a.join();
  b.join();
  flusher.join();
  EXPECT_EQ(failures.load(), 0);
  ALHelper::Inst().ForceLockedModeForTest(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, ALAudioRenderThreadsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Locked") : std::string("ThreadLocal");
                         });

}  // namespace
}  // namespace vlm
