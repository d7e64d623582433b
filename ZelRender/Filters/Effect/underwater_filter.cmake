# The underwater colour-restoration post filter: pads the input, runs its handle and draws the
# result cropped back with the pass-through program of the colour-enhancement filter.
vlm_add_library(zelrender_underwater_filter
  SOURCES ColorRestorationUnderWaterFilter.cc
  DEPS zelrender_filters zelrender_underwater_handle zelrender_algo_buffers
       zelrender_texture_frame
  PRIVATE_DEPS zelrender_tessvin_filter kerfa_logging)

find_package(Qt5 COMPONENTS Gui REQUIRED)
find_package(OpenGL REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
set(ZR_UWF_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_underwater_filter_test
  SOURCES ${ZR_UWF_GFX_TEST_DIR}/gfx_test_env.cc test/underwater_filter_test.cc
  DEPS zelrender_underwater_filter "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
       platform_metal oryol_gfx_gl Qt5::Gui ${OpenCV_LIBS} OpenGL::GL
  XVFB)
if(TARGET zelrender_underwater_filter_test)
  target_include_directories(zelrender_underwater_filter_test PRIVATE ${ZR_UWF_GFX_TEST_DIR}
                             ${CMAKE_CURRENT_SOURCE_DIR}/../test
                             ${CMAKE_SOURCE_DIR}/lumo/modules/special_effects)
endif()
