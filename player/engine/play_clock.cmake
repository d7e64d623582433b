# The play clock, its injectable steady clock and the video queue with its worker
# "VideoQueueCallback".
vlm_add_library(player_play_clock
  SOURCES SteadyClock.cc PlayClock.cc VideoQueue.cc PromptWakeups.cc
  DEPS kerfabase kerfa_logging av_toolbox)

# The worker's hand-overs and every timed wait run on the manual clock: under TSan too.
vlm_add_test(player_play_clock_test
  SOURCES test/play_clock_test.cc test/video_queue_test.cc
  DEPS player_play_clock
  TSAN)

# Presentation minus due time on the real clock, 60 groups per second.
vlm_add_bench(player_video_queue_bench
  SOURCES bench/video_queue_bench.cc
  DEPS player_play_clock)
