# The player program, built into app/player so that <root>/translations is app/translations.
if(TARGET player_ui)
  add_executable(player ${CMAKE_CURRENT_LIST_DIR}/main.cc)
  _vlm_register(player)
  target_link_libraries(player PRIVATE player_app_core player_ui platform_singleapplication
                        oryol_qtplatform kerfa_logging Qt5::Widgets
                        "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
  target_compile_options(player PRIVATE ${VLM_WARNINGS})
  set_target_properties(player PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/app/player")
  add_dependencies(player player_translations)

  vlm_add_test(player_startup_program_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/startup_program_test.cc
    DEPS Qt5::Core
    TIMEOUT 300
    DISPLAY_ALL)
  # x11_window_tool lists a process's windows and asks them to close as a window manager would.
  include(${CMAKE_SOURCE_DIR}/cmake/test_support/x11_window_tool.cmake)
  if(TARGET player_startup_program_test)
    add_dependencies(player_startup_program_test player x11_window_tool)
    target_compile_definitions(player_startup_program_test PRIVATE
      PLAYER_PROGRAM="$<TARGET_FILE:player>" X11_HELPER="$<TARGET_FILE:x11_window_tool>")
    # One player per user at a time: every test that runs the program takes this lock.
    set(props "${CMAKE_CURRENT_BINARY_DIR}/player_startup_program_test_lock.cmake")
    file(WRITE "${props}"
      "if(DEFINED player_startup_program_test_TESTS)\n"
      "  set_tests_properties(\${player_startup_program_test_TESTS} PROPERTIES\n"
      "    RESOURCE_LOCK player_instance)\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
  endif()
endif()
