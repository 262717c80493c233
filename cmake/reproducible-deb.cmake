# Run by cpack once it has made the .deb: gives every member of its ar archive the mode 0644.
# CPack writes each member with the mode the builder's umask gave the file it packed; its times
# (SOURCE_DATE_EPOCH) and owners (root) are fixed already. The header is ASCII at fixed places,
# so the mode is written over in place.
find_program(dd dd REQUIRED)
set(mode_text "${CPACK_TEMPORARY_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_text}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE "${package}" size)
  set(header 8) # after the "!<arch>\n" magic
  while(header LESS size)
    # 16 name, 12 time, 6 owner, 6 group, 8 mode, 10 size, 2 end; a member of odd size is padded.
    file(READ "${package}" fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at ${header}")
    endif()
    math(EXPR mode_at "${header} + 40")
    execute_process(COMMAND "${dd}" "if=${mode_text}" "of=${package}" bs=1 "seek=${mode_at}"
      conv=notrunc status=none COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
