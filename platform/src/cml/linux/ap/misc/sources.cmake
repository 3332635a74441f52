# The misc-node provider and its two accessors.
target_sources(qzml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/misc_mkis_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_protocol_v0/in_container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_protocol_v0/misc_kernel_accessor_v0.cpp)
