# The render view: the engine's GL view with the render loop, the frame source and the
# projection models behind it (GUI thread; set-up on Qt's pool, drawing on the render thread).
find_package(Qt5 COMPONENTS Concurrent REQUIRED)
find_package(glm REQUIRED)
vlm_add_library(previewer_render_view
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets/renderer_container.cc
          ${CMAKE_CURRENT_LIST_DIR}/widgets/rendering_widget.cc
  DEPS previewer_app zelrender_hybrid_render zelrender_sequence_source zelrender_render_models
       zelrender_sphere_controller zelrender_projection oryol_widget oryol_qtplatform av_toolbox
       kerfa_logging glm::glm Qt5::Widgets Qt5::Concurrent opencv_core)
set_target_properties(previewer_render_view PROPERTIES AUTOMOC ON)

# In real windows on the shared X server, on the camera controller's replaced clock.
set(_render_view_app_env ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Core/App/test)
vlm_add_test(renderer_container_test XVFB
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/renderer_container_test.cc
          ${_render_view_app_env}/app_test_env.cc
          ${CMAKE_SOURCE_DIR}/ZelRender/RenderModel/test/test_clock.cc
  DEPS previewer_render_view opencv_imgproc
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
if(TARGET renderer_container_test)
  target_include_directories(renderer_container_test PRIVATE ${_render_view_app_env}
                             ${CMAKE_SOURCE_DIR}/ZelRender/RenderModel/test)
endif()

# The hand-overs with the set-up, no window shown; under ThreadSanitizer too.
vlm_add_test(renderer_container_threads_test XVFB TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/renderer_container_threads_test.cc
          ${_render_view_app_env}/app_test_env.cc
          ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS previewer_render_view kerfabase opencv_core
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
if(TARGET renderer_container_threads_test)
  target_include_directories(renderer_container_threads_test PRIVATE ${_render_view_app_env})
endif()
