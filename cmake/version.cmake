# Writes OUT, the version text of the programs: VERSION, and in a git checkout of SOURCE_DIR
# what `git describe` says of it. The file is rewritten only when the text changes, so an
# unchanged checkout rebuilds nothing.
set(text "${VERSION}")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" describe --always --dirty --tags
                  OUTPUT_VARIABLE described ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(NOT failed AND described)
    set(text "${VERSION} (git ${described})")
  endif()
endif()
set(content "// Made at build time from the project version and the checkout.
#include \"machine/common/version.h\"

const char* machine::versionText() {
    return \"${text}\";
}
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUT}" "${content}")
endif()
