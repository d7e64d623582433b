# The render container beside mpv on a short 5760x2880 clip made at start-up, in windows of the
# X server named by DISPLAY (the bench stage runs under scripts/with-display.sh).
if(TARGET player_ui)
  if(VLM_BUILD_BENCH)
    find_package(GTest REQUIRED)  # the media fixtures report through gtest
  endif()
  vlm_add_bench(player_app_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/player_app_bench.cc
    DEPS player_ui zelrender_sequence_source_player oryol_qtplatform GTest::gtest
         "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
    TIMEOUT 300)
endif()
