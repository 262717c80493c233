# Cross build for s390x (64-bit IBM Z, big-endian) Linux; its programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
# Static: a dynamic program needs the emulator to map the target's libraries in from a sysroot,
# and the emulator then shows that sysroot as /, which a walk up from a descriptor of / lands
# in. Added to the flags, since a preset's own flags would replace an initial value.
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")
endif()
