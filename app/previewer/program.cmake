# The previewer program: the start-up, then the main window. Built in app/previewer so that
# the translations beside that folder are found.
if(TARGET previewer_window)
  add_executable(previewer ${CMAKE_CURRENT_LIST_DIR}/main.cc)
  target_link_libraries(previewer PRIVATE previewer_window
                        "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
  target_compile_options(previewer PRIVATE ${VLM_WARNINGS})
  set_target_properties(previewer PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/app/previewer")
  add_dependencies(previewer previewer_translations)
endif()

# x11_window_tool asks a window to close as a window manager would (the test X server has none).
include(${CMAKE_SOURCE_DIR}/cmake/test_support/x11_window_tool.cmake)

# A test of the real program under X with xdotool: one previewer per user at a time, so every
# such test holds the CTest resource lock "previewer_instance", and it types into the X server,
# so it holds the whole display too.
function(previewer_add_program_test name timeout)
  if(NOT (TARGET previewer AND TARGET x11_window_tool AND VLM_MODE STREQUAL "asan"))
    return()
  endif()
  vlm_add_test(${name} DISPLAY_ALL TIMEOUT ${timeout} ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  add_dependencies(${name} previewer x11_window_tool)
  target_compile_definitions(${name} PRIVATE
    PREVIEWER_PROGRAM="$<TARGET_FILE:previewer>"
    X11_WINDOW_TOOL="$<TARGET_FILE:x11_window_tool>"
    PROGRAM_LSAN_SUPP="${CMAKE_CURRENT_LIST_DIR}/test/program_lsan.supp")
  set(lock "${CMAKE_CURRENT_BINARY_DIR}/${name}_lock.cmake")
  file(WRITE "${lock}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    RESOURCE_LOCK previewer_instance)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock}")
endfunction()

previewer_add_program_test(previewer_program_test 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/program_test.cc
  DEPS previewer_app)
