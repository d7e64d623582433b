# The CPU stereo blender: its base (eye geometry), the threaded map remap and the CPU eye.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/Blender3DBase.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/Blender3DImpl.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/Blender3DSynthesis.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/getImageThreaded.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_flow kerfabase)

vlm_add_test(blender3d_test
  SOURCES
    test/blender3d_rig.cc
    test/template_blender_rig.cc
    test/blender3d_geometry_test.cc
    test/blender3d_remap_test.cc
    test/blender3d_synthesis_test.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET blender3d_test)
  target_include_directories(blender3d_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# Two eyes blending at once on the same frames, with a flow double, also under ThreadSanitizer
# (OpenCV kept to one thread there).
vlm_add_test(blender3d_concurrency_test
  SOURCES
    test/blender3d_rig.cc
    test/template_blender_rig.cc
    test/blender3d_concurrency_test.cc
    ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher lens opencv_imgproc
  TSAN)
if(TARGET blender3d_concurrency_test)
  target_include_directories(blender3d_concurrency_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# Per VR180 frame: the remaps beside cv::remap and the eye flow beside cv::DISOpticalFlow.
vlm_add_bench(blender3d_bench
  SOURCES bench/blender3d_bench.cc test/blender3d_rig.cc test/template_blender_rig.cc
  DEPS multilens_stitcher lens opencv_imgproc opencv_video)
if(TARGET blender3d_bench)
  target_include_directories(blender3d_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
