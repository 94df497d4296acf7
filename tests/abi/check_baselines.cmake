cmake_minimum_required(VERSION 3.25)
# Every baseline in abi/, of whichever architecture, names exactly the
# exports of the export map and was made for the SONAME the library carries:
# a build for one architecture cannot compare the others' baselines with
# abidiff, but a baseline left behind when the map or the SONAME changed
# shows here. Run in script mode with MAP, ABI_DIR and SONAME.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/export_names.cmake)
fx_read_export_names(${MAP} wanted)

file(GLOB dumps ${ABI_DIR}/*/libMitsubishi_FX.abi)
if(NOT dumps)
  message(FATAL_ERROR "no ABI baseline under ${ABI_DIR}: record one with scripts/abi_baseline.sh BUILD_DIR")
endif()
set(stale "")
foreach(dump IN LISTS dumps)
  get_filename_component(dir ${dump} DIRECTORY)
  get_filename_component(arch ${dir} NAME)
  file(STRINGS ${dump} symbols REGEX "<elf-symbol name='")
  list(TRANSFORM symbols REPLACE "^.*<elf-symbol name='([^']+)'.*$" "\\1")
  list(SORT symbols)
  if(NOT symbols STREQUAL wanted)
    string(APPEND stale "\n  abi/${arch}: exports ${symbols}\n    the map: ${wanted}")
  endif()
  file(STRINGS ${dir}/release made REGEX "^soname=")
  if(NOT made STREQUAL "soname=${SONAME}")
    string(APPEND stale "\n  abi/${arch}: made for '${made}', the library is ${SONAME}")
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "ABI baselines out of date:${stale}\n"
    "Renew each with scripts/abi_baseline.sh BUILD_DIR from a build for its architecture "
    "(scripts/armhf.sh builds for arm), in the commit that changes the exports or the SONAME.")
endif()
message(STATUS "baselines: ${dumps}")
