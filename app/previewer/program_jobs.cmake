# The real program on jobs its tests make (video, raw, a drag), beside previewer_program_test
# and under the same lock: one previewer per user at a time.
include(${CMAKE_SOURCE_DIR}/cmake/test_support/x11_window_tool.cmake)
if(TARGET previewer AND TARGET x11_window_tool AND VLM_MODE STREQUAL "asan")
  vlm_add_test(previewer_program_jobs_test XVFB TIMEOUT 900
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/program_jobs_test.cc
    DEPS previewer_app platform_dng opencv_imgcodecs)
  if(TARGET previewer_program_jobs_test)
    add_dependencies(previewer_program_jobs_test previewer x11_window_tool)
    target_compile_definitions(previewer_program_jobs_test PRIVATE
      PREVIEWER_PROGRAM="$<TARGET_FILE:previewer>"
      X11_WINDOW_TOOL="$<TARGET_FILE:x11_window_tool>"
      PROGRAM_LSAN_SUPP="${CMAKE_CURRENT_LIST_DIR}/test/program_lsan.supp")
    set(_jobs_lock "${CMAKE_CURRENT_BINARY_DIR}/previewer_program_jobs_test_lock.cmake")
    file(WRITE "${_jobs_lock}"
      "if(DEFINED previewer_program_jobs_test_TESTS)\n"
      "  set_tests_properties(\${previewer_program_jobs_test_TESTS} PROPERTIES\n"
      "    RESOURCE_LOCK previewer_instance RUN_SERIAL TRUE)\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_jobs_lock}")
  endif()
endif()

# Screenshots of the main window's render view over the driver seam (PNGs kept in the test's
# working folder).
if(TARGET previewer_window AND VLM_MODE STREQUAL "asan")
  vlm_add_test(previewer_screenshot_test XVFB
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/render_view_screenshot_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/qt_test_env.cc
    DEPS previewer_window Qt5::Test opencv_imgcodecs opencv_imgproc
         "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
endif()
