cmake_minimum_required(VERSION 3.25)
# Configures the layering test tree three times: without a backward link it must configure; with
# lens linking a later target, or a library naming a later target in its DEPS, it must fail
# with the helpers' message naming the link.
#   cmake -DVLM_WORK_DIR=<dir> -DVLM_GENERATOR=<gen> -P run.cmake
if(NOT VLM_WORK_DIR)
  message(FATAL_ERROR "VLM_WORK_DIR is not set")
endif()
if(NOT VLM_GENERATOR)
  set(VLM_GENERATOR "Ninja")
endif()
file(REMOVE_RECURSE "${VLM_WORK_DIR}")

set(cases
  "none|0|"
  "lens|1|lens \\(lens\\) links multilens_stitcher \\(cmake/layering_test/later\\)"
  "deps|1|layering_early \\([^)]*early\\) links multilens_stitcher")
set(failed "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 link)
  list(GET fields 1 must_fail)
  list(LENGTH fields n)
  set(expected "")
  if(n GREATER 2)
    list(GET fields 2 expected)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}" -B "${VLM_WORK_DIR}/${link}"
            -G "${VLM_GENERATOR}" -DVLM_BACKWARD_LINK=${link}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(must_fail)
    if(result EQUAL 0)
      string(APPEND failed "\n  ${link}: configured although it links backwards")
    elseif(NOT text MATCHES "Backward link between our targets" OR NOT text MATCHES "${expected}")
      string(APPEND failed "\n  ${link}: failed without naming the backward link:\n${text}")
    endif()
  elseif(NOT result EQUAL 0)
    string(APPEND failed "\n  ${link}: the tree without a backward link did not configure:\n${text}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "Layering check:${failed}")
endif()
message(STATUS "no backward link configures; both backward links are refused")
