# What `cmake --install` puts on a host: the library with its C header and the
# headers of its C++ class interface, the two programs and two pkg-config files
# for building against the library (qzml: the C interface, qzml-pfm: the
# performance-monitor engine's classes).  Nothing
# else leaves the build tree: not the tests, the simulated node and its sim
# build of the library, the demo, the benchmarks, nor the static archives the
# library and the programs are linked from.
include(GNUInstallDirs)

install(TARGETS qzml LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qzml.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The class interface, the same headers the library is compiled against.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qzml DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(TARGETS sorvane-sgpu-manager sorvane-vgpu-manager RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The .pc files are written when they are installed, not when the tree is
# configured: the prefix given to `cmake --install --prefix` is known only then,
# and a file that named the configured prefix would send the compiler elsewhere.
# A relative directory is written under ${prefix}, an absolute one as it is.
set(QZ_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/qzml.pc.in)
set(QZ_PC_DESCRIPTION_qzml "Management library for the GPUs of one hardware family (C interface)")
set(QZ_PC_DESCRIPTION_qzml-pfm
    "C++17 class interface of the qzml performance-monitor engine (namespace pfm, built with libstdc++)")
foreach(QZ_PC_NAME qzml qzml-pfm)
  set(QZ_PC_FILE ${PROJECT_BINARY_DIR}/pkgconfig/${QZ_PC_NAME}.pc)
  set(QZ_PC_DESCRIPTION "${QZ_PC_DESCRIPTION_${QZ_PC_NAME}}")
  string(CONFIGURE [=[
    set(QZ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(QZ_PC_LIBDIR "@CMAKE_INSTALL_LIBDIR@")
    set(QZ_PC_INCLUDEDIR "@CMAKE_INSTALL_INCLUDEDIR@")
    foreach(dir QZ_PC_LIBDIR QZ_PC_INCLUDEDIR)
      if(NOT IS_ABSOLUTE "${${dir}}")
        set(${dir} "\${prefix}/${${dir}}")
      endif()
    endforeach()
    set(QZ_PC_NAME "@QZ_PC_NAME@")
    set(QZ_PC_VERSION "@PROJECT_VERSION@")
    set(QZ_PC_DESCRIPTION "@QZ_PC_DESCRIPTION@")
    configure_file("@QZ_PC_TEMPLATE@" "@QZ_PC_FILE@" @ONLY)
  ]=] QZ_PC_INSTALL_CODE @ONLY)
  install(CODE "${QZ_PC_INSTALL_CODE}")
  install(FILES ${QZ_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
