# Kernel interface handles, negotiation and the misc interface catalogue.
target_sources(qzml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mkis_intf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/misc_mkis_intf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_commands.cpp)
