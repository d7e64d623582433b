# The cartoon-style effect on the render path over the shared texture transfer. Render thread
# only.
find_package(OpenCV REQUIRED COMPONENTS core)
vlm_add_library(zelrender_cartoon_handle
  SOURCES CartoonHandle.cc
  DEPS zelrender_effect_transfer zelrender_algo_buffers lumo_cartoon lumo_utils kerfa_logging
       opencv_core)

# Scripted effects on an offscreen engine under the test command's Xvfb: the choice for every
# pair, the copy modes on both roads, the busy retry, failures and rebuilding.
find_package(Qt5 COMPONENTS Gui REQUIRED)
set(ZR_CARTOON_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_cartoon_handle_test
  SOURCES ${ZR_CARTOON_GFX_TEST_DIR}/gfx_test_env.cc test/cartoon_handle_test.cc
  DEPS zelrender_cartoon_handle zelrender_algo_buffers platform_corevideo
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>" Qt5::Gui
  XVFB)
if(TARGET zelrender_cartoon_handle_test)
  target_include_directories(zelrender_cartoon_handle_test PRIVATE ${ZR_CARTOON_GFX_TEST_DIR})
endif()
