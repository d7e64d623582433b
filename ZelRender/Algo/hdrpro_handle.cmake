# The learned HDR handle: frames through the buffer queue into CPU memory and the HDR network
# run on them by the learned-model runtime. The player's build has a stub that runs nothing.
# Render thread only.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
vlm_add_library(zelrender_hdrpro_handle
  SOURCES HDRProHandle.cc
  DEPS zelrender_effect_transfer zelrender_algo_buffers zelrender_algo_types learnedmodel
       oryol_resource kerfa_logging opencv_core
  PRIVATE_DEPS opencv_imgproc)
vlm_add_library(zelrender_hdrpro_handle_player
  SOURCES HDRProHandle.cc
  DEPS zelrender_algo_types oryol_resource kerfa_logging opencv_core)
target_compile_definitions(zelrender_hdrpro_handle_player PUBLIC ZELRENDER_PLAYER_BUILD=1)

# On an offscreen engine under the test command's Xvfb, with ONNX models the test writes.
find_package(Qt5 COMPONENTS Gui REQUIRED)
set(ZR_HDRPRO_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_hdrpro_handle_test
  SOURCES ${ZR_HDRPRO_GFX_TEST_DIR}/gfx_test_env.cc test/hdrpro_handle_test.cc
          ${CMAKE_SOURCE_DIR}/learnedmodel/test/onnx_fixtures.cc
  DEPS zelrender_hdrpro_handle
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>" Qt5::Gui opencv_imgproc
  XVFB)
if(TARGET zelrender_hdrpro_handle_test)
  target_include_directories(zelrender_hdrpro_handle_test PRIVATE ${ZR_HDRPRO_GFX_TEST_DIR}
                             ${CMAKE_SOURCE_DIR}/learnedmodel/test)
endif()

# The player's stub: every call refused with an E record.
vlm_add_test(zelrender_hdrpro_handle_player_test
  SOURCES test/hdrpro_handle_player_test.cc
  DEPS zelrender_hdrpro_handle_player)
