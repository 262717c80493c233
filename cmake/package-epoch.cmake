# Read by cpack before it packs: first the tools a .deb needs (package-tools.cmake), then one
# time for every file in a package, so that a package built again from the same sources has the
# same bytes, whenever and wherever it is built.
# SOURCE_DATE_EPOCH when the builder sets it; else the last commit's time; else, in sources
# that are not a git checkout, the time of the latest entry in doc/changelog.
include("${CPACK_MTIMEWAIT_SOURCE_DIR}/cmake/package-tools.cmake")
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "")
  if(EXISTS "${CPACK_MTIMEWAIT_SOURCE_DIR}/.git")
    execute_process(COMMAND git -C "${CPACK_MTIMEWAIT_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_MTIMEWAIT_SOURCE_DIR}/doc/changelog" trailer REGEX "^ -- .*>  "
      LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
    execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # The DEB generator reads it from the environment.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
