# Run by cpack once it has made the Windows .zip: makes it again from the same staged files with
# nothing in it that depends on the build. CPack's own .zip holds each file's owner and its time
# from the build's clock, in the builder's time zone; this one holds the files in name order,
# each with the package time in UTC and a fixed mode, and no owner.
find_program(zip zip REQUIRED)
find_program(touch touch REQUIRED)
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
list(SORT members)
foreach(member IN LISTS members)
  if(member MATCHES "\\.exe$")
    file(CHMOD "${staged}/${member}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${staged}/${member}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  execute_process(COMMAND "${touch}" -d "@$ENV{SOURCE_DATE_EPOCH}" "${staged}/${member}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  # -X: no owner and no extra times; -D: no directory entries. The DOS time a .zip holds is
  # local time, so the local time is UTC.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 "${zip}" -X -D -9 -q "${package}"
      ${members}
    WORKING_DIRECTORY "${staged}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
