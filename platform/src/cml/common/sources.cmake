# Shared decoders of the common model layer.
target_sources(qzml_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pcie_config_space.cpp)
