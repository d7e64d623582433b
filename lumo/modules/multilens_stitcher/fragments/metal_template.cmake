# The Metal template blender and its blend kernels (CPU Metal device in tests).
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/metal/template_blender/blend_kernels.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/metal/template_blender/template_blender_metal.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_metal platform_metal platform_corevideo
  platform_system)

# Kernel arithmetic, the big alpha maps, the guards and the NV12 blends of six- and eight-lens
# rigs against the CPU template blender; also under ThreadSanitizer (the device's dispatches).
vlm_add_test(metal_template_test
  SOURCES
    test/template_blender_rig.cc
    metal/template_blender/test/metal_template_test.cc
    metal/template_blender/test/metal_blend_kernels_test.cc
    ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher lens lumo_metal platform_metal platform_corevideo opencv_imgproc
  TSAN)
if(TARGET metal_template_test)
  target_include_directories(metal_template_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# The blend on the CPU Metal device beside the CPU NV12 template blend, same frames and threads.
find_package(TBB REQUIRED)
vlm_add_bench(metal_template_bench
  SOURCES
    metal/template_blender/bench/metal_template_bench.cc
    test/template_blender_rig.cc
  DEPS multilens_stitcher lens lumo_metal platform_metal platform_corevideo opencv_imgproc
       TBB::tbb)
if(TARGET metal_template_bench)
  target_include_directories(metal_template_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test
    ${CMAKE_CURRENT_SOURCE_DIR}/bench)
endif()
