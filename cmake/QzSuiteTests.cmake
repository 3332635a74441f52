# Run after the link of a test executable whose tests need no process of their
# own (qz_add_test ... ONE_PROCESS_PER_SUITE): lists its GoogleTest tests and
# writes, for CTest, one test per group of its suites, `<executable>[<k>/<n>]`,
# that runs the group's suites in one process and writes their results by
# name to <REPORTS>/group.<k>.json; and the list of the tests, one
# `Suite.Test` a line, that scripts/suite-report puts the results against.  A
# group takes the suites in the order of the listing, each whole, until it
# holds GROUP_TESTS tests or more: a process of a sanitizer build costs a third
# of a CPU-second to start and to end, more than most suites take, while a
# group still ends within seconds.  The tests that match OWN, GoogleTest filter
# patterns joined by `:` (qz_add_test's OWN_PROCESS), are left out: they keep a
# process each, from gtest_discover_tests.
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

# The suites that are not split, in groups of GROUP_TESTS tests or more (the
# last one may hold fewer), each group a filter of its suites.
set(group_tests 32)
set(groups 0)
set(held 0)
foreach(suite IN LISTS suites)
  if(suite IN_LIST split_suites)
    continue()
  endif()
  if(held EQUAL 0)
    math(EXPR groups "${groups} + 1")
    set(group_${groups} "")
  endif()
  list(APPEND group_${groups} "${suite}.*")
  list(LENGTH tests_of_${suite} count)
  math(EXPR held "${held} + ${count}")
  if(held GREATER_EQUAL group_tests)
    set(held 0)
  endif()
endforeach()
set(k 0)
while(k LESS groups)
  math(EXPR k "${k} + 1")
  list(JOIN group_${k} ":" filter)
  set(entry "${NAME}[${k}/${groups}]")
  string(APPEND content
    "add_test([==[${entry}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}${without}]==]"
    " [==[--gtest_output=json:${REPORTS}/group.${k}.json]==])\n"
    "list(APPEND ${NAME}_SUITE_TESTS [==[${entry}]==])\n")
endwhile()

foreach(suite IN LISTS split_suites)
  if(NOT suite IN_LIST suites)
    continue()  # a suite of a source that this build leaves out
  endif()
  string(REPLACE "/" "_" file "${suite}")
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
