# The source list of every library and executable target, for the check that a
# file-local name is defined in one source of a target only (scripts/unit-names):
# the unity builds compile up to 16 sources of a target as one.
#
# One line per target: name, source dir, binary dir and its sources, separated by
# tabs; the sources are those of the generated build system, so sources that a
# target gains after this file is included are listed too.
function(qz_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qz_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qz_write_unit_sources file)
  qz_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(content "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      string(APPEND content
        "${t}\t$<TARGET_PROPERTY:${t},SOURCE_DIR>\t$<TARGET_PROPERTY:${t},BINARY_DIR>\t$<TARGET_PROPERTY:${t},SOURCES>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
endfunction()
