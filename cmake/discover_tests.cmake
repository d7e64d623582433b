# Lists the GoogleTest cases of one test program and writes the CTest file that runs them (run
# by CMake after the program is linked). A test program of this tree loads a few hundred shared
# libraries and checks for leaks at exit: starting it costs up to half a second of CPU under the
# sanitizers, more than most of its cases take. So the short cases of one suite run together in
# one process, up to BATCH of them; a case that took ALONE seconds or more in an earlier run (the
# COSTS file that scripts/save-test-costs.sh keeps) runs alone, so that the long ones still spread
# over the cores, and so do the cases of a batch that took SPLIT seconds or more.
#
# -DEXE=program -DOUT=ctest-file -DWORKDIR=dir -DCOSTS=file -DALONE=s -DSPLIT=s -DBATCH=n -DLABELS=a,b
# -DTIMEOUT=s -DDISPLAY_SLOTS=n (0: the cases draw nothing and get no X server) -DTEST_LIST=var
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${rc}):\n${listing}\n${errors}")
endif()

if(EXISTS "${COSTS}")
  file(STRINGS "${COSTS}" cost_lines)
  foreach(line IN LISTS cost_lines)
    if(line MATCHES "^([^ ]+) ([0-9.]+)$")
      set("cost_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

# Parameter comments ("  # GetParam() = ...") may hold anything, the names never do.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" LABELS "${LABELS}")

set(props "LABELS [==[${LABELS}]==] TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKDIR}]==]")
if(DISPLAY_SLOTS GREATER 0)
  string(APPEND props " RESOURCE_GROUPS display:${DISPLAY_SLOTS}")
else()
  string(APPEND props " ENVIRONMENT_MODIFICATION DISPLAY=unset:")
endif()

set(script "")
set(names "")
# A case alone that skips itself shows as skipped; in a batch the others' passing counts.
function(_emit test_name filter alone)
  set(entry "add_test([==[${test_name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND entry "set_tests_properties([==[${test_name}]==] PROPERTIES ${props}")
  if(alone)
    string(APPEND entry " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  set(script "${script}${entry})\n" PARENT_SCOPE)
  set(names "${names} [==[${test_name}]==]" PARENT_SCOPE)
endfunction()

# The batch being gathered of the current suite, named after its first case and how many
# follow it: suite names recur across programs, case names do not.
set(suite "")
set(batch "")
set(batch_first "")
set(batch_size 0)
macro(_flush_batch)
  if(batch_size EQUAL 1)
    _emit("${batch_first}" "${batch}" ON)
  elseif(batch_size GREATER 1)
    math(EXPR others "${batch_size} - 1")
    set(batch_name "${batch_first}+${others}")
    # A batch that took SPLIT seconds or more holds long cases: they run alone from now on.
    set(batch_cost "${cost_${batch_name}}")
    if(NOT batch_cost STREQUAL "" AND batch_cost GREATER_EQUAL SPLIT)
      string(REPLACE ":" ";" batch_cases "${batch}")
      foreach(one IN LISTS batch_cases)
        _emit("${one}" "${one}" ON)
      endforeach()
    else()
      _emit("${batch_name}" "${batch}" OFF)
    endif()
  endif()
  set(batch "")
  set(batch_size 0)
endmacro()

foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    _flush_batch()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    continue()
  endif()
  string(STRIP "${line}" case)
  set(full "${suite}.${case}")
  set(cost "${cost_${full}}")
  if(NOT cost STREQUAL "" AND cost GREATER_EQUAL ALONE)
    _emit("${full}" "${full}" ON)
    continue()
  endif()
  if(batch_size EQUAL BATCH)
    _flush_batch()
  endif()
  if(batch_size GREATER 0)
    string(APPEND batch ":")
  else()
    set(batch_first "${full}")
  endif()
  string(APPEND batch "${full}")
  math(EXPR batch_size "${batch_size} + 1")
endforeach()
_flush_batch()

# The names, for the folder's own include files that set more properties.
string(APPEND script "set(${TEST_LIST}${names})\n")
file(WRITE "${OUT}" "${script}")
