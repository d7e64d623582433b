# Target helpers shared by every folder of the tree. Folders call these, never add_library or
# add_executable directly, so that build modes, warnings and test settings stay in one place.
include_guard(GLOBAL)

find_program(VLM_CCACHE ccache)
if(VLM_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${VLM_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${VLM_CCACHE}")
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

set(VLM_WARNINGS -Wall -Wextra)
set(VLM_SANITIZE_FLAGS "")
if(VLM_MODE STREQUAL "asan")
  set(VLM_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer)
elseif(VLM_MODE STREQUAL "tsan")
  set(VLM_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(VLM_MODE STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VLM_MODE=fuzz needs clang (libFuzzer)")
  endif()
  set(VLM_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
# GCC's flow analysis reports false "maybe uninitialized" paths inside libstdc++ once the
# sanitizers instrument it.
if(VLM_SANITIZE_FLAGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VLM_WARNINGS -Wno-maybe-uninitialized)
endif()
# The sanitizer trees exist to run tests: -O1 halves their compile time against -O2 and is the
# level the sanitizers are made for. Every tree keeps line tables only (-g1): enough for the
# sanitizers' and perf's file:line, at a third less compile time and half the object size.
if(VLM_SANITIZE_FLAGS)
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
else()
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
endif()
add_compile_options(${VLM_SANITIZE_FLAGS})
add_link_options(${VLM_SANITIZE_FLAGS})
# lld links the large test programs several times faster than GNU ld.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VLM_HAVE_LLD)
if(VLM_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# A test run keeps four trees of a few hundred programs each, every one linking much of the
# tree, so their size is what fills a build machine's disk. The line tables stay, compressed
# (the sanitizers' symbolizers and perf read them so). The ASan and release programs are linked
# at a fixed address: a position-independent program of this size carries 60 MB of run-time
# relocations, a quarter of it. ThreadSanitizer keeps the default, its runtime expects it.
# Archives are thin: they name the objects instead of copying them.
add_link_options(-Wl,--compress-debug-sections=zlib)
if(VLM_MODE STREQUAL "asan" OR VLM_MODE STREQUAL "release")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Outside the release build only tests (tsan) or fuzzers (fuzz) are wanted: libraries are then
# built only as their dependants need them.
if(VLM_MODE STREQUAL "tsan" OR VLM_MODE STREQUAL "fuzz")
  set(VLM_LIBS_EXCLUDE EXCLUDE_FROM_ALL)
else()
  set(VLM_LIBS_EXCLUDE "")
endif()

# Sanitizer options and the OpenCL device of the tests: compiled into each test program
# (cmake/test_defaults.cc) and given to the fuzzers' environment.
set(VLM_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/.ci/lsan.supp"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/.ci/ubsan.supp"
  "OPENCV_OPENCL_DEVICE=:CPU:"
)

# The one X server of a test run. A test that draws (XVFB) takes one slot of the CTest resource
# "display"; a test that types into the server or reads its screen back (DISPLAY_ALL) takes
# every slot, so no other window comes and goes under its keystrokes or over its screenshot. Tests that draw nothing run beside it and
# are not given the server at all.
set(VLM_DISPLAY_SLOTS 1024)
file(WRITE "${CMAKE_BINARY_DIR}/ctest_resources.json"
  "{\"version\": {\"major\": 1, \"minor\": 0},\n"
  " \"local\": [{\"display\": [{\"id\": \"xvfb\", \"slots\": ${VLM_DISPLAY_SLOTS}}]}]}\n")
set(CTEST_RESOURCE_SPEC_FILE "${CMAKE_BINARY_DIR}/ctest_resources.json")

# One-way layers: every target made by the helpers below records its place in the building
# order, and a link from one of them to a target of ours defined later (a backward link, the
# start of a library cycle) stops the configure. Checked once the whole tree is read, so links
# added with target_link_libraries after the helper are covered too.
get_filename_component(VLM_REPO_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
function(_vlm_register name)
  get_property(count GLOBAL PROPERTY VLM_TARGET_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY VLM_TARGET_COUNT ${count})
  set_property(GLOBAL APPEND PROPERTY VLM_TARGETS ${name})
  file(RELATIVE_PATH folder "${VLM_REPO_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES VLM_ORDER ${count} VLM_FOLDER "${folder}")
endfunction()

function(_vlm_check_link_order)
  get_property(targets GLOBAL PROPERTY VLM_TARGETS)
  set(errors "")
  foreach(target IN LISTS targets)
    get_target_property(order ${target} VLM_ORDER)
    get_target_property(folder ${target} VLM_FOLDER)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(linked "")
    foreach(link IN LISTS links interface_links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" link "${link}")
      list(APPEND linked "${link}")
    endforeach()
    list(REMOVE_DUPLICATES linked)
    foreach(link IN LISTS linked)
      if(NOT link OR NOT TARGET "${link}")
        continue()
      endif()
      get_target_property(link_order ${link} VLM_ORDER)
      if(link_order AND NOT link_order LESS order)
        get_target_property(link_folder ${link} VLM_FOLDER)
        string(APPEND errors "\n  ${target} (${folder}) links ${link} (${link_folder}), which "
                             "is defined after it")
      endif()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Backward link between our targets:${errors}\n"
      "A target may link only targets defined before it: put the folder of the linked target "
      "earlier in the building order (VLM_FOLDERS in the top CMakeLists.txt), or move the code "
      "that both need into a lower library.")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vlm_check_link_order)

# The include folders a target of ours compiles with: its own and those its linked targets of
# ours pass on, transitively.
function(_vlm_visible_roots target out)
  set(roots "")
  set(seen "")
  get_target_property(pending ${target} LINK_LIBRARIES)
  get_target_property(own ${target} INCLUDE_DIRECTORIES)
  list(APPEND roots ${own})
  while(pending)
    list(POP_FRONT pending link)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" link "${link}")
    if(NOT link OR link IN_LIST seen OR NOT TARGET "${link}")
      continue()
    endif()
    list(APPEND seen ${link})
    get_target_property(order ${link} VLM_ORDER)
    if(NOT order)
      continue()  # not ours: system folders
    endif()
    get_target_property(dirs ${link} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(more ${link} INTERFACE_LINK_LIBRARIES)
    list(APPEND roots ${dirs})
    list(APPEND pending ${more})
  endwhile()
  set(kept "")
  foreach(dir IN LISTS roots)
    string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.+)>$" "\\1" dir "${dir}")
    if(dir AND NOT dir MATCHES "\\$<" AND NOT dir MATCHES "-NOTFOUND$")
      list(APPEND kept "${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kept)
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# vlm_add_include_roots_test(): once every folder is added, the test that each "<prefix>/..."
# include of every target of ours (its sources and the headers beside them) names one folder
# among the include folders that target compiles with (cmake/check_include_roots.cmake).
function(vlm_add_include_roots_test)
  get_property(targets GLOBAL PROPERTY VLM_TARGETS)
  set(manifest "")
  foreach(target IN LISTS targets)
    _vlm_visible_roots(${target} roots)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      if(NOT source MATCHES "^${PROJECT_SOURCE_DIR}/" OR source MATCHES "^${PROJECT_BINARY_DIR}/")
        continue()  # generated
      endif()
      get_filename_component(dir "${source}" DIRECTORY)
      file(GLOB headers "${dir}/*.h")
      list(APPEND files "${source}" ${headers})
    endforeach()
    list(REMOVE_DUPLICATES files)
    if(files)
      string(APPEND manifest "${target}|${roots}|${files}\n")
    endif()
  endforeach()
  file(WRITE "${CMAKE_BINARY_DIR}/vlm_include_roots.txt" "${manifest}")
  add_test(NAME IncludeRoots.EachPrefixResolvesToOneFolder
    COMMAND ${CMAKE_COMMAND} -DVLM_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DVLM_MANIFEST=${CMAKE_BINARY_DIR}/vlm_include_roots.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/check_include_roots.cmake)
  set_tests_properties(IncludeRoots.EachPrefixResolvesToOneFolder PROPERTIES
    LABELS "asan;build" TIMEOUT 120)
endfunction()

# vlm_add_library(<name> SOURCES ... [INCLUDE <dir>] [DEPS ...] [PRIVATE_DEPS ...])
# The public include root is the folder's parent, so users include "<folder>/<header>".
function(vlm_add_library name)
  cmake_parse_arguments(A "" "INCLUDE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_INCLUDE)
    get_filename_component(A_INCLUDE "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  endif()
  add_library(${name} STATIC ${VLM_LIBS_EXCLUDE} ${A_SOURCES})
  _vlm_register(${name})
  target_include_directories(${name} PUBLIC "${A_INCLUDE}")
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${VLM_WARNINGS})
endfunction()

# Test and benchmark programs compile as unity sources: their files share most of their
# headers, which are then parsed once per batch. A file whose file-local names clash with
# another's of the same program is listed in cmake/unity_skip.cmake and compiles on its own.
set(VLM_UNITY_BATCH 8 CACHE STRING
  "Sources per unity source of the test and benchmark programs (1: no unity build)")
include("${CMAKE_CURRENT_LIST_DIR}/unity_skip.cmake")
function(_vlm_unity target)
  if(NOT VLM_UNITY_BATCH GREATER 1)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${VLM_UNITY_BATCH})
  foreach(source IN LISTS ARGN)
    get_filename_component(file "${source}" ABSOLUTE)
    file(RELATIVE_PATH relative "${VLM_REPO_ROOT}" "${file}")
    if(relative IN_LIST VLM_UNITY_SKIP)
      set_source_files_properties("${file}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The checkout's paths that test code may name: the source folder and the sanitizer
# suppression files.
set(VLM_SOURCE_PATH_DEFINITIONS
  VLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VLM_LSAN_SUPP="${PROJECT_SOURCE_DIR}/.ci/lsan.supp"
  VLM_UBSAN_SUPP="${PROJECT_SOURCE_DIR}/.ci/ubsan.supp"
  VLM_TSAN_SUPP="${PROJECT_SOURCE_DIR}/.ci/tsan.supp")

# Only the sources that name one of those paths are compiled with them: an absolute path on
# the command line would keep the compiler cache from reusing an object between checkouts.
function(_vlm_source_paths)
  foreach(source IN LISTS ARGN)
    get_filename_component(file "${source}" ABSOLUTE)
    if(NOT EXISTS "${file}")
      continue()
    endif()
    file(STRINGS "${file}" uses REGEX "VLM_(SOURCE_DIR|[A-Z]+_SUPP)" LIMIT_COUNT 1)
    if(uses)
      set_property(SOURCE "${file}" APPEND PROPERTY COMPILE_DEFINITIONS
                   ${VLM_SOURCE_PATH_DEFINITIONS})
    endif()
  endforeach()
endfunction()

# Sanitizer defaults and the OpenCL device, compiled once per tree and linked into every test
# program as objects (nothing in a test refers to them).
if(VLM_MODE STREQUAL "asan" OR VLM_MODE STREQUAL "tsan")
  find_package(GTest REQUIRED)
  add_library(vlm_test_defaults OBJECT EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/test_defaults.cc")
  target_link_libraries(vlm_test_defaults PRIVATE GTest::gtest)
  target_compile_options(vlm_test_defaults PRIVATE ${VLM_WARNINGS})
  target_compile_definitions(vlm_test_defaults PRIVATE ${VLM_SOURCE_PATH_DEFINITIONS})
endif()

# vlm_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TSAN] [XVFB | DISPLAY_ALL] [TIMEOUT s])
# One GoogleTest executable per library; TSAN marks tests that run again under ThreadSanitizer.
# XVFB: its tests draw on the shared X server; DISPLAY_ALL: they have that server to themselves.
function(vlm_add_test name)
  cmake_parse_arguments(A "TSAN;XVFB;DISPLAY_ALL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  set(display_slots 1)
  if(A_DISPLAY_ALL)
    set(A_XVFB TRUE)
    set(display_slots ${VLM_DISPLAY_SLOTS})
  endif()
  if(VLM_MODE STREQUAL "fuzz" OR VLM_MODE STREQUAL "release")
    return()
  endif()
  if(VLM_MODE STREQUAL "tsan" AND NOT A_TSAN)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  _vlm_register(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vlm_test_defaults GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${VLM_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/test_support")
  _vlm_source_paths(${A_SOURCES})
  _vlm_unity(${name} ${A_SOURCES})
  set(labels ${A_LABELS} ${VLM_MODE})
  if(A_XVFB)
    # Tests that draw share the one X server that scripts/run-tests.sh (or with-display.sh)
    # starts and names in DISPLAY.
    list(APPEND labels xvfb)
  endif()
  # Cases that draw open windows and GL contexts of the one X server and take longer each: they
  # keep a process of their own.
  if(A_XVFB)
    set(batch 1)
  else()
    set(batch 8)
    set(display_slots 0)
  endif()
  # Listed as the program is linked, in parallel with the rest of the build (listed at test
  # time, every program of a new build folder ran one after another before the first test).
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  string(REPLACE ";" "," label_arg "${labels}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DEXE=$<TARGET_FILE:${name}>" "-DOUT=${ctest_file}"
            "-DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
            "-DCOSTS=${PROJECT_SOURCE_DIR}/.ci/test-costs/${VLM_MODE}.txt" -DALONE=2 -DSPLIT=10 "-DBATCH=${batch}"
            "-DLABELS=${label_arg}" "-DTIMEOUT=${A_TIMEOUT}" "-DDISPLAY_SLOTS=${display_slots}"
            "-DTEST_LIST=${name}_TESTS" -P "${PROJECT_SOURCE_DIR}/cmake/discover_tests.cmake"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# vlm_add_bench(<name> SOURCES ... [DEPS ...] [TIMEOUT s]): built only with VLM_BUILD_BENCH=ON.
# CTest runs each program once (label "bench"), every benchmark for a single short pass and
# nothing timed, so that none of them rots; speed figures come from running it by hand.
function(vlm_add_bench name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT VLM_BUILD_BENCH)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  _vlm_register(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  _vlm_unity(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VLM_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/test_support")
  add_test(NAME bench.${name}
    COMMAND ${name} --benchmark_min_time=0 --benchmark_repetitions=1
            --benchmark_enable_random_interleaving=false)
  # The peers' OpenMP threads (enblend, cpfind) spin while they wait unless told otherwise, which
  # in a pass run beside the other programs takes their cores.
  set_tests_properties(bench.${name} PROPERTIES
    LABELS bench TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "${VLM_TEST_ENV};VLM_BENCH_ONE_PASS=1;OMP_WAIT_POLICY=PASSIVE")
endfunction()

# vlm_add_fuzzer(<name> SOURCES ... [DEPS ...] [SEEDS <dir>] [SECONDS n]): a libFuzzer target,
# built only in the fuzz mode and run by CTest (label "fuzz") for a bounded time. The corpus
# each run grows stays in the build folder, so later runs go on from it. The default is a smoke
# run that fits the CI budget; a longer campaign sets VLM_FUZZ_SECONDS when configuring.
set(VLM_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzzer runs under CTest, unless it names its own")
function(vlm_add_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS;SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT VLM_MODE STREQUAL "fuzz")
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS ${VLM_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${A_SOURCES})
  _vlm_register(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE ${VLM_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  set(seed_args "")
  if(A_SEEDS)
    set(seed_args "${A_SEEDS}")
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ${VLM_TEST_ENV}
            sh -c "mkdir -p '${corpus}' && exec \"$0\" -max_total_time=${A_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' ${seed_args}"
            $<TARGET_FILE:${name}>)
  # The longest runs start first, also before CTest has timed any of them.
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600 COST ${A_SECONDS})
endfunction()
