# Writes the source revision of the checkout (git describe --always --dirty)
# to OUT as a C++ header, at every build, and touches OUT only when the
# revision changed (so an unchanged checkout recompiles nothing). Outside a
# git checkout, or without git, the revision is "unknown".
#
#   cmake -DSOURCE_DIR=... -DOUT=... -P source_revision.cmake
set(revision "unknown")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE described RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT failed AND described MATCHES "^[0-9A-Za-z._-]+$")
    set(revision "${described}")
  endif()
endif()
set(text "// Written by tools/build/source_revision.cmake at build time.\n#define ZEPLIX_SOURCE_REVISION \"${revision}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
