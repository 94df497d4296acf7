# The host contract page opens with a minimal host: the build compiles that
# very block (the first C++ block under "## A minimal host" of
# docs/host-contract.md) against the built library, and a test runs it
# against fxsim. An edit of the page that breaks the host breaks the build.
set(FX_CONTRACT_PAGE ${PROJECT_SOURCE_DIR}/docs/host-contract.md)
set(FX_CONTRACT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/contract_host_test.py)
set(FX_CONTRACT_HOST_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/contract_host.cpp)
add_custom_command(OUTPUT ${FX_CONTRACT_HOST_SOURCE}
  COMMAND ${Python3_EXECUTABLE} ${FX_CONTRACT_SCRIPT} extract ${FX_CONTRACT_PAGE} ${FX_CONTRACT_HOST_SOURCE}
  DEPENDS ${FX_CONTRACT_PAGE} ${FX_CONTRACT_SCRIPT}
  COMMENT "The minimal host of docs/host-contract.md")
add_executable(fx_contract_host ${FX_CONTRACT_HOST_SOURCE})
target_compile_options(fx_contract_host PRIVATE ${FX_WARNINGS})
target_link_libraries(fx_contract_host PRIVATE Mitsubishi_FX Qt5::Core)

if(TARGET fxsim)
  set(FX_CONTRACT_EMULATOR)
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND FX_CONTRACT_EMULATOR --emulator ${word})
  endforeach()
  add_test(NAME docs_contract_host
    COMMAND ${Python3_EXECUTABLE} ${FX_CONTRACT_SCRIPT} run
            --host $<TARGET_FILE:fx_contract_host>
            --fxsim $<TARGET_FILE:fxsim>
            --work ${CMAKE_CURRENT_BINARY_DIR}/contract_host
            ${FX_CONTRACT_EMULATOR})
  set_tests_properties(docs_contract_host PROPERTIES TIMEOUT 180)
endif()
