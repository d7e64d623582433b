# The real program on jobs its tests make (video, raw, a drag), beside previewer_program_test
# and under the same lock: one previewer per user at a time.
previewer_add_program_test(previewer_program_jobs_test 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/program_jobs_test.cc
  DEPS previewer_app platform_dng opencv_imgcodecs)

# The real program on careless and hostile jobs, under the same lock.
previewer_add_program_test(previewer_program_hostile_test 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/program_hostile_test.cc
  DEPS previewer_app platform_dng opencv_imgcodecs)

# Screenshots of the main window's render view over the driver seam (PNGs kept in the test's
# working folder).
if(TARGET previewer_window AND VLM_MODE STREQUAL "asan")
  vlm_add_test(previewer_screenshot_test XVFB
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/render_view_screenshot_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/test/qt_test_env.cc
    DEPS previewer_window Qt5::Test opencv_imgcodecs opencv_imgproc
         "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
endif()

