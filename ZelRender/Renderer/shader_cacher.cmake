# The shader cache the render loop makes at start-up: the render library's frequently used
# programs created once under one resource label. Its sources stay in RenderModel; the target
# is here because the programs come from folders built after RenderModel (the fisheye objects).
set(_zr_cacher_dir ${CMAKE_CURRENT_LIST_DIR}/../RenderModel)
vlm_add_library(zelrender_shader_cacher
  SOURCES ${_zr_cacher_dir}/ShaderCacher.cc
  DEPS oryol_app oryol_gfx
  PRIVATE_DEPS zelrender_programs zelrender_fisheye_render_object zelrender_filters_color
               zelrender_blend_filters zelrender_effect_filters av_iosource)

find_package(Qt5 COMPONENTS Gui REQUIRED)
set(_zr_cacher_gfx_test_dir ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_shader_cacher_test
  SOURCES ${_zr_cacher_gfx_test_dir}/gfx_test_env.cc ${_zr_cacher_dir}/test/shader_cacher_test.cc
  DEPS zelrender_shader_cacher zelrender_programs zelrender_filters_color
       zelrender_blend_filters zelrender_effect_filters zelrender_fisheye_render_object
       zelrender_render_object_test_support oryol_gfx_gl Qt5::Gui
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
  XVFB)
if(TARGET zelrender_shader_cacher_test)
  target_include_directories(zelrender_shader_cacher_test PRIVATE ${_zr_cacher_gfx_test_dir})
endif()

# The cold compile of all the cached programs on llvmpipe (no peer compiles these programs).
vlm_add_bench(zelrender_shader_cacher_bench
  SOURCES ${_zr_cacher_dir}/bench/shader_cacher_bench.cc
  DEPS zelrender_shader_cacher oryol_gfx_gl Qt5::Gui
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
