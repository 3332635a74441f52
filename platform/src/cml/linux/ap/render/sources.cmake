# The render-node provider and its kernel accessor.
target_sources(qzml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/render_mkis_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_kernel_accessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/access_point_render.cpp)
