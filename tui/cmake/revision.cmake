# Writes OUTPUT, a header holding the build's short revision (the first eight hex digits of the
# checked-out commit, or 00000000 outside a git checkout). Run at every build; the file is only
# replaced when the text changes, so an unchanged revision rebuilds nothing.
set(revision "00000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE head
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${head}" 0 8 revision)
  endif()
endif()
set(text "// Generated at build time; do not edit.\n#pragma once\n#define ZTX_REVISION \"${revision}\"\n")
set(existing "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} existing)
endif()
if(NOT existing STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
