# The CPU seamless blender, its pixel-format variants and its facade.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/SeamlessBlender/SeamlessBlender.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/SeamlessBlender/SeamlessBlenderBase.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/SeamlessBlender/SeamlessBlenderImpl.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/SeamlessBlender/SeamlessBlenderBGR.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/SeamlessBlender/SeamlessBlenderNV12.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/SeamlessBlender/SeamlessBlenderRaw.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/SeamlessBlender/SeamlessBlenderYUV420P.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_flow lumo_isp lumo_utils kerfabase)

vlm_add_test(seamless_blender_test
  SOURCES
    test/template_blender_rig.cc
    test/seamless_blender_test.cc
  DEPS multilens_stitcher lens lumo_isp opencv_imgproc)
if(TARGET seamless_blender_test)
  target_include_directories(seamless_blender_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# The per-frame seam step with a flow double and with the dynamic stitchers, also under
# ThreadSanitizer (OpenCV kept to one thread there, so no TBB worker comes under it).
vlm_add_test(seamless_blender_frame_test
  SOURCES
    test/template_blender_rig.cc
    test/seamless_blender_frame_test.cc
    ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher lens opencv_imgproc
  TSAN)
if(TARGET seamless_blender_frame_test)
  target_include_directories(seamless_blender_frame_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# Real DIS seams on a rig with parallax against the view from the rig centre.
vlm_add_test(seamless_blender_rig_test
  SOURCES
    test/template_blender_rig.cc
    test/seamless_blender_rig.cc
    test/seamless_blender_rig_test.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET seamless_blender_rig_test)
  target_include_directories(seamless_blender_rig_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# Beside cv::remap and cv::DISOpticalFlow on the same strips, and beside enblend.
vlm_add_bench(seamless_blender_bench
  SOURCES
    bench/seamless_blender_bench.cc
    test/template_blender_rig.cc
    test/seamless_blender_rig.cc
  DEPS multilens_stitcher lens kerfabase opencv_imgproc opencv_imgcodecs opencv_video)
if(TARGET seamless_blender_bench)
  target_include_directories(seamless_blender_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
