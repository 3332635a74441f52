# Installs a built tree into two scratch prefixes and fails unless each holds
# exactly the library, its C header and the headers of its class interface, the
# two programs, qzml.pc and qzml-pfm.pc, each .pc naming the prefix it was
# installed into (they are written at install time, so a prefix given to
# `cmake --install` must reach them).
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
  ${INCLUDEDIR}/qzml/pfm.h
  ${INCLUDEDIR}/qzml/pfm/arch.h
  ${INCLUDEDIR}/qzml/pfm/counter_buffer_parser.h
  ${INCLUDEDIR}/qzml/pfm/counter_dumper.h
  ${INCLUDEDIR}/qzml/pfm/counter_tables.h
  ${INCLUDEDIR}/qzml/pfm/metric_arrays.h
  ${INCLUDEDIR}/qzml/pfm/metric_parser.h
  ${INCLUDEDIR}/qzml/pfm/types.h
  ${LIBDIR}/libqzml.so
  ${LIBDIR}/pkgconfig/qzml-pfm.pc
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

  foreach(module qzml qzml-pfm)
    set(pc ${prefix}/${LIBDIR}/pkgconfig/${module}.pc)
    if(EXISTS ${pc})
      file(STRINGS ${pc} lines)
      set(want
        "prefix=${prefix}"
        "libdir=\${prefix}/${LIBDIR}"
        "includedir=\${prefix}/${INCLUDEDIR}"
        "Name: ${module}"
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
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "install rules:\n  ${text}")
endif()
