# 32-bit x86 Linux build on a 64-bit Debian host with gcc's multilib; the host runs it directly.
# No CMAKE_SYSTEM_NAME: the system is the host's, so CMake neither treats this as a cross build
# nor asks for an emulator, and finds the i386 libraries (GoogleTest) by their multiarch folder.
set(CMAKE_C_COMPILER gcc-12)
set(CMAKE_CXX_COMPILER g++-12)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Added to the flags rather than given as their initial value, which a preset's own flags (the
# sanitizers) would replace. The multilib compiler has no /usr/include/asm of its own; the host's
# headers of the same kernel interface serve, searched after everything 32-bit.
foreach(language C CXX)
  if(NOT CMAKE_${language}_FLAGS MATCHES "(^| )-m32( |$)")
    string(APPEND CMAKE_${language}_FLAGS " -m32 -idirafter /usr/include/x86_64-linux-gnu")
  endif()
endforeach()
