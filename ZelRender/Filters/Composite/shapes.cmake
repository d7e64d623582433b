# The shape and transform filters: circle, cut, rounded rectangle and 3-D transform.
find_package(glm REQUIRED)
vlm_add_library(zelrender_filters_shapes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShapeFilters.cc
  DEPS zelrender_filters zelrender_programs oryol_assets_gfx glm::glm)

find_package(Qt5 COMPONENTS Gui REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
set(ZR_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_filters_shapes_test
  SOURCES ${ZR_GFX_TEST_DIR}/gfx_test_env.cc ${CMAKE_CURRENT_LIST_DIR}/test/shape_filters_test.cc
  DEPS zelrender_filters_shapes zelrender_filters zelrender_image_util zelrender_image_asset zelrender_extra_info_asset
       extra_info_pb av_toolbox oryol_gfx_gl Qt5::Gui ${OpenCV_LIBS}
  XVFB)
if(TARGET zelrender_filters_shapes_test)  # tests are not made in every mode
  target_include_directories(zelrender_filters_shapes_test PRIVATE ${ZR_GFX_TEST_DIR}
    ${CMAKE_SOURCE_DIR}/ZelRender/Filters/test
    ${CMAKE_CURRENT_LIST_DIR}/test)
endif()
