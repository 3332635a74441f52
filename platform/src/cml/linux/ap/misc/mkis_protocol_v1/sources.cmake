# The protocol-1 accessor and every command file beside it.
file(GLOB _qz_mkis_v1_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(qzml_core PRIVATE ${_qz_mkis_v1_sources})
