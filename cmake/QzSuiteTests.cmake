# Run after the link of a test executable whose tests need no process of their
# own (qz_add_test ... ONE_PROCESS_PER_SUITE): lists its GoogleTest tests and
# writes, for CTest, one test per suite, `<Suite>.*`, that runs the suite's
# tests in one process and writes their results by name to
# <REPORTS>/<Suite>.json; and the list of the tests, one `Suite.Test` a line,
# that scripts/suite-report puts the results against.  The tests that match
# OWN, GoogleTest filter patterns joined by `:` (qz_add_test's OWN_PROCESS),
# are left out: they keep a process each, from gtest_discover_tests.
#
# SPLIT, `<Suite>=<parts>` joined by `:` (qz_add_test's SPLIT), names the long
# suites whose tests are dealt, in turn, to <parts> processes that CTest runs
# side by side: the CTest tests `<Suite>.*[<k>/<parts>]` (no blank: CTest
# keeps its timings of a test by a name without one), each running its
# tests, named one by one, and writing their results to
# <REPORTS>/<Suite>.<k>.json.
#
#   cmake -DEXE=<executable> -DNAME=<target> -DOUT=<ctest file> -DLIST=<list file>
#         -DREPORTS=<directory> [-DOWN=<patterns>] [-DCHECK_OWN=OFF] [-DSPLIT=<parts>]
#         -P QzSuiteTests.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var EXE NAME OUT LIST REPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QzSuiteTests.cmake: ${var} is not set")
  endif()
endforeach()

# Each pattern of OWN names tests of the executable: one that names none (a
# test renamed, a typing error) would leave the tests it meant in the suites'
# processes.  CHECK_OWN=OFF, for a build of some of the executable's sources
# (the ThreadSanitizer build's, qz_add_test's THREADS), leaves that check out.
set(without "")
if(OWN)
  set(without "-${OWN}")
endif()
if(OWN AND NOT CHECK_OWN STREQUAL "OFF")
  string(REPLACE ":" ";" patterns "${OWN}")
  foreach(pattern IN LISTS patterns)
    execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_filter=${pattern}"
      OUTPUT_VARIABLE named ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${named}${errors}")
    endif()
    if(NOT named MATCHES "\n  [^ \n]")
      message(FATAL_ERROR "${NAME}: OWN_PROCESS ${pattern} names no test of ${EXE}")
    endif()
  endforeach()
endif()
execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_filter=*${without}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

# Suites are the lines that start in the first column and end with a dot (a
# comment on the type parameter may follow), their tests the indented lines
# below them (a comment on the value parameter may follow).
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(tests "")
set(suite "")
set(split_suites "")
if(SPLIT)
  string(REPLACE ":" ";" split_entries "${SPLIT}")
  foreach(entry IN LISTS split_entries)
    if(NOT entry MATCHES "^([^=]+)=([0-9]+)$" OR CMAKE_MATCH_2 LESS 2)
      message(FATAL_ERROR "${NAME}: SPLIT ${entry} is not <Suite>=<parts of 2 or more>")
    endif()
    list(APPEND split_suites "${CMAKE_MATCH_1}")
    set(parts_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
endif()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)( .*)?$" AND suite)
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      string(APPEND tests "${suite}.${test}\n")
      list(APPEND tests_of_${suite} "${suite}.${test}")
    endif()
  endif()
endforeach()
if(NOT suites AND NOT OWN)
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()
foreach(suite IN LISTS split_suites)
  if(NOT suite IN_LIST suites AND CHECK_OWN STREQUAL "OFF")
    continue()  # a suite of a source that this build leaves out
  endif()
  if(NOT suite IN_LIST suites)
    message(FATAL_ERROR "${NAME}: SPLIT ${suite} names no suite of ${EXE}")
  endif()
  foreach(test IN LISTS tests_of_${suite})
    if(test MATCHES "[-:*?]")
      message(FATAL_ERROR "${NAME}: SPLIT ${suite}: ${test} cannot be named in a filter")
    endif()
  endforeach()
endforeach()

set(content "# Written by QzSuiteTests.cmake after the link of ${NAME}.\nset(${NAME}_SUITE_TESTS \"\")\n")
foreach(suite IN LISTS suites)
  string(REPLACE "/" "_" file "${suite}")
  if(NOT suite IN_LIST split_suites)
    string(APPEND content
      "add_test([==[${suite}.*]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*${without}]==]"
      " [==[--gtest_output=json:${REPORTS}/${file}.json]==])\n"
      "list(APPEND ${NAME}_SUITE_TESTS [==[${suite}.*]==])\n")
    continue()
  endif()
  # The tests in turn, so that the parts take the rows of a table alike.
  set(parts ${parts_of_${suite}})
  foreach(k RANGE 1 ${parts})
    set(part_${k} "")
  endforeach()
  set(k 1)
  foreach(test IN LISTS tests_of_${suite})
    list(APPEND part_${k} "${test}")
    math(EXPR k "${k} % ${parts} + 1")
  endforeach()
  foreach(k RANGE 1 ${parts})
    if(NOT part_${k})
      continue()
    endif()
    list(JOIN part_${k} ":" filter)
    set(entry "${suite}.*[${k}/${parts}]")
    string(APPEND content
      "add_test([==[${entry}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==]"
      " [==[--gtest_output=json:${REPORTS}/${file}.${k}.json]==])\n"
      "list(APPEND ${NAME}_SUITE_TESTS [==[${entry}]==])\n")
  endforeach()
endforeach()
file(WRITE "${OUT}" "${content}")
file(WRITE "${LIST}" "${tests}")
