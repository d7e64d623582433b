# The stitch thread and the colour pass of the main window (GUI thread, one worker per stitch).
vlm_add_library(previewer_stitch_cycle
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stitch_thread.cc ${CMAKE_CURRENT_LIST_DIR}/color_pass.cc
  DEPS previewer_app previewer_stitch_engine previewer_stitch lumo_imageproc lumo_logo lumo_dng lumo_isp kerfa_logging
       Qt5::Core opencv_imgcodecs opencv_imgproc)
set_target_properties(previewer_stitch_cycle PROPERTIES AUTOMOC ON)

# The thread's copy of the job while the GUI edits it, the temporary files: also under
# ThreadSanitizer.
vlm_add_test(previewer_stitch_cycle_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/stitch_cycle_thread_test.cc
  DEPS previewer_stitch_cycle Qt5::Test)
if(TARGET previewer_stitch_cycle_test AND VLM_MODE STREQUAL "tsan")
  target_sources(previewer_stitch_cycle_test PRIVATE
    ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc)
endif()

# The colour pass against the library's functions (GUI thread only; image reading goes through
# GDAL, whose own locks ThreadSanitizer reports).
vlm_add_test(previewer_stitch_cycle_color_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/stitch_cycle_color_test.cc
  DEPS previewer_stitch_cycle)
