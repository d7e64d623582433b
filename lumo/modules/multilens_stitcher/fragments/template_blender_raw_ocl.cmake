# The raw template blender (Bayer frames developed by the raw-processing library).
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/TemplateBlenderRaw.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_isp)

vlm_add_test(template_blender_raw_test
  SOURCES
    test/template_blender_rig.cc
    test/template_blender_raw_test.cc
  DEPS multilens_stitcher lens lumo_isp opencv_imgproc)
if(TARGET template_blender_raw_test)
  target_include_directories(template_blender_raw_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# The OpenCL kernels and template blenders; run on PoCL (OPENCV_OPENCL_DEVICE=:CPU:), never under
# ThreadSanitizer (PoCL is not instrumented).
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/TemplateBlender/opencl_vlm_template.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/OpenclTemplateBlenderImpl.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/OpenclTemplateBlenderBGR.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/OpenclTemplateBlenderNV12.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/Opencl/OpenclTemplateBlenderYUV420P.cc)

# The kernels and the OpenCL template blenders against the CPU blender on the same tables.
vlm_add_test(template_blender_ocl_test
  SOURCES test/template_blender_rig.cc test/template_blender_ocl_test.cc
    test/opencl_template_blender_test.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET template_blender_ocl_test)
  target_include_directories(template_blender_ocl_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# rawPreprocess beside cv::demosaicing; the OpenCL blend beside the CPU blend and cv::remap on
# cv::UMat.
vlm_add_bench(template_blender_raw_ocl_bench
  SOURCES bench/template_blender_raw_ocl_bench.cc test/template_blender_rig.cc
  DEPS multilens_stitcher lens lumo_isp opencv_imgproc)
if(TARGET template_blender_raw_ocl_bench)
  target_include_directories(template_blender_raw_ocl_bench PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# The raw blender's row loops under ThreadSanitizer (CPU only).
vlm_add_test(template_blender_raw_concurrency_test
  SOURCES
    test/template_blender_rig.cc
    test/template_blender_raw_concurrency_test.cc
    ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher lens lumo_isp opencv_imgproc
  TSAN)
if(TARGET template_blender_raw_concurrency_test)
  target_include_directories(template_blender_raw_concurrency_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
