# The zenith and nadir fixer: its sources in the library, which then also needs the flow facade
# and the fork-join helper.
target_sources(multilens_stitcher PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/TopBtmFixer/TopBtmFixer.cc)
target_link_libraries(multilens_stitcher PUBLIC lumo_flow kerfabase)

# Its worker threads also run under ThreadSanitizer (OpenCV kept to one thread there).
vlm_add_test(top_btm_fixer_test
  SOURCES
    test/top_btm_fixer_rig.cc
    test/top_btm_fixer_test.cc
    test/top_btm_fixer_search_test.cc
  DEPS multilens_stitcher lens opencv_imgproc
  TSAN
  TIMEOUT 900)
if(TARGET top_btm_fixer_test)
  target_include_directories(top_btm_fixer_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

vlm_add_bench(top_btm_fixer_bench
  SOURCES bench/top_btm_fixer_bench.cc test/top_btm_fixer_rig.cc
  DEPS multilens_stitcher lens opencv_imgproc)
if(TARGET top_btm_fixer_bench)
  target_include_directories(top_btm_fixer_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
