# The seam kernels of the OpenCL seamless blender.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/SeamlessBlender/opencl_vlm_seamless.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/SeamlessBlender/OpenclSeamlessBlenderImpl.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/SeamlessBlender/OpenclSeamlessBlenderBGR.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/SeamlessBlender/OpenclSeamlessBlenderNV12.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/SeamlessBlender/OpenclSeamlessBlenderYUV420P.cc)

# On PoCL against the CPU seamless blender's strip maps and warp; kept out of ThreadSanitizer.
vlm_add_test(opencl_seamless_test
  SOURCES test/opencl_seamless_kernels_test.cc
  DEPS multilens_stitcher opencv_imgproc)

# The OpenCL seamless blender beside the CPU one with the same flows (a flow double).
vlm_add_test(opencl_seamless_blender_test
  SOURCES
    test/template_blender_rig.cc
    test/opencl_seamless_blender_test.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET opencl_seamless_blender_test)
  target_include_directories(opencl_seamless_blender_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# ocl_getLineSphereMap and ocl_mapMerge beside OpenCV's OpenCL remap on cv::UMat.
vlm_add_bench(opencl_seamless_bench
  SOURCES bench/opencl_seamless_bench.cc
  DEPS multilens_stitcher opencv_imgproc)

# One frame of the OpenCL seamless blender beside the CPU seamless blender (real DIS seams, and
# a constant-flow double for the map pipeline alone).
vlm_add_bench(opencl_seamless_blender_bench
  SOURCES
    bench/opencl_seamless_blender_bench.cc
    test/template_blender_rig.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET opencl_seamless_blender_bench)
  target_include_directories(opencl_seamless_blender_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
