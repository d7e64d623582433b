# The dynamic-vertex dual-lens sphere and plane and their twelve programs.
target_sources(zelrender_fisheye_render_object PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DynamicVertexDoubleFisheyeObjects.cc
  ${CMAKE_CURRENT_LIST_DIR}/FisheyePrograms/DynamicVertexDoublePrograms.cc)
# The programs share the two-lens GLSL chunks; listed here too so this half builds alone.
get_target_property(zr_dv_sources zelrender_fisheye_render_object SOURCES)
if(NOT zr_dv_sources MATCHES "DualFisheyeShaderChunks.cc")
  target_sources(zelrender_fisheye_render_object PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FisheyePrograms/DualFisheyeShaderChunks.cc)
endif()
# The blend frame comes from the template blender's IMU-to-body rotation.
target_link_libraries(zelrender_fisheye_render_object PUBLIC twolens_template_blender)

# Without GL: meshes, culling, row times, the seam slerp, quaternion counts, parameter blocks.
vlm_add_test(zelrender_dynamic_vertex_double_test
  SOURCES test/dynamic_vertex_double_object_test.cc
  DEPS zelrender_fisheye_render_object zelrender_render_object_test_support
       zelrender_image_util zelrender_image_asset zelrender_extra_info_asset extra_info_pb)

# Drawn on llvmpipe: all twelve programs link, pixels of the seam rules, the plane panorama
# beside a CPU remap of the same lens models.
vlm_add_test(zelrender_dynamic_vertex_double_gl_test
  SOURCES ${ZR_FISHEYE_GFX_TEST_DIR}/gfx_test_env.cc test/dynamic_vertex_double_gl_test.cc
  DEPS zelrender_fisheye_render_object zelrender_render_object_test_support oryol_gfx_gl Qt5::Gui
       ${OpenCV_LIBS} zelrender_image_util zelrender_image_asset zelrender_extra_info_asset
       extra_info_pb
  XVFB)
if(TARGET zelrender_dynamic_vertex_double_gl_test)
  target_include_directories(zelrender_dynamic_vertex_double_gl_test PRIVATE
                             ${ZR_FISHEYE_GFX_TEST_DIR})
endif()

# One sphere and one plane update on the calling thread (no public program times vertices by
# sensor row, so no peer).
vlm_add_bench(zelrender_dynamic_vertex_double_update_bench
  SOURCES bench/dynamic_vertex_double_update_bench.cc
  DEPS zelrender_fisheye_render_object zelrender_image_util zelrender_image_asset
       zelrender_extra_info_asset extra_info_pb)

# The plane drawing a 5760 x 2880 two-lens frame into 3840 x 1920 beside FFmpeg's v360.
if(VLM_BUILD_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZR_DV_DOUBLE_BENCH_AV REQUIRED IMPORTED_TARGET libavfilter libavutil libswscale)
  find_library(ZR_DV_DOUBLE_BENCH_LIBYUV yuv REQUIRED)
  vlm_add_bench(zelrender_dynamic_vertex_double_dewarp_bench
    SOURCES bench/dynamic_vertex_double_dewarp_bench.cc
    DEPS zelrender_fisheye_render_object zelrender_render_object_test_support
         zelrender_texture_loaders oryol_gfx_gl Qt5::Gui ${OpenCV_LIBS}
         PkgConfig::ZR_DV_DOUBLE_BENCH_AV ${ZR_DV_DOUBLE_BENCH_LIBYUV} zelrender_image_util
         zelrender_image_asset zelrender_extra_info_asset extra_info_pb)
endif()
