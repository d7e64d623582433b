# The underwater colour-restoration handle: the image library's underwater correction over the
# shared texture transfer, on padded frames. Render thread only.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
vlm_add_library(zelrender_underwater_handle
  SOURCES ColorRestorationUnderWaterHandle.cc
  DEPS zelrender_effect_transfer zelrender_algo_buffers zelrender_algo_types lumo_underwater
       lumo_utils oryol_app oryol_gfx_gl platform_corevideo kerfa_logging opencv_core)

# Scripted corrections and the real one (CPU, and Metal on the CPU device) under Xvfb.
find_package(Qt5 COMPONENTS Gui REQUIRED)
set(ZR_UW_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_underwater_handle_test
  SOURCES ${ZR_UW_GFX_TEST_DIR}/gfx_test_env.cc test/underwater_handle_test.cc
  DEPS zelrender_underwater_handle "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
       platform_metal Qt5::Gui ${OpenCV_LIBS}
  XVFB)
if(TARGET zelrender_underwater_handle_test)
  target_include_directories(zelrender_underwater_handle_test PRIVATE ${ZR_UW_GFX_TEST_DIR}
                             ${CMAKE_SOURCE_DIR}/lumo/modules/special_effects)
endif()
