# The cartoon-style filter over its handle, drawn with the pass-through program. Render thread
# only.
vlm_add_library(zelrender_cartoon_filter
  SOURCES CartoonFilter.cc
  DEPS zelrender_filters zelrender_algo_types
  PRIVATE_DEPS zelrender_cartoon_handle zelrender_filters_color zelrender_algo_buffers
               kerfa_logging)

# The drawn pictures beside lumo's cartoon style on both roads, sizes, a handle that cannot
# start and bad calls, under the test command's Xvfb.
find_package(Qt5 COMPONENTS Gui REQUIRED)
find_package(OpenGL REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
vlm_add_test(zelrender_cartoon_filter_test
  SOURCES ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test/gfx_test_env.cc
          test/cartoon_filter_test.cc
  DEPS zelrender_cartoon_filter zelrender_cartoon_handle lumo_cartoon platform_metal
       platform_corevideo zelrender_image_asset
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>" oryol_gfx_gl Qt5::Gui
       ${OpenCV_LIBS} OpenGL::GL
  XVFB)
if(TARGET zelrender_cartoon_filter_test)
  target_include_directories(zelrender_cartoon_filter_test PRIVATE
                             ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test
                             ${CMAKE_CURRENT_SOURCE_DIR}/../test)
endif()
