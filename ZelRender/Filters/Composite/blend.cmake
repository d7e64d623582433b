# The blend and watermark filters.
vlm_add_library(zelrender_blend_filters
  SOURCES BlendFilters.cc
  DEPS zelrender_filters zelrender_filter_images
  PRIVATE_DEPS kerfa_logging)

find_package(Qt5 COMPONENTS Gui REQUIRED)
find_package(OpenGL REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
set(ZR_BLEND_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_blend_filters_test
  SOURCES ${ZR_BLEND_GFX_TEST_DIR}/gfx_test_env.cc test/blend_filters_test.cc
  DEPS zelrender_blend_filters zelrender_image_asset zelrender_extra_info_asset extra_info_pb
       oryol_gfx_gl Qt5::Gui ${OpenCV_LIBS} OpenGL::GL
  XVFB)
if(TARGET zelrender_blend_filters_test)
  target_include_directories(zelrender_blend_filters_test PRIVATE ${ZR_BLEND_GFX_TEST_DIR}
                             ${CMAKE_CURRENT_SOURCE_DIR}/../test)
endif()
