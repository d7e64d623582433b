# The readers of clips that are not files: the silence of an empty clip (used by the audio track
# reader) and the still picture of an image clip (stb decode, Exiv2 orientation, libyuv I420).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLAYER_EXIV2 REQUIRED IMPORTED_TARGET exiv2)
find_library(PLAYER_IMAGE_LIBYUV yuv REQUIRED)

vlm_add_library(player_empty_clip_reader
  SOURCES AudioEmptyClipReader.cc
  DEPS player_clips av_toolbox kerfa_logging)

# stb's header parsers multiply digits in int without an overflow check: wrap-around is made
# defined in its one unit, and the size checks after it then refuse the picture.
set_source_files_properties(stb_image_impl.cc PROPERTIES
  COMPILE_OPTIONS "-fwrapv;-fno-sanitize=signed-integer-overflow")
vlm_add_library(player_image_clip_reader
  SOURCES ImageClipReader.cc stb_image_impl.cc
  DEPS player_clips av_toolbox kerfabase kerfa_logging
  PRIVATE_DEPS PkgConfig::PLAYER_EXIV2 ${PLAYER_IMAGE_LIBYUV})

# Decodes meet on the pool's workers: the tests run again under TSan. cv::imread is the peer
# the decoded pictures are compared with; local httplib servers stand in for remote pictures.
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
vlm_add_test(player_image_reader_test
  SOURCES test/empty_image_clip_test.cc test/audio_empty_clip_reader_test.cc
          test/image_clip_reader_test.cc
          ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS player_image_clip_reader player_empty_clip_reader PkgConfig::PLAYER_EXIV2
       ${PLAYER_IMAGE_LIBYUV} ${OpenCV_LIBS} PkgConfig::VLM_TOOLBOX_HTTPLIB
  TSAN)

vlm_add_fuzzer(player_image_decode_fuzzer
  SOURCES fuzz/image_decode_fuzzer.cc
  DEPS player_image_clip_reader)

vlm_add_bench(player_image_reader_bench
  SOURCES bench/image_reader_bench.cc
  DEPS player_image_clip_reader ${OpenCV_LIBS} ${PLAYER_IMAGE_LIBYUV})
