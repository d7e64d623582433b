# The shader cache the render loop makes at start-up: the render core's frequently used
# programs created once under one resource label.
vlm_add_library(zelrender_shader_cacher
  SOURCES ShaderCacher.cc
  DEPS oryol_app oryol_gfx
  PRIVATE_DEPS zelrender_programs av_iosource)

find_package(Qt5 COMPONENTS Gui REQUIRED)
set(_zr_cacher_gfx_test_dir ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_shader_cacher_test
  SOURCES ${_zr_cacher_gfx_test_dir}/gfx_test_env.cc test/shader_cacher_test.cc
  DEPS zelrender_shader_cacher zelrender_programs oryol_gfx_gl Qt5::Gui
  XVFB)
if(TARGET zelrender_shader_cacher_test)
  target_include_directories(zelrender_shader_cacher_test PRIVATE ${_zr_cacher_gfx_test_dir})
endif()
