# Writes the header that names the commit the program is built from, run at
# every build: the file is rewritten only when the commit changed, so a build
# of the same commit compiles nothing again. Without git (a source archive)
# the program names no build. Called with -DSOURCE=<repo> -DOUT=<header>.
execute_process(
  COMMAND git -C "${SOURCE}" rev-parse --short=7 HEAD
  OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed
  ERROR_QUIET)
if(failed)
  set(commit "")
endif()
set(text "#pragma once\n// Written at build time by cmake/build_commit.cmake.\ninline constexpr const char* kBuildCommit = \"${commit}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
