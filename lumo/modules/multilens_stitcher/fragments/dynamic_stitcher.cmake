# The seam disparity tracker: FFT block matching per seam, flow maps for the seamless blender.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/DynamicStitcher/DynamicStitcher.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_flow kerfabase opencv_imgproc)

# Its six matching tasks run on kerfa's task group, plain std::thread under ThreadSanitizer.
vlm_add_test(dynamic_stitcher_test
  SOURCES
    test/dynamic_stitcher_grid_test.cc
    test/dynamic_stitcher_e2e_test.cc
    test/dynamic_stitcher_regions_test.cc
    test/dynamic_stitcher_second_test.cc
    test/dynamic_stitcher_flow_test.cc
    test/dynamic_stitcher_candidates_test.cc
    test/dynamic_stitcher_rematch_test.cc
    test/dynamic_stitcher_sequence_test.cc
    test/dynamic_stitcher_scene.cc
    ${PROJECT_SOURCE_DIR}/lumo/modules/flow/test/textured_pair.cc
    ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher opencv_imgproc
  TSAN)
if(TARGET dynamic_stitcher_test)
  target_include_directories(dynamic_stitcher_test PRIVATE
    ${PROJECT_SOURCE_DIR}/lumo/modules/flow/test)
endif()

# Beside per-block cv::matchTemplate, per-row cv::phaseCorrelate and cv::DISOpticalFlow on the
# same strips and threads.
vlm_add_bench(dynamic_stitcher_bench
  SOURCES
    bench/dynamic_stitcher_bench.cc
    test/dynamic_stitcher_scene.cc
  DEPS multilens_stitcher opencv_imgproc opencv_video)
if(TARGET dynamic_stitcher_bench)
  target_include_directories(dynamic_stitcher_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
