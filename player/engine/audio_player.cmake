# The audio player (20 ms chunks paced by the play clock on a feeding thread of its own) and the
# buffering report with the playing-duration recorder, over the play clock and the audio output.
vlm_add_library(player_engine_audio
  SOURCES PreviewAudioPlayer.cc PreviewerStateReport.cc
  DEPS player_play_clock player_audio player_audio_out av_toolbox kerfa_logging)

# Both run threads of their own against a fake steady clock: run again under TSan.
vlm_add_test(player_engine_audio_test
  SOURCES test/previewer_state_report_test.cc test/preview_audio_player_test.cc
  DEPS player_engine_audio
  TSAN)

# 60 s of mixed audio at rate 1 on openal-soft's null device (real time): drops and the
# feeding thread's CPU.
vlm_add_bench(player_audio_player_bench
  SOURCES bench/audio_player_bench.cc
  DEPS player_engine_audio)
