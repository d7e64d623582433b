# The previewer end to end: start to first preview beside the headless preview of the same
# job, and a slider step to the drawn frame (run under the shared X server).
include(${CMAKE_SOURCE_DIR}/cmake/test_support/x11_window_tool.cmake)
if(TARGET previewer AND TARGET x11_window_tool)
  vlm_add_bench(previewer_program_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/previewer_program_bench.cc
    DEPS previewer_window previewer_stitch_engine
         "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
  if(TARGET previewer_program_bench)
    add_dependencies(previewer_program_bench previewer x11_window_tool)
    target_include_directories(previewer_program_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test)
    target_compile_definitions(previewer_program_bench PRIVATE
      VLM_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PREVIEWER_PROGRAM="$<TARGET_FILE:previewer>"
      X11_WINDOW_TOOL="$<TARGET_FILE:x11_window_tool>")
  endif()
endif()
