# The main window: its form, the stitch cycle, the edits with undo, saving and closing (GUI
# thread; the stitch on its own thread, the drag report from the render thread).
if(TARGET previewer_render_view AND TARGET previewer_stitch_cycle)
  vlm_add_library(previewer_window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/previewer_window.cc
            ${CMAKE_CURRENT_LIST_DIR}/previewer_window_stitch.cc
            ${CMAKE_CURRENT_LIST_DIR}/previewer_window_edits.cc
            ${CMAKE_CURRENT_LIST_DIR}/previewer_window_save.cc
            ${CMAKE_CURRENT_LIST_DIR}/rotation_adjustment_command.cc
    DEPS previewer_render_view previewer_stitch_cycle previewer_stitch_engine previewer_app
         zelrender_render_models
         zelrender_video_asset kerfa_logging glm::glm Qt5::Widgets)
  set_target_properties(previewer_window PROPERTIES AUTOMOC ON)

  set(_previewer_window_test_deps previewer_window Qt5::Test
      "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")

  # Tables of the window's pure rules (times, error texts, rotations): no display.
  vlm_add_test(previewer_window_rules_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_rules_test.cc
    DEPS ${_previewer_window_test_deps})

  # The window per job kind, the stitch cycle over the driver seam, the edits, saving and
  # closing, the number boxes' texts, on the shared X server.
  vlm_add_test(previewer_window_test XVFB
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_layout_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_cycle_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_edits_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_save_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_number_boxes_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/qt_test_env.cc
    DEPS ${_previewer_window_test_deps})
  if(TARGET previewer_window_test)
    set_target_properties(previewer_window_test PROPERTIES AUTOMOC ON)
  endif()
  # The icons as the X server shows them: the screenshot must hold no other test's window.
  vlm_add_test(previewer_window_icons_test DISPLAY_ALL
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_icons_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/qt_test_env.cc
    DEPS ${_previewer_window_test_deps})
  if(TARGET previewer_window_icons_test)
    set_target_properties(previewer_window_icons_test PROPERTIES AUTOMOC ON)
  endif()
endif()

if(TARGET previewer_window)
  # A slider step's colour pass on the GUI thread beside the OpenCV chain (run under a display).
  vlm_add_bench(previewer_window_color_pass_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/previewer_window_color_pass_bench.cc
    DEPS previewer_window opencv_imgproc
         "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
  if(TARGET previewer_window_color_pass_bench)
    target_include_directories(previewer_window_color_pass_bench PRIVATE
                               ${CMAKE_CURRENT_LIST_DIR}/test)
  endif()
endif()
