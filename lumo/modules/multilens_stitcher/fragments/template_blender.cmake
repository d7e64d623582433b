# The CPU template blender, its pixel-format variants and its facade.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/TemplateBlender.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/TemplateBlenderBase.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/TemplateBlenderImpl.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/TemplateBlenderBGR.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/TemplateBlenderNV12.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/TemplateBlenderYUV420P.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/blend_span_avx2.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/template_map_store.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_utils kerfabase)

vlm_add_test(template_blender_test
  SOURCES
    test/template_blender_rig.cc
    test/template_blender_test.cc
    test/template_blender_e2e_test.cc
    test/template_blender_simd_test.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET template_blender_test)
  target_include_directories(template_blender_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# init and the equirectangular and cube blends under ThreadSanitizer (OpenCV at one thread,
# OpenCL off there).
vlm_add_test(template_blender_concurrency_test
  SOURCES
    test/template_blender_rig.cc
    test/template_blender_concurrency_test.cc
  DEPS multilens_stitcher lens opencv_imgproc
  TSAN)
if(TARGET template_blender_concurrency_test)
  target_include_directories(template_blender_concurrency_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# Beside a cv::remap peer on the same lens tables, and beside Hugin's nona + enblend.
vlm_add_bench(template_blender_bench
  SOURCES bench/template_blender_bench.cc test/template_blender_rig.cc
  DEPS multilens_stitcher lens opencv_imgproc opencv_imgcodecs)
if(TARGET template_blender_bench)
  target_include_directories(template_blender_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
