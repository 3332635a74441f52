# Installs a built tree into two scratch prefixes and fails unless each holds
# exactly the library, its header, the two programs and qzml.pc, with qzml.pc
# naming the prefix it was installed into (it is written at install time, so
# a prefix given to `cmake --install` must reach it).
#
#   cmake -DBUILD_DIR=<build> -DWORK=<scratch dir> -DLIBDIR=<lib dir> -DINCLUDEDIR=<include dir>
#         -DBINDIR=<bin dir> -DVERSION=<project version> -P install_check.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR WORK LIBDIR INCLUDEDIR BINDIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check: ${var} is not set")
  endif()
endforeach()

set(expected
  ${BINDIR}/sorvane-sgpu-manager
  ${BINDIR}/sorvane-vgpu-manager
  ${INCLUDEDIR}/qzml.h
  ${LIBDIR}/libqzml.so
  ${LIBDIR}/pkgconfig/qzml.pc)
list(SORT expected)

set(failures "")
foreach(name first second)
  set(prefix ${WORK}/${name})
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install into ${prefix} failed (${rc}):\n${out}${err}")
  endif()

  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  list(SORT installed)
  if(NOT installed STREQUAL expected)
    list(APPEND failures "${prefix} holds [${installed}], not [${expected}]")
  endif()

  set(pc ${prefix}/${LIBDIR}/pkgconfig/qzml.pc)
  if(EXISTS ${pc})
    file(STRINGS ${pc} lines)
    set(want
      "prefix=${prefix}"
      "libdir=\${prefix}/${LIBDIR}"
      "includedir=\${prefix}/${INCLUDEDIR}"
      "Name: qzml"
      "Version: ${VERSION}"
      "Libs: -L\${libdir} -lqzml"
      "Cflags: -I\${includedir}")
    foreach(line IN LISTS want)
      if(NOT line IN_LIST lines)
        list(APPEND failures "${pc} lacks the line '${line}'")
      endif()
    endforeach()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "install rules:\n  ${text}")
endif()
