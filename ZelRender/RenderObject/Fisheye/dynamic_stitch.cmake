# The dynamic-stitch dual-lens sphere and plane, their twelve programs and the GLSL chunks
# that the two-lens programs share.
target_sources(zelrender_fisheye_render_object PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FisheyePrograms/DualFisheyeShaderChunks.cc
  ${CMAKE_CURRENT_LIST_DIR}/FisheyePrograms/DynamicStitchPrograms.cc
  ${CMAKE_CURRENT_LIST_DIR}/DynamicStitchDoubleFisheyeObjects.cc)
target_link_libraries(zelrender_fisheye_render_object PUBLIC
  zelrender_dynamic_stitcher zelrender_stitch_fusion zelrender_image_util)

# The objects drawn on llvmpipe under the test command's Xvfb, with external maps and a stitcher
# double.
vlm_add_test(zelrender_dynamic_stitch_gl_test
  SOURCES ${ZR_FISHEYE_GFX_TEST_DIR}/gfx_test_env.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/dynamic_stitch_gl_test.cc
  DEPS zelrender_fisheye_render_object zelrender_render_object_test_support oryol_gfx_gl Qt5::Gui
       ${OpenCV_LIBS} zelrender_image_util zelrender_image_asset zelrender_extra_info_asset
       extra_info_pb
  XVFB)
if(TARGET zelrender_dynamic_stitch_gl_test)
  target_include_directories(zelrender_dynamic_stitch_gl_test PRIVATE ${ZR_FISHEYE_GFX_TEST_DIR})
endif()

# The plane object stitching a 5760 x 2880 lens pair into 3840 x 1920 beside FFmpeg's v360.
if(VLM_BUILD_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZR_DYNAMIC_STITCH_BENCH_AV REQUIRED IMPORTED_TARGET libavfilter libavutil
                    libswscale)
  find_library(ZR_DYNAMIC_STITCH_BENCH_LIBYUV yuv REQUIRED)
  vlm_add_bench(zelrender_dynamic_stitch_plane_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/dynamic_stitch_plane_bench.cc
    DEPS zelrender_fisheye_render_object zelrender_render_object_test_support
         zelrender_texture_loaders oryol_gfx_gl Qt5::Gui ${OpenCV_LIBS}
         PkgConfig::ZR_DYNAMIC_STITCH_BENCH_AV ${ZR_DYNAMIC_STITCH_BENCH_LIBYUV}
         zelrender_image_util zelrender_image_asset zelrender_extra_info_asset extra_info_pb)
endif()
