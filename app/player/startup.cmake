# The player's command line, log path, standard-input playlists and compiled-in resources
# (GUI thread). Headers are included by bare name: the root is this folder.
find_package(Qt5 COMPONENTS Core Gui Widgets Test REQUIRED)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 REQUIRED)
endif()
find_program(PLAYER_LRELEASE lrelease PATHS /usr/lib/qt5/bin NO_DEFAULT_PATH REQUIRED)

vlm_add_library(player_app_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commandline_parser.cc ${CMAKE_CURRENT_LIST_DIR}/utilities.cc
          ${CMAKE_CURRENT_LIST_DIR}/console_listener.cc
          ${CMAKE_CURRENT_LIST_DIR}/resources/player.qrc
  INCLUDE ${CMAKE_CURRENT_LIST_DIR}
  DEPS Qt5::Widgets av_toolbox av_iosource kerfa_logging
  PRIVATE_DEPS nlohmann_json::nlohmann_json)
set_target_properties(player_app_core PROPERTIES AUTOMOC ON AUTORCC ON)

# Catalogs in <root>/translations, root being the parent of the program's folder.
set(PLAYER_TRANSLATIONS_DIR "${CMAKE_BINARY_DIR}/app/translations")
set(player_qm "")
foreach(lang en zh)
  set(qm "${PLAYER_TRANSLATIONS_DIR}/player_${lang}.qm")
  add_custom_command(OUTPUT "${qm}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PLAYER_TRANSLATIONS_DIR}"
    COMMAND ${PLAYER_LRELEASE} -silent "${CMAKE_CURRENT_LIST_DIR}/resources/player_${lang}.ts"
            -qm "${qm}"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/resources/player_${lang}.ts")
  list(APPEND player_qm "${qm}")
endforeach()
# Qt's own catalogs under the names the start-up loads (the previewer writes the same files
# when it is configured too). Debian's qt_zh_CN.qm only names further catalogs, which a load
# by full path then looks for beside it; qtbase_zh_CN.qm holds the texts themselves.
foreach(pair "qt_en.qm:qt_en.qm" "qtbase_zh_CN.qm:qt_zh.qm")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(NOT TARGET previewer_translations)
    add_custom_command(OUTPUT "${PLAYER_TRANSLATIONS_DIR}/${to}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${PLAYER_TRANSLATIONS_DIR}"
      COMMAND ${CMAKE_COMMAND} -E copy "/usr/share/qt5/translations/${from}"
              "${PLAYER_TRANSLATIONS_DIR}/${to}"
      DEPENDS "/usr/share/qt5/translations/${from}")
    list(APPEND player_qm "${PLAYER_TRANSLATIONS_DIR}/${to}")
  endif()
endforeach()
add_custom_target(player_translations ALL DEPENDS ${player_qm})
if(TARGET previewer_translations)
  add_dependencies(player_translations previewer_translations)
endif()

vlm_add_test(player_playlist_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/playlist_parse_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/playlist_listener_test.cc
  DEPS player_app_core Qt5::Test)

vlm_add_test(player_startup_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/startup_parts_test.cc
  DEPS player_app_core Qt5::Test)
if(TARGET player_startup_unit_test)
  add_dependencies(player_startup_unit_test player_translations)
  target_compile_definitions(player_startup_unit_test PRIVATE
    PLAYER_TRANSLATIONS="${PLAYER_TRANSLATIONS_DIR}")
endif()

vlm_add_fuzzer(player_command_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/player_command_fuzzer.cc
  DEPS player_app_core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  SECONDS 40)
