# CPack: a .deb for Linux with its dependencies computed, a .zip holding mtimewait.exe for Windows.
set(CPACK_PACKAGE_NAME mtimewait)
set(CPACK_PACKAGE_VENDOR "mtimewait developers")
set(CPACK_PACKAGE_CONTACT "mtimewait developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "mtimewait blocks until one of the files named on its command line is modified,\nthen exits 0. A name may be a wildcard pattern: it stands for whichever file\nfirst matches it at each look.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # Unpacks straight to bin\ and share\, not into a folder named after the version.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME mtimewait)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "mtimewait developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian keeps manual pages compressed. Done on the staged copy only, so that a plain install
  # keeps the page as it is; gzip -n leaves out the time, so that rebuilt packages match.
  set(compress_script "${CMAKE_BINARY_DIR}/cpack-compress-man-pages.cmake")
  file(WRITE "${compress_script}" [=[
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
]=])
  set(CPACK_PRE_BUILD_SCRIPTS "${compress_script}")
endif()

include(CPack)
