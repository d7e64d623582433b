# The learned HDR post filter and its program: the handle's coefficient grid in three 3-D
# textures, applied per pixel. Render thread only.
vlm_add_library(zelrender_hdrpro_filter
  SOURCES HDRProFilter.cc
  DEPS zelrender_filters zelrender_programs zelrender_algo_types zelrender_hdrpro_handle
  PRIVATE_DEPS kerfa_logging)

find_package(Qt5 COMPONENTS Gui REQUIRED)
find_package(OpenGL REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
set(ZR_HDRPRO_FILTER_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_hdrpro_filter_test
  SOURCES ${ZR_HDRPRO_FILTER_GFX_TEST_DIR}/gfx_test_env.cc test/hdrpro_filter_test.cc
          ${CMAKE_SOURCE_DIR}/learnedmodel/test/onnx_fixtures.cc
  DEPS zelrender_hdrpro_filter zelrender_hdrpro_handle
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>" oryol_gfx_gl Qt5::Gui
       ${OpenCV_LIBS} OpenGL::GL
  XVFB)
if(TARGET zelrender_hdrpro_filter_test)
  target_include_directories(zelrender_hdrpro_filter_test PRIVATE ${ZR_HDRPRO_FILTER_GFX_TEST_DIR}
                             ${CMAKE_CURRENT_SOURCE_DIR}/../test ${CMAKE_SOURCE_DIR}/learnedmodel/test
                             ${CMAKE_SOURCE_DIR}/ZelRender/Algo/test)
endif()

# Learned HDR end to end at 1080p with the test model, beside the same network run by OpenCV's
# dnn module alone on the same frames.
vlm_add_bench(zelrender_hdrpro_filter_bench
  SOURCES bench/hdrpro_filter_bench.cc ${CMAKE_SOURCE_DIR}/learnedmodel/test/onnx_fixtures.cc
  DEPS zelrender_hdrpro_filter zelrender_hdrpro_handle
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>" oryol_gfx_gl Qt5::Gui
       ${OpenCV_LIBS} OpenGL::GL av_toolbox)
if(TARGET zelrender_hdrpro_filter_bench)
  target_include_directories(zelrender_hdrpro_filter_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test
                             ${CMAKE_SOURCE_DIR}/learnedmodel/test ${CMAKE_SOURCE_DIR}/ZelRender/Algo/test)
endif()
