# The colour-enhancement filter and its pass-through program (also drawn by the underwater
# filter). Render thread only.
vlm_add_library(zelrender_tessvin_filter
  SOURCES TessvinFilter.cc TessvinProgram.cc
  DEPS zelrender_filters zelrender_programs zelrender_algo_types
  PRIVATE_DEPS zelrender_tessvin_handle zelrender_algo_buffers kerfa_logging)

find_package(Qt5 COMPONENTS Gui REQUIRED)
find_package(OpenGL REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
vlm_add_test(zelrender_tessvin_filter_test
  SOURCES ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test/gfx_test_env.cc
          test/tessvin_filter_test.cc
  DEPS zelrender_tessvin_filter zelrender_tessvin_handle lumo_hdr lumo_sequence_denoise
       platform_metal platform_system zelrender_image_asset
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>" oryol_gfx_gl Qt5::Gui
       ${OpenCV_LIBS} OpenGL::GL
  XVFB)
if(TARGET zelrender_tessvin_filter_test)
  target_include_directories(zelrender_tessvin_filter_test PRIVATE
                             ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test
                             ${CMAKE_CURRENT_SOURCE_DIR}/../test)
endif()
