# The engine's event loop (events, handlers and the libevent dispatcher on its own thread).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VLM_LIBEVENT REQUIRED IMPORTED_TARGET libevent_pthreads libevent_core)
find_package(Threads REQUIRED)

vlm_add_library(player_engine_event
  SOURCES event.cc event_dispatcher.cc
  DEPS av_toolbox kerfa_logging Threads::Threads
  PRIVATE_DEPS PkgConfig::VLM_LIBEVENT)

# The loop's thread hand-overs: run again under TSan.
vlm_add_test(player_engine_event_test
  SOURCES test/event_dispatcher_test.cc
  DEPS player_engine_event
  TSAN)

vlm_add_test(player_media_sample_test
  SOURCES test/media_sample_test.cc
  DEPS player_engine_event)

# Every header of the configured player folders in one translation unit: two definitions of
# one type in different headers fail this build. The include folders of every player target
# are added once the whole tree is read, so no link to a later folder is needed.
set_property(GLOBAL PROPERTY VLM_PLAYER_HEADERS_TU
  "${CMAKE_CURRENT_BINARY_DIR}/all_player_headers.cc")
vlm_add_test(player_headers_test
  SOURCES test/player_headers_test.cc
  DEPS player_engine_event)

function(_vlm_player_headers_finish)
  if(NOT TARGET player_headers_test)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VLM_TARGETS)
  get_property(unit GLOBAL PROPERTY VLM_PLAYER_HEADERS_TU)
  set(text "// Generated: every header of the configured player folders.\n")
  foreach(folder IN LISTS VLM_FOLDERS)
    if(NOT folder MATCHES "^player(/|$)")
      continue()
    endif()
    file(GLOB headers CONFIGURE_DEPENDS "${VLM_REPO_ROOT}/${folder}/*.h")
    list(SORT headers)
    foreach(header IN LISTS headers)
      string(APPEND text "#include \"${header}\"\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT "${unit}" CONTENT "${text}")
  target_sources(player_headers_test PRIVATE "${unit}")
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} VLM_FOLDER)
    get_target_property(type ${target} TYPE)
    if(folder MATCHES "^player(/|$)" AND type STREQUAL "STATIC_LIBRARY")
      target_include_directories(player_headers_test PRIVATE
        $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_definitions(player_headers_test PRIVATE
        $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vlm_player_headers_finish)

# Posts per second and post-to-handle latency beside kerfa::DispatchQueue.
vlm_add_bench(player_engine_event_bench
  SOURCES bench/event_loop_bench.cc
  DEPS player_engine_event kerfabase)
