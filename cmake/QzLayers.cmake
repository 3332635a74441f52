# Include roots that let a target see only what it may use.
#
# Every header is included by its path from the top of the repository
# ("platform/cml/linux/host.h"), but no target gets the top of the repository
# as an include path.  Each layer instead exposes an include root of its own in
# the build tree: a folder of symbolic links that holds only the layer's own
# folders (or single headers), under their repository paths.  A target sees the
# roots of what it links, so a header of a layer above it is simply not found.
#
#   qz_expose(<target> [INTERFACE] DIRS <repo paths>... | FILES <repo paths>...)
function(qz_expose target)
  cmake_parse_arguments(X "INTERFACE" "" "DIRS;FILES" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
  foreach(rel IN LISTS X_DIRS X_FILES)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${rel})
      message(FATAL_ERROR "qz_expose(${target}): ${rel} is not in the repository")
    endif()
    cmake_path(GET rel PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${rel} ${root}/${rel} SYMBOLIC)
  endforeach()
  if(X_INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A layer of libqzml: compiled position-independent with hidden visibility, so
# that only what the version script names leaves libqzml.so.
function(qz_library_layer target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()

# The standard headers that most sources of the library's layers include,
# parsed once per layer into a precompiled header that its sources (and unity
# batches) start from rather than once per batch.  Only standard headers: a
# layer's own headers and those of the layers below stay in the sources.
set(QZ_LAYER_PCH_HEADERS
  <algorithm> <atomic> <cstddef> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <string> <string_view> <unordered_map> <utility> <vector>)

# qz_unity_batches(<target> <count>): a unity build compiles the C++ sources
# of the target, those it has when this is called, in <count> batches (of no
# fewer sources than CMAKE_UNITY_BUILD_BATCH_SIZE) rather than in batches of
# that size.  For the targets whose sources share most of their headers and
# templates: each batch parses and instantiates those anew, and most of the
# cost of a short last batch is that.  Not for a test executable: its batches
# set the order in which its tests register, and so the groups of its suites
# and the names of their CTest tests.
function(qz_unity_batches target count)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "[.](cc|cpp|cxx)$")
  list(LENGTH sources n)
  math(EXPR size "(${n} + ${count} - 1) / ${count}")
  if(CMAKE_UNITY_BUILD_BATCH_SIZE AND size LESS CMAKE_UNITY_BUILD_BATCH_SIZE)
    set(size ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
endfunction()
