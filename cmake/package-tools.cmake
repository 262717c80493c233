# Read by cpack before it packs (from package-epoch.cmake): the tools the .deb needs, each named
# with the Debian package that brings it. Without `file` CPack fails only later, saying no more
# than that it could not compress; without dpkg-shlibdeps it makes a .deb with no dependencies.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(needed IN ITEMS "file=file" "dpkg-shlibdeps=dpkg-dev")
    string(REPLACE "=" ";" needed "${needed}")
    list(GET needed 0 tool)
    list(GET needed 1 package)
    find_program(found_tool "${tool}" NO_CACHE)
    if(NOT found_tool)
      message(FATAL_ERROR "the .deb needs ${tool}, from Debian's ${package}: install it "
        "(apt-get install ${package}) or make the .deb with scripts/package, which does")
    endif()
    unset(found_tool)
  endforeach()
endif()
