# Cross build for 32-bit ARM (Debian armhf) with Debian's cross compiler and
# the armhf libraries installed through multiarch:
#   dpkg --add-architecture armhf
#   apt-get install g++-arm-linux-gnueabihf qemu-user qtbase5-dev:armhf libgtest-dev:armhf
# Test programs run under qemu-arm against the multiarch armhf C library
# (/lib/ld-linux-armhf.so.3, /usr/lib/arm-linux-gnueabihf), not against the
# cross toolchain's private copy in /usr/arm-linux-gnueabihf.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(FX_ARMHF_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${FX_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FX_ARMHF_TRIPLET}-g++)
# Everything here is built by one compiler, so GCC's notes about the
# argument passing that changed in GCC 7.1 concern no caller of ours.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch layout: packages, CMake configs (Qt5, GTest) and libraries live
# under /usr/lib/arm-linux-gnueabihf on the build machine's own root.
set(CMAKE_LIBRARY_ARCHITECTURE ${FX_ARMHF_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${FX_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

find_program(FX_QEMU_ARM qemu-arm)
if(NOT FX_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: install qemu-user to run the armhf programs")
endif()
# CTest, and gtest_discover_tests at build time, run each armhf program
# through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${FX_QEMU_ARM})
