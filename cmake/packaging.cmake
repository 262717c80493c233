# What is installed, and how CPack packs it: a .deb for Linux with its dependencies computed, a
# .zip holding mtimewait.exe with the README and the manual as plain text for Windows.
include(GNUInstallDirs)
# Directories the install makes get these, not what the builder's umask leaves.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(MTIMEWAIT_MAINTAINER "mtimewait developers <maintainers@mtimewait.example>"
    CACHE STRING "Name and address of the packages' maintainer")

if(WIN32)
  # Unpacked and used where it lands: the program, a README written for Windows users (the
  # source tree's speaks of sh and of files the .zip does not hold), the manual and the licence
  # side by side, the texts with CR LF line ends, which every Windows editor shows as lines.
  find_program(MTIMEWAIT_GROFF groff REQUIRED)
  set(text_script "${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake")
  set(readme_text "${PROJECT_BINARY_DIR}/README.txt")
  set(manual_text "${PROJECT_BINARY_DIR}/mtimewait.txt")
  set(licence_text "${PROJECT_BINARY_DIR}/LICENSE.txt")
  add_custom_command(OUTPUT "${readme_text}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/README-windows.txt
            -DOUTPUT=${readme_text} -P "${text_script}"
    DEPENDS "${PROJECT_SOURCE_DIR}/doc/README-windows.txt" "${text_script}" VERBATIM)
  add_custom_command(OUTPUT "${manual_text}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/mtimewait.1 -DOUTPUT=${manual_text}
            -DGROFF=${MTIMEWAIT_GROFF} -P "${text_script}"
    DEPENDS "${PROJECT_SOURCE_DIR}/doc/mtimewait.1" "${text_script}" VERBATIM)
  add_custom_command(OUTPUT "${licence_text}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${licence_text}
            -P "${text_script}"
    DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE" "${text_script}" VERBATIM)
  add_custom_target(windows_texts ALL DEPENDS "${readme_text}" "${manual_text}" "${licence_text}")
  install(TARGETS mtimewait RUNTIME DESTINATION .)
  install(FILES "${readme_text}" "${manual_text}" "${licence_text}" DESTINATION .)
else()
  install(TARGETS mtimewait RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/mtimewait.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The licence in Debian's machine-readable copyright format, made from LICENSE so that the two
  # cannot differ: the notice line becomes the Copyright field, the rest the licence text.
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" notice "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission is hereby granted" terms_start)
  string(SUBSTRING "${licence}" ${terms_start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE "${PROJECT_BINARY_DIR}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: mtimewait\n\n"
    "Files: *\nCopyright: ${holder}\nLicense: Expat\n ${terms}\n")
  install(FILES "${PROJECT_BINARY_DIR}/copyright" doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME mtimewait)
set(CPACK_PACKAGE_VENDOR "mtimewait developers")
set(CPACK_PACKAGE_CONTACT "${MTIMEWAIT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "mtimewait blocks until one of the files named on its command line is modified,\nthen exits 0. A name may be a wildcard pattern: it stands for the first file\nit matches at each look.")
set(CPACK_STRIP_FILES ON)
set(CPACK_MTIMEWAIT_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/package-epoch.cmake")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/reproducible-zip.cmake")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME mtimewait)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MTIMEWAIT_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian keeps manual pages and changelogs compressed. Done on the staged copy only, so that a
  # plain install keeps them as they are; gzip -n leaves out the time, so that rebuilt packages
  # match. Then every staged directory gets 0755, the program 0755 and every other file 0644:
  # CPack makes the staged directories with the builder's umask, which under 077 would leave
  # /usr/share/doc/mtimewait unreadable to users once installed.
  set(compress_script "${CMAKE_BINARY_DIR}/cpack-compress-docs.cmake")
  file(WRITE "${compress_script}" [=[
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]+$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
]=])
  set(CPACK_PRE_BUILD_SCRIPTS "${compress_script}")
  set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/reproducible-deb.cmake")
endif()

include(CPack)
