# Run after the link of a test executable whose tests need no process of their
# own (qz_add_test ... ONE_PROCESS_PER_SUITE): lists its GoogleTest tests and
# writes, for CTest, one test per suite, `<Suite>.*`, that runs the suite's
# tests in one process and writes their results by name to
# <REPORTS>/<Suite>.json; and the list of the tests, one `Suite.Test` a line,
# that scripts/suite-report puts the results against.  The tests that match
# OWN, GoogleTest filter patterns joined by `:` (qz_add_test's OWN_PROCESS),
# are left out: they keep a process each, from gtest_discover_tests.
#
#   cmake -DEXE=<executable> -DNAME=<target> -DOUT=<ctest file> -DLIST=<list file>
#         -DREPORTS=<directory> [-DOWN=<patterns>] -P QzSuiteTests.cmake
foreach(var EXE NAME OUT LIST REPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QzSuiteTests.cmake: ${var} is not set")
  endif()
endforeach()

# Each pattern of OWN names tests of the executable: one that names none (a
# test renamed, a typing error) would leave the tests it meant in the suites'
# processes.
set(without "")
if(OWN)
  set(without "-${OWN}")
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
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  elseif(line MATCHES "^  ([^ ]+)( .*)?$" AND suite)
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      string(APPEND tests "${suite}.${test}\n")
    endif()
  endif()
endforeach()
if(NOT suites AND NOT OWN)
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()

set(content "# Written by QzSuiteTests.cmake after the link of ${NAME}.\nset(${NAME}_SUITE_TESTS \"\")\n")
foreach(suite IN LISTS suites)
  string(REPLACE "/" "_" file "${suite}")
  string(APPEND content
    "add_test([==[${suite}.*]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*${without}]==]"
    " [==[--gtest_output=json:${REPORTS}/${file}.json]==])\n"
    "list(APPEND ${NAME}_SUITE_TESTS [==[${suite}.*]==])\n")
endforeach()
file(WRITE "${OUT}" "${content}")
file(WRITE "${LIST}" "${tests}")
