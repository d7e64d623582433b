# x11_window_tool: lists a process's windows on the test X server and closes them as a window
# manager would. One target for every program's tests; each fragment that runs a program
# includes this file (the first include defines it).
include_guard(GLOBAL)
find_package(X11)
if(X11_FOUND)
  add_executable(x11_window_tool ${VLM_LIBS_EXCLUDE}
    ${CMAKE_CURRENT_LIST_DIR}/x11_window_tool/x11_window_tool.cc)
  target_link_libraries(x11_window_tool PRIVATE X11::X11)
  target_compile_options(x11_window_tool PRIVATE ${VLM_WARNINGS})
  # One place whichever folder defined it, for scripts that run it by path.
  set_target_properties(x11_window_tool PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/cmake/test_support")
endif()
