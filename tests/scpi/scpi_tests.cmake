# evm-scpid: the parser and the instrument as units on the simulated board, and
# the program itself driven by real SCPI clients (PyVISA, lxi) on free loopback ports.
foreach(name test_scpi_parser test_scpi_instrument)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/scpi/${name}.cpp support/UnitTestMain.cpp)
  target_link_libraries(${name} PRIVATE evm_instrument GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/boards/sim ${CMAKE_CURRENT_SOURCE_DIR}/unit)
  target_compile_definitions(${name} PRIVATE EVM_BIN_DIR="${EVM_OUTPUT_DIR}")
  add_dependencies(${name} simboard)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit)
endforeach()

# Debian's own python3, where python3-pyvisa and python3-pyvisa-py are installed.
if(EXISTS /usr/bin/python3)
  set(evm_scpi_python /usr/bin/python3)
else()
  find_program(evm_scpi_python python3)
endif()
if(evm_scpi_python)
  add_test(NAME scpi_clients COMMAND ${evm_scpi_python} -m pytest -q -p no:cacheprovider
    ${CMAKE_CURRENT_SOURCE_DIR}/scpi/test_scpid_clients.py)
  # Without PyVISA or lxi-tools (tools/install-deps.sh test installs them) the
  # cases skip, and ctest says so.
  set_tests_properties(scpi_clients PROPERTIES LABELS unit SKIP_REGULAR_EXPRESSION "[0-9]+ skipped"
    ENVIRONMENT "EVM_BIN_DIR=${EVM_OUTPUT_DIR};EVM_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
