# Debian conventions of the package, included by cmake/install.cmake before
# CPack: the documentation folder, the control files through which a host's
# package gets its dependency on the library (shlibs, symbols), the ldconfig
# trigger and the lintian overrides. Their sources are in packaging/.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/cmake/export_names.cmake)

set(FX_PACKAGE_NAME mitsubishi-fx)
# The Debian revision of this upstream version.
set(FX_DEB_RELEASE 1)
set(FX_DEB_VERSION ${PROJECT_VERSION}-${FX_DEB_RELEASE})
set(FX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(FX_DEB_GENERATED ${PROJECT_BINARY_DIR}/debian)
set(FX_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${FX_PACKAGE_NAME})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${FX_PACKAGING_DIR}/changelog ${FX_VERSION_SCRIPT})

# The changelog's latest entry is the version the package carries: a new
# version without its entry stops here, not in lintian.
file(STRINGS ${FX_PACKAGING_DIR}/changelog fx_changelog_top LIMIT_COUNT 1)
if(NOT fx_changelog_top MATCHES "^${FX_PACKAGE_NAME} \\(([^)]*)\\)" OR
   NOT CMAKE_MATCH_1 STREQUAL FX_DEB_VERSION)
  message(FATAL_ERROR "packaging/changelog starts with '${fx_changelog_top}', "
    "but the package is ${FX_PACKAGE_NAME} ${FX_DEB_VERSION}: add an entry for "
    "${FX_DEB_VERSION} at the top of packaging/changelog.")
endif()
# Compressed without a name or time stamp, so that two builds give the same file.
find_program(FX_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${FX_DEB_GENERATED})
execute_process(COMMAND ${FX_GZIP} -9n -c ${FX_PACKAGING_DIR}/changelog
  OUTPUT_FILE ${FX_DEB_GENERATED}/changelog.Debian.gz
  RESULT_VARIABLE fx_gzip_result)
if(NOT fx_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/changelog failed: ${fx_gzip_result}")
endif()

# Documentation: /usr/share/doc/mitsubishi-fx, with the install test's host as
# the example of a host built against the installed driver.
install(FILES
  ${FX_PACKAGING_DIR}/copyright
  ${FX_DEB_GENERATED}/changelog.Debian.gz
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/docs/host-contract.md
  DESTINATION ${FX_PACKAGE_DOCDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/tests/install/host/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/tests/install/host/main.cpp
  ${PROJECT_SOURCE_DIR}/tests/install/fxsim_memory.txt
  DESTINATION ${FX_PACKAGE_DOCDIR}/examples/host)
install(FILES ${FX_PACKAGING_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${FX_PACKAGE_NAME})

# The control files through which dpkg-shlibdeps gives a host's package its
# dependency on the library. Any Debian revision of this upstream version
# carries its ABI, so both name the upstream version: shlibs as
# "libMitsubishi_FX 1 mitsubishi-fx (>= version)", the symbols file for each
# name of the export map, the one list of what the library exports.
get_target_property(fx_soversion Mitsubishi_FX SOVERSION)
file(CONFIGURE OUTPUT ${FX_DEB_GENERATED}/shlibs CONTENT
  "libMitsubishi_FX ${fx_soversion} ${FX_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n" @ONLY)
fx_read_export_names(${FX_VERSION_SCRIPT} fx_export_names)
set(fx_symbols "libMitsubishi_FX.so.${fx_soversion} ${FX_PACKAGE_NAME} #MINVER#\n")
string(APPEND fx_symbols "* Build-Depends-Package: ${FX_PACKAGE_NAME}\n")
foreach(name IN LISTS fx_export_names)
  string(APPEND fx_symbols " ${name}@Base ${PROJECT_VERSION}\n")
endforeach()
file(CONFIGURE OUTPUT ${FX_DEB_GENERATED}/symbols CONTENT "${fx_symbols}" @ONLY)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${FX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${FX_DEB_GENERATED}/shlibs ${FX_DEB_GENERATED}/symbols ${FX_PACKAGING_DIR}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
