# The misc-node provider and its two accessors.
target_sources(qzml_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/misc_mkis_provider.cpp)
# The protocol-0 accessor, its transport, mailbox and every command file beside it.
file(GLOB_RECURSE _qz_mkis_v0_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mkis_protocol_v0/*.cpp)
target_sources(qzml_core PRIVATE ${_qz_mkis_v0_sources})
