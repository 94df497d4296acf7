# Install and package tests, included by cmake/install.cmake when the tests
# are built. They work on this build tree: install it into a folder of the
# build tree, build hosts of their own against what was installed, run them
# in-process and against fxsim, and pack, check and unpack the .deb.
find_program(FX_BASH bash)
if(NOT FX_BASH)
  message(STATUS "bash not found: install and package tests left out")
  return()
endif()

# Loads a library file with dlopen: the unpacked package's, in the deb test.
add_executable(fx_load_check ${CMAKE_CURRENT_LIST_DIR}/load_check.cpp)
target_compile_options(fx_load_check PRIVATE ${FX_WARNINGS})
target_include_directories(fx_load_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(fx_load_check PRIVATE Qt5::Core ${CMAKE_DL_LIBS})
include(${PROJECT_SOURCE_DIR}/cmake/export_names.cmake)
fx_export_names_header(fx_load_check)

set(FX_INSTALL_TOOLS "")
foreach(tool IN ITEMS fxhost fxsim)
  if(TARGET ${tool})
    list(APPEND FX_INSTALL_TOOLS ${tool})
  endif()
endforeach()

# Options in the --name=value form, lists joined with commas, so that an empty
# value still reaches the script as an argument.
string(JOIN "," FX_INSTALL_TOOLS_ARG ${FX_INSTALL_TOOLS})
set(FX_INSTALL_TEST_ARGS
  --build=${PROJECT_BINARY_DIR}
  --source=${PROJECT_SOURCE_DIR}
  --work=${PROJECT_BINARY_DIR}/install-test
  --libdir=${CMAKE_INSTALL_LIBDIR}
  --includedir=${FX_INSTALL_INCLUDEDIR}
  --bindir=${CMAKE_INSTALL_BINDIR}
  --datadir=${CMAKE_INSTALL_DATADIR}
  --cxx=${CMAKE_CXX_COMPILER}
  --tools=${FX_INSTALL_TOOLS_ARG}
  --arch=${FX_DEB_ARCH}
  --load-check=$<TARGET_FILE:fx_load_check>)
# A sanitizer build installs an instrumented library: its hosts need the same
# instrumentation to link and load it.
if(FX_SANITIZE)
  list(APPEND FX_INSTALL_TEST_ARGS "--cxxflags=-fsanitize=${FX_SANITIZE}")
endif()
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(JOIN "," FX_EMULATOR_ARG ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(APPEND FX_INSTALL_TEST_ARGS --emulator=${FX_EMULATOR_ARG})
endif()
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND FX_INSTALL_TEST_ARGS --toolchain=${CMAKE_TOOLCHAIN_FILE})
endif()
# A cross toolchain points pkg-config at the target's .pc files.
if(DEFINED ENV{PKG_CONFIG_LIBDIR})
  list(APPEND FX_INSTALL_TEST_ARGS "--pc-libdir=$ENV{PKG_CONFIG_LIBDIR}")
endif()

set(FX_INSTALL_TEST_MODES pkgconfig cmake)
if(TARGET fxhost AND TARGET fxsim)
  list(APPEND FX_INSTALL_TEST_MODES tools)
endif()

set(FX_RUN ${FX_BASH} ${CMAKE_CURRENT_LIST_DIR}/run.sh)
add_test(NAME install_tree COMMAND ${FX_RUN} tree ${FX_INSTALL_TEST_ARGS})
# cmake --install and cpack both run this tree's install scripts: one at a time.
set_tests_properties(install_tree PROPERTIES
  FIXTURES_SETUP fx_installed RESOURCE_LOCK fx_install_scripts TIMEOUT 120 LABELS install)
foreach(mode IN LISTS FX_INSTALL_TEST_MODES)
  add_test(NAME install_${mode} COMMAND ${FX_RUN} ${mode} ${FX_INSTALL_TEST_ARGS})
  set_tests_properties(install_${mode} PROPERTIES
    FIXTURES_REQUIRED fx_installed TIMEOUT 300 LABELS install)
endforeach()
add_test(NAME package_deb COMMAND ${FX_RUN} deb ${FX_INSTALL_TEST_ARGS})
set_tests_properties(package_deb PROPERTIES
  RESOURCE_LOCK fx_install_scripts TIMEOUT 300 LABELS install)
