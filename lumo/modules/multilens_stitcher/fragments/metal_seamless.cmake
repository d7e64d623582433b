# The Metal seamless blender and its seam-map kernels (CPU Metal device in tests).
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/metal/seamless_blender/stitch2_calcu_map_kernel.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/metal/seamless_blender/seamless_blender_metal.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_metal platform_metal platform_corevideo
  platform_system)

# The facade's OpenCL and Metal rows (PoCL, CPU Metal device); kept out of ThreadSanitizer.
vlm_add_test(seamless_facade_gpu_test
  SOURCES
    test/template_blender_rig.cc
    test/seamless_facade_gpu_test.cc
  DEPS multilens_stitcher lens lumo_metal platform_metal platform_corevideo opencv_imgproc)
if(TARGET seamless_facade_gpu_test)
  target_include_directories(seamless_facade_gpu_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test
    ${CMAKE_SOURCE_DIR}/lumo/modules/hpc)
endif()

# Kernel arithmetic, the guards and faults, and NV12 rigs beside the CPU NV12 seamless blender
# with the same flows; kept out of ThreadSanitizer (OpenCV under the device).
vlm_add_test(metal_seamless_test
  SOURCES
    test/template_blender_rig.cc
    metal/seamless_blender/test/seam_map_kernels_test.cc
    metal/seamless_blender/test/seamless_blender_metal_test.cc
  DEPS multilens_stitcher lens lumo_metal platform_metal platform_corevideo opencv_imgproc)
if(TARGET metal_seamless_test)
  target_include_directories(metal_seamless_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test
    ${CMAKE_SOURCE_DIR}/lumo/modules/hpc)
endif()

# The stand-in seamless blend beside the CPU NV12 seamless blend on the same frames.
vlm_add_bench(metal_seamless_bench
  SOURCES
    metal/seamless_blender/bench/seamless_blender_metal_bench.cc
    test/template_blender_rig.cc
  DEPS multilens_stitcher lens lumo_metal platform_metal platform_corevideo opencv_imgproc)
if(TARGET metal_seamless_bench)
  target_include_directories(metal_seamless_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test
    ${CMAKE_SOURCE_DIR}/lumo/modules/hpc)
endif()

# The seam workers (strip downloads, flows and uploads, errors per seam) under ThreadSanitizer.
vlm_add_test(metal_seamless_concurrency_test
  SOURCES
    test/template_blender_rig.cc
    metal/seamless_blender/test/seamless_blender_metal_concurrency_test.cc
    ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher lens lumo_metal platform_metal platform_corevideo opencv_imgproc
  TSAN)
if(TARGET metal_seamless_concurrency_test)
  target_include_directories(metal_seamless_concurrency_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/test ${CMAKE_SOURCE_DIR}/lumo/modules/hpc)
endif()
