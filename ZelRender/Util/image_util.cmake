# The image helpers: streaming image resources, textures from image assets (stb_image) and
# RGB bytes, row reversal, and the repeated-frame test. Render thread.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZR_STB REQUIRED IMPORTED_TARGET stb)
vlm_add_library(zelrender_image_util
  SOURCES ImageResource.cc ImageAsset.cc FrameRepeat.cc
  DEPS oryol_gfx oryol_app oryol_core kerfa_logging av_toolbox
  PRIVATE_DEPS PkgConfig::ZR_STB)

vlm_add_test(zelrender_frame_repeat_test
  SOURCES test/frame_repeat_test.cc
  DEPS zelrender_image_util)

find_package(Qt5 COMPONENTS Gui REQUIRED)
find_package(OpenGL REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
set(ZR_UTIL_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_image_resource_test
  SOURCES ${ZR_UTIL_GFX_TEST_DIR}/gfx_test_env.cc test/image_resource_test.cc
  DEPS zelrender_image_util oryol_gfx_gl Qt5::Gui ${OpenCV_LIBS} OpenGL::GL
  XVFB)
if(TARGET zelrender_image_resource_test)
  target_include_directories(zelrender_image_resource_test PRIVATE ${ZR_UTIL_GFX_TEST_DIR})
endif()
