# Fails when a file of the source tree writes the family's PCI vendor id itself
# instead of taking it from the one setting, QZ_PCI_VENDOR_ID in the top-level
# CMakeLists.txt (the only file allowed to carry it).
#
#   cmake -DSOURCE_DIR=<tree> -DVENDOR=<0x and four hex digits> [-DBINARY_DIR=<build>] -P vendor_literal.cmake
#
# The files are those git knows of (tracked, and new ones not ignored); outside a
# git work tree, every file under SOURCE_DIR except build/, .git/ and .cache/.
# A BINARY_DIR inside the tree (it holds the generated header) is skipped too, and
# so are the fuzzers' corpora (fuzz/corpus/): they are recorded input bytes, valid
# whatever vendor they carry, not code that could take the setting.
#
# Found, in any letter case:
#   - a hex literal of at most 32 bits that holds the id in one of its halves:
#     0x<id>, 0x1<id> (an id too large), 0x0301<id>u (device << 16 | id),
#     0x<id>0301, "0x<id>\n";
#   - the four digits standing alone as a word (a "{:x}" text, "<id>:0301"), when
#     they hold a letter; all-decimal digits would also match plain numbers.
# Not found: the digits inside longer hex data (64-bit digests, uuids) or off a
# 16-bit boundary (0x<id>0).
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED VENDOR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DVENDOR=0xNNNN -P vendor_literal.cmake")
endif()
if(NOT VENDOR MATCHES "^0x[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
  message(FATAL_ERROR "VENDOR must be 0x and four hex digits, not '${VENDOR}'")
endif()

string(SUBSTRING "${VENDOR}" 2 4 digits)
string(TOLOWER "${digits}" digits)
set(id "")
set(hasLetter FALSE)
foreach(i RANGE 3)
  string(SUBSTRING "${digits}" ${i} 1 c)
  if(c MATCHES "[a-f]")
    string(TOUPPER "${c}" C)
    string(APPEND id "[${c}${C}]")
    set(hasLetter TRUE)
  else()
    string(APPEND id "${c}")
  endif()
endforeach()
set(h "[0-9a-fA-F]")
set(patterns "0[xX]${h}?${h}?${h}?${h}?${id}([^0-9a-fA-F]|$)" "0[xX]${id}${h}${h}${h}${h}([^0-9a-fA-F]|$)")
if(hasLetter)
  list(APPEND patterns "(^|[^0-9a-zA-Z_])${id}([^0-9a-zA-Z_]|$)")
endif()
list(JOIN patterns "|" pattern)

set(files "")
execute_process(
  COMMAND git -C "${SOURCE_DIR}" ls-files --cached --others --exclude-standard
  OUTPUT_VARIABLE listed RESULT_VARIABLE gitRc ERROR_QUIET)
if(gitRc EQUAL 0 AND EXISTS "${SOURCE_DIR}/.git")
  string(REPLACE "\n" ";" files "${listed}")
else()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  list(FILTER files EXCLUDE REGEX "^(build|\\.git|\\.cache)/")
endif()

set(skip "")
if(DEFINED BINARY_DIR)
  file(RELATIVE_PATH binRel "${SOURCE_DIR}" "${BINARY_DIR}")
  if(NOT binRel STREQUAL "" AND NOT binRel MATCHES "^\\.\\.(/|$)")
    set(skip "${binRel}/")
  endif()
endif()

set(found "")
foreach(rel IN LISTS files)
  if(rel STREQUAL "" OR rel STREQUAL "CMakeLists.txt" OR NOT EXISTS "${SOURCE_DIR}/${rel}"
     OR IS_DIRECTORY "${SOURCE_DIR}/${rel}")
    continue()
  endif()
  if(rel MATCHES "^fuzz/corpus/")
    continue()
  endif()
  if(NOT skip STREQUAL "")
    string(FIND "${rel}" "${skip}" at)
    if(at EQUAL 0)
      continue()
    endif()
  endif()
  file(STRINGS "${SOURCE_DIR}/${rel}" lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND found "  ${rel}: ${line}\n")
  endforeach()
endforeach()

if(NOT found STREQUAL "")
  message(FATAL_ERROR "The PCI vendor id ${VENDOR} is written outside the QZ_PCI_VENDOR_ID setting "
                      "of the top-level CMakeLists.txt; take it from QZ_PCI_VENDOR_ID instead:\n${found}")
endif()
list(LENGTH files count)
message(STATUS "no literal of the PCI vendor id ${VENDOR} in ${count} files")
