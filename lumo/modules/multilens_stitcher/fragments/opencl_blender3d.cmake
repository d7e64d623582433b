# The OpenCL stereo eye, its kernels, and the stereo facade over both back ends.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/Blender3D/opencl_vlm_blender3D.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/Blender3D/OpenclBlender3DImpl.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/Blender3D/OpenclBlender3DBGR.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/Blender3D/OpenclBlender3DNV12.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/Blender3D/OpenclBlender3DYUV420P.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/Blender3D.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/Blender3DBGR.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/Blender3DNV12.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Blender3D/Blender3DYUV420P.cc)

# The kernels and the OpenCL eyes on PoCL against the CPU eye; kept out of ThreadSanitizer.
vlm_add_test(opencl_blender3d_test
  SOURCES
    test/blender3d_rig.cc
    test/template_blender_rig.cc
    test/opencl_blender3d_kernels_test.cc
    test/opencl_blender3d_eye_test.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET opencl_blender3d_test)
  target_include_directories(opencl_blender3d_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# The facade's table and threads with eye doubles (no OpenCL work), also under ThreadSanitizer.
vlm_add_test(blender3d_facade_test
  SOURCES
    test/blender3d_rig.cc
    test/template_blender_rig.cc
    test/blender3d_facade_test.cc
    ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher lens opencv_imgproc
  TSAN)
if(TARGET blender3d_facade_test)
  target_include_directories(blender3d_facade_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# Per VR180 frame: the OpenCL eyes on PoCL beside the CPU eyes, program builds apart.
vlm_add_bench(opencl_blender3d_bench
  SOURCES bench/opencl_blender3d_bench.cc test/blender3d_rig.cc test/template_blender_rig.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET opencl_blender3d_bench)
  target_include_directories(opencl_blender3d_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
