# The colour-enhancement handle: single-image HDR and sequence denoise over the shared texture
# transfer. Render thread only.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
vlm_add_library(zelrender_tessvin_handle
  SOURCES TessvinHandle.cc
  DEPS zelrender_effect_transfer zelrender_algo_buffers zelrender_algo_types lumo_hdr
       lumo_sequence_denoise lumo_utils platform_corevideo opencv_core
  PRIVATE_DEPS kerfa_logging opencv_imgproc)

# Scripted effects and the real ones on an offscreen engine under the test command's Xvfb, on
# the CPU road and, with the CPU Metal device, on the pixel-buffer road.
find_package(Qt5 COMPONENTS Gui REQUIRED)
vlm_add_test(zelrender_tessvin_handle_test
  SOURCES ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test/gfx_test_env.cc
          test/tessvin_handle_test.cc
  DEPS zelrender_tessvin_handle "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
       platform_metal Qt5::Gui opencv_imgproc
  XVFB)
if(TARGET zelrender_tessvin_handle_test)
  target_include_directories(zelrender_tessvin_handle_test PRIVATE
                             ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
endif()
