# Geometry of the multi-lens engine: its fork-joins run through kerfa's parallel-rows helper
# (Transform.cc, also built into the fusion concurrency test, needs kerfabase), and its tests
# (transforms, remaps, lens tables, the two-lens lens maps) also run under ThreadSanitizer.
if(TARGET color_fusion_concurrency_test)
  target_link_libraries(color_fusion_concurrency_test PRIVATE kerfabase)
endif()

vlm_add_test(multilens_geometry_test
  SOURCES
    test/transform_test.cc
    test/transform_simd_test.cc
    test/dewarp_test.cc
    ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher opencv_imgproc
  TSAN)
# The two-lens lens maps run in lens_test; under ThreadSanitizer they run here, on the same
# geometry code.
if(TARGET multilens_geometry_test AND VLM_MODE STREQUAL "tsan")
  target_sources(multilens_geometry_test PRIVATE ${PROJECT_SOURCE_DIR}/lens/test/lens_map_test.cc)
endif()

# The peer of the whole fisheye-to-equirectangular conversion: ffmpeg's v360 filter, called
# in the same process on the same image.
if(TARGET multilens_stitcher_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VLM_GEOMETRY_AVFILTER REQUIRED IMPORTED_TARGET libavfilter libavutil)
  target_link_libraries(multilens_stitcher_bench PRIVATE PkgConfig::VLM_GEOMETRY_AVFILTER)
endif()
