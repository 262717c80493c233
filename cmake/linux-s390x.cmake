# Cross build for s390x (64-bit IBM Z, big-endian) Linux; its programs run under qemu-user.
set(cross_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
