# Cross build for arm64 (aarch64) Linux; its programs run under qemu-user.
set(cross_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
