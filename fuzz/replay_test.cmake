# The replay test of one fuzz target: the replay driver runs its corpus with
# TMPDIR set to a directory of the test's own, where the simulated node and the
# temporary roots of the targets are made.  The test fails when the run fails,
# or when anything is left in that directory once the process has ended (a tree
# whose owner outlived the run, or never went).
#   cmake -DREPLAY=<driver> -DCORPUS=<dir> -DSCRATCH=<dir> -P replay_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(ENV{TMPDIR} "${SCRATCH}")
execute_process(COMMAND "${REPLAY}" "${CORPUS}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${REPLAY} ${CORPUS}: ${result}")
endif()
file(GLOB left RELATIVE "${SCRATCH}" LIST_DIRECTORIES true "${SCRATCH}/*")  # hidden names too
if(left)
  message(FATAL_ERROR "the run left behind in ${SCRATCH}: ${left}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
