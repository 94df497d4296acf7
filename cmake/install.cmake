# Installation, the pkg-config file, the CMake package and the Debian package.
#
#   cmake --install build --prefix /opt/fx
#     lib/libMitsubishi_FX.so.1 (+ the libMitsubishi_FX.so link)
#     include/mitsubishi_fx/Mitsubishi_FX.h
#     lib/pkgconfig/mitsubishi_fx.pc
#     lib/cmake/MitsubishiFX/  (find_package(MitsubishiFX CONFIG))
#     bin/fxhost, bin/fxsim    (when they are built)
#     share/mitsubishi-fx/wireshark/fx_link*.lua  (the line captures' dissector and
#                                    the device map the build writes; tools/wireshark)
#     share/man/man1/fxhost.1.gz, fxsim.1.gz      (when the tools are built)
#     share/bash-completion/completions/fxhost, fxsim
#     share/doc/mitsubishi-fx/  (copyright, changelog, README, host contract, example host)
#   cpack -G DEB  (from the build folder; scripts/package.sh does it all)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The header goes into a folder of its own; hosts get that folder on their
# include path and keep writing #include "Mitsubishi_FX.h".
set(FX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/mitsubishi_fx)
set(FX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/MitsubishiFX)
set(FX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The public header declares Qt types: whoever compiles against it needs Qt Core.
target_link_libraries(Mitsubishi_FX INTERFACE Qt5::Core)

install(TARGETS Mitsubishi_FX EXPORT MitsubishiFXTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${FX_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/Mitsubishi_FX.h DESTINATION ${FX_INSTALL_INCLUDEDIR})

foreach(tool IN ITEMS fxhost fxsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages and bash completion, made from the tools' option tables
# (tools/completion/OptionDocs.cmake); bash-completion loads a tool's file
# by the tool's name from this folder.
get_property(FX_OPTION_DOCS GLOBAL PROPERTY FX_OPTION_DOCS)
foreach(tool IN LISTS FX_OPTION_DOCS)
  install(FILES ${PROJECT_BINARY_DIR}/man/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/completions/${tool}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endforeach()

install(EXPORT MitsubishiFXTargets
  NAMESPACE MitsubishiFX::
  FILE MitsubishiFXTargets.cmake
  DESTINATION ${FX_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/MitsubishiFXConfig.cmake.in
  ${PROJECT_BINARY_DIR}/MitsubishiFXConfig.cmake
  INSTALL_DESTINATION ${FX_INSTALL_CMAKEDIR})
# One ABI per major version: the SONAME carries it.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/MitsubishiFXConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/MitsubishiFXConfig.cmake
  ${PROJECT_BINARY_DIR}/MitsubishiFXConfigVersion.cmake
  DESTINATION ${FX_INSTALL_CMAKEDIR})

# The .pc file finds its prefix from its own place (${pcfiledir}), so the same
# file serves cmake --install --prefix anywhere, the Debian package and a
# package unpacked into a scratch root.
function(fx_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${FX_INSTALL_PKGCONFIGDIR}")
  set(FX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH FX_PC_UP "/root/${FX_INSTALL_PKGCONFIGDIR}" "/root")
  string(REGEX REPLACE "/$" "" FX_PC_UP "${FX_PC_UP}")
  set(FX_PC_PREFIX "\${pcfiledir}/${FX_PC_UP}")
endif()
fx_pc_dir(FX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
fx_pc_dir(FX_PC_INCLUDEDIR "${FX_INSTALL_INCLUDEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/mitsubishi_fx.pc.in ${PROJECT_BINARY_DIR}/mitsubishi_fx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mitsubishi_fx.pc DESTINATION ${FX_INSTALL_PKGCONFIGDIR})

# Debian package: library, header, pkg-config file, CMake package and tools.
set(FX_PACKAGE_CONTACT "Mitsubishi_FX maintainers <fx-driver@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*|armhf)$")
  set(FX_DEB_ARCH armhf)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(FX_DEB_ARCH arm64)
else()
  find_program(FX_DPKG dpkg)
  if(FX_DPKG)
    execute_process(COMMAND ${FX_DPKG} --print-architecture
      OUTPUT_VARIABLE FX_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT FX_DEB_ARCH)
    set(FX_DEB_ARCH amd64)
  endif()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/debian.cmake)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${FX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${FX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mitsubishi FX serial link driver for operator-panel host runtimes")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "libMitsubishi_FX.so.1 builds and checks the frames of the FX-series ASCII link\n"
  "protocol and keeps a local image of the controller's devices; the host runtime\n"
  "owns the serial line. With the public header, a pkg-config file, a CMake\n"
  "package, the fxhost command-line host and the fxsim simulated controller.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Wireshark reads fxhost's line captures with the dissector the package ships.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qtbase5-dev, tshark | wireshark")
# dpkg-shlibdeps (dpkg-dev) finds the least versions of the C, C++ and Qt
# libraries linked, for armhf too when the armhf libraries are installed;
# without it the names alone are stated.
find_program(FX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libqt5core5a (>= 5.11)")
endif()
include(CPack)

if(FX_BUILD_TESTS)
  include(${PROJECT_SOURCE_DIR}/tests/install/tests.cmake)
endif()
