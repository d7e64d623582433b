# The audio track reader: every audio track's file and empty clips read, filtered per clip and
# mixed into one stream. Above the clip readers, the audio filters and mixer, and the project's
# render tracks.
vlm_add_library(player_audio_track_reader
  SOURCES AudioTrackReader.cc
  DEPS player_clip_reader player_empty_clip_reader player_engine_project player_audio_camera
       player_audio_denoise player_audio kerfa_logging)

# Producer threads of the clip readers meet the event thread: the tests run again under TSan.
vlm_add_test(player_audio_track_reader_test
  SOURCES test/audio_track_reader_test.cc
          ${CMAKE_SOURCE_DIR}/player/cache/test/cutscene_ffmpeg_under_tsan.cc
  DEPS player_audio_track_reader Threads::Threads
  TIMEOUT 600
  TSAN)

# Real-time factor of three faded tracks beside the ffmpeg tool's amix.
vlm_add_bench(player_audio_track_reader_bench
  SOURCES bench/audio_track_bench.cc
  DEPS player_audio_track_reader GTest::gtest)
