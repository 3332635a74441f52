# A configure that finds an fmt older than 9 stops there, with one line that
# names the version found and the version needed.  The fmt it finds is a
# package of its own that says it is 8.1.1.
#   cmake -DSOURCE_DIR=<tree> -DWORK=<dir> -DGENERATOR=<name> -DCC=<c> -DCXX=<c++> -P fmt_version_check.cmake
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/fmt/fmt-config-version.cmake" "set(PACKAGE_VERSION 8.1.1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
file(WRITE "${WORK}/fmt/fmt-config.cmake" "add_library(fmt::fmt INTERFACE IMPORTED)\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" -G "${GENERATOR}" -DCMAKE_C_COMPILER=${CC}
          -DCMAKE_CXX_COMPILER=${CXX} -Dfmt_DIR=${WORK}/fmt -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
string(REGEX REPLACE "[ \n]+" " " flat "${errors}")
if(result EQUAL 0)
  message(FATAL_ERROR "the configure with fmt 8.1.1 went through")
endif()
if(NOT flat MATCHES "CMake Error at internal/CMakeLists.txt:[0-9]+ \\(message\\): fmt 8\\.1\\.1 found \\([^)]*\\); the toolkit needs fmt 9 or later")
  message(FATAL_ERROR "the configure with fmt 8.1.1 stopped otherwise:\n${errors}")
endif()
file(REMOVE_RECURSE "${WORK}")
