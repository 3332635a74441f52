# Protocol-1 command files of the GPU status, board, thermal, memory, ECC and
# virtual-GPU interfaces.
target_sources(qzml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mkis_v1_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_v1_power.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_v1_thermal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_v1_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_v1_ecc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mkis_v1_vgpu.cpp)
