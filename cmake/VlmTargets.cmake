# Target helpers shared by every folder of the tree. Folders call these, never add_library or
# add_executable directly, so that build modes, warnings and test settings stay in one place.
include_guard(GLOBAL)
include(GoogleTest)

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
add_compile_options(${VLM_SANITIZE_FLAGS})
add_link_options(${VLM_SANITIZE_FLAGS})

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
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/.ci/lsan.supp"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/.ci/ubsan.supp"
  "OPENCV_OPENCL_DEVICE=:CPU:"
)

# vlm_add_library(<name> SOURCES ... [INCLUDE <dir>] [DEPS ...] [PRIVATE_DEPS ...])
# The public include root is the folder's parent, so users include "<folder>/<header>".
function(vlm_add_library name)
  cmake_parse_arguments(A "" "INCLUDE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_INCLUDE)
    get_filename_component(A_INCLUDE "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  endif()
  add_library(${name} STATIC ${VLM_LIBS_EXCLUDE} ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${A_INCLUDE}")
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${VLM_WARNINGS})
endfunction()

# vlm_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TSAN] [XVFB] [TIMEOUT s])
# One GoogleTest executable per library; TSAN marks tests that run again under ThreadSanitizer.
function(vlm_add_test name)
  cmake_parse_arguments(A "TSAN;XVFB" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(VLM_MODE STREQUAL "fuzz" OR VLM_MODE STREQUAL "release")
    return()
  endif()
  if(VLM_MODE STREQUAL "tsan" AND NOT A_TSAN)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${A_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/test_defaults.cc")
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${VLM_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/test_support")
  target_compile_definitions(${name} PRIVATE VLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VLM_LSAN_SUPP="${PROJECT_SOURCE_DIR}/.ci/lsan.supp"
    VLM_UBSAN_SUPP="${PROJECT_SOURCE_DIR}/.ci/ubsan.supp"
    VLM_TSAN_SUPP="${PROJECT_SOURCE_DIR}/.ci/tsan.supp")
  set(labels ${A_LABELS} ${VLM_MODE})
  if(A_XVFB)
    # gtest_discover_tests starts the program (listing and running) through this emulator.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "xvfb-run;-a")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT})
endfunction()

# vlm_add_bench(<name> SOURCES ... [DEPS ...]): built only with VLM_BUILD_BENCH=ON.
function(vlm_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VLM_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_options(${name} PRIVATE ${VLM_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/test_support")
endfunction()

# vlm_add_fuzzer(<name> SOURCES ... [DEPS ...] [SEEDS <dir>] [SECONDS n]): a libFuzzer target,
# built only in the fuzz mode and run by CTest (label "fuzz") for a bounded time.
function(vlm_add_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS;SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT VLM_MODE STREQUAL "fuzz")
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 60)
  endif()
  add_executable(${name} ${A_SOURCES})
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
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
endfunction()
