# The cutscene cache: the database of cached stretches, the cache files with their encoder and
# decoder, the sample group decoder and the clip frame cacher. Builds on player_cache (the
# reader and decoding output), player_clips (codecs, clip model, interrupter) and av_toolbox.
find_library(CUTSCENE_LIBYUV_LIBRARY yuv REQUIRED)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 REQUIRED)
endif()

vlm_add_library(player_cutscene
  SOURCES CutsceneCacheFile.cc CutscenesCacher.cc CutscenesEncoder.cc CutscenesDecoder.cc
          SampleGroupDecoder.cc ClipFrameCacher.cc
  DEPS player_cache player_clips av_toolbox kerfabase kerfa_logging
  PRIVATE_DEPS nlohmann_json::nlohmann_json ${CUTSCENE_LIBYUV_LIBRARY})

vlm_add_test(player_cutscene_database_test
  SOURCES test/cutscene_database_test.cc
  DEPS player_cutscene nlohmann_json::nlohmann_json
  TSAN)

# Encoders on several threads, the group decoder's producers and an interrupt from another
# thread run again under TSan, with FFmpeg's own thread hand-overs left unchecked.
vlm_add_test(player_cutscene_codec_test
  SOURCES test/cutscene_codec_test.cc test/cutscene_ffmpeg_under_tsan.cc
  DEPS player_cutscene
  TSAN)

vlm_add_test(player_cutscene_cacher_test
  SOURCES test/cutscene_cacher_test.cc test/cutscene_ffmpeg_under_tsan.cc
  DEPS player_cutscene
  TIMEOUT 600
  TSAN)

vlm_add_test(player_cutscene_threads_test
  SOURCES test/cutscene_threads_test.cc test/cutscene_ffmpeg_under_tsan.cc
  DEPS player_cutscene
  TSAN)

vlm_add_fuzzer(player_cutscene_database_fuzzer
  SOURCES fuzz/cutscene_database_fuzzer.cc
  DEPS player_cutscene
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/cutscene_database_seeds)

vlm_add_fuzzer(player_cutscene_file_fuzzer
  SOURCES fuzz/cutscene_file_fuzzer.cc
  DEPS player_cutscene
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/cutscene_file_seeds)

if(VLM_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
vlm_add_bench(player_cutscene_bench
  SOURCES bench/cutscene_bench.cc
  DEPS player_cutscene GTest::gtest)
