# The manual page and the bash completion of a tool, made at build time from
# its option table: a small program built from the tool's own option source
# prints the table (OptionDump.h), make_docs.py writes
#   ${CMAKE_BINARY_DIR}/man/TOOL.1.gz          (gzip -9n: no name, no time)
#   ${CMAKE_BINARY_DIR}/completions/TOOL
# In a cross build the program runs through CMAKE_CROSSCOMPILING_EMULATOR
# (CMake puts it in front of a target's command); without one, or without
# Python, neither is made and the build says so. The tools made are in the
# global property FX_OPTION_DOCS, for the install rules.
find_package(Python3 COMPONENTS Interpreter)
set(FX_OPTION_DOCS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(fx_option_docs tool function header library)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "${tool}: no manual page or bash completion: a cross build needs "
                   "CMAKE_CROSSCOMPILING_EMULATOR to run ${tool}_options_table")
    return()
  endif()
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "${tool}: no manual page or bash completion: python3 not found")
    return()
  endif()
  set(FX_TABLE_HEADER ${header})
  set(FX_TABLE_FUNCTION ${function})
  set(main ${CMAKE_CURRENT_BINARY_DIR}/${tool}_options_table.cpp)
  configure_file(${FX_OPTION_DOCS_DIR}/table_main.cpp.in ${main} @ONLY)
  add_executable(${tool}_options_table ${main})
  target_compile_options(${tool}_options_table PRIVATE ${FX_WARNINGS})
  target_link_libraries(${tool}_options_table PRIVATE ${library})

  set(table ${CMAKE_CURRENT_BINARY_DIR}/${tool}.options)
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1.gz)
  set(completion ${CMAKE_BINARY_DIR}/completions/${tool})
  add_custom_command(OUTPUT ${page} ${completion}
    COMMAND ${tool}_options_table ${table}
    COMMAND ${Python3_EXECUTABLE} ${FX_OPTION_DOCS_DIR}/make_docs.py ${table} --man ${page} --completion ${completion}
    DEPENDS ${tool}_options_table ${FX_OPTION_DOCS_DIR}/make_docs.py ${FX_OPTION_DOCS_DIR}/complete.bash.in
    COMMENT "${tool}: manual page and bash completion from its option table"
    VERBATIM)
  add_custom_target(${tool}_docs ALL DEPENDS ${page} ${completion})
  set_property(GLOBAL APPEND PROPERTY FX_OPTION_DOCS ${tool})
endfunction()
