# The player's window and render container: the transport controls, the render loop with its
# sample source and flat model, and one playback engine per playlist built on Qt's pool.
# Headers are included by bare name: the root is this folder.
find_package(Qt5 COMPONENTS Core Gui Widgets Concurrent Test REQUIRED)

vlm_add_library(player_ui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_window.cc ${CMAKE_CURRENT_LIST_DIR}/player_window.h
          ${CMAKE_CURRENT_LIST_DIR}/renderer_container.cc
          ${CMAKE_CURRENT_LIST_DIR}/renderer_container.h
          ${CMAKE_CURRENT_LIST_DIR}/rendering_widget.cc ${CMAKE_CURRENT_LIST_DIR}/rendering_widget.h
          ${CMAKE_CURRENT_LIST_DIR}/cuda_context.cc ${CMAKE_CURRENT_LIST_DIR}/cuda_context.h
  INCLUDE ${CMAKE_CURRENT_LIST_DIR}
  DEPS player_app_core player_playback app_dialog_widgets oryol_widget zelrender_hybrid_render
       Qt5::Widgets Qt5::Concurrent
  PRIVATE_DEPS zelrender_sequence_source_player zelrender_scene_renderer zelrender_render_models
               zelrender_video_asset av_toolbox kerfa_logging
               # The models' sticker images reach the photo asset, whose trailer needs a
               # serializer.
               "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
set_target_properties(player_ui PROPERTIES AUTOMOC ON)

# A real engine and render loop in windows of the test command's X server over clips made with
# the ffmpeg tool; openal-soft's null device. ASan only: TSan cannot see Qt's hand-over of
# queued signals between threads.
set(_player_app_test_dir ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Core/App/test)
vlm_add_test(player_container_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/container_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/container_test_support.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/container_test_clips.cc
          ${_player_app_test_dir}/app_test_env.cc
  DEPS player_ui zelrender_sequence_source_player Qt5::Test
  TIMEOUT 600
  XVFB)
if(TARGET player_container_test)
  target_include_directories(player_container_test PRIVATE ${_player_app_test_dir})
endif()

vlm_add_test(player_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/window_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/container_test_support.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/container_test_clips.cc
          ${_player_app_test_dir}/app_test_env.cc
  DEPS player_ui Qt5::Test
  TIMEOUT 600
  XVFB)
if(TARGET player_window_test)
  target_include_directories(player_window_test PRIVATE ${_player_app_test_dir})
endif()

# The real program, once this folder defines it (its file comes after this one): its window
# read back with ImageMagick's import and closed with WM_DELETE_WINDOW by a small Xlib helper.
# One player runs per user, so these tests never run beside another start of the program.
# The helper is built with the program in every mode: examples/player_clip/run.sh uses it too.
set(_player_window_dir ${CMAKE_CURRENT_LIST_DIR})
function(_player_program_tests)
  if(NOT TARGET player)
    return()
  endif()
  include(${CMAKE_SOURCE_DIR}/cmake/test_support/x11_window_tool.cmake)
  if(NOT VLM_MODE STREQUAL "asan" OR NOT TARGET x11_window_tool)
    return()
  endif()
  vlm_add_test(player_program_test
    SOURCES ${_player_window_dir}/test/program_test.cc
            ${_player_window_dir}/test/container_test_clips.cc
    DEPS Qt5::Gui
    TIMEOUT 900
    DISPLAY_ALL)
  target_include_directories(player_program_test PRIVATE ${_player_window_dir})
  target_compile_definitions(player_program_test PRIVATE
    PLAYER_PROGRAM="$<TARGET_FILE:player>" X11_WINDOW_TOOL="$<TARGET_FILE:x11_window_tool>")
  add_dependencies(player_program_test player x11_window_tool)
  set(props "${CMAKE_CURRENT_BINARY_DIR}/player_program_test_lock.cmake")
  file(WRITE "${props}"
    "if(DEFINED player_program_test_TESTS)\n"
    "  set_tests_properties(\${player_program_test_TESTS} PROPERTIES RESOURCE_LOCK player_instance)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()
cmake_language(DEFER CALL _player_program_tests)
