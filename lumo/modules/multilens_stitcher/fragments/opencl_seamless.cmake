# The seam kernels of the OpenCL seamless blender.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/SeamlessBlender/opencl_vlm_seamless.cc)

# On PoCL against the CPU seamless blender's strip maps and warp; kept out of ThreadSanitizer.
vlm_add_test(opencl_seamless_test
  SOURCES test/opencl_seamless_kernels_test.cc
  DEPS multilens_stitcher opencv_imgproc)

# ocl_getLineSphereMap and ocl_mapMerge beside OpenCV's OpenCL remap on cv::UMat.
vlm_add_bench(opencl_seamless_bench
  SOURCES bench/opencl_seamless_bench.cc
  DEPS multilens_stitcher opencv_imgproc)
