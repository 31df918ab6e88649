# Link layer, Modbus and YDN clients, and the device simulator.
climora_add_test(link_frame_tests
  SOURCES modbus_frame_test.cpp ydn_frame_test.cpp
  LIBS climora_acquisition)
climora_add_test(link_transport_tests
  SOURCES link_tcp_test.cpp link_serial_test.cpp link_test_support.cpp
  LIBS climora_acquisition)
climora_add_test(link_abort_tests
  SOURCES link_abort_test.cpp link_test_support.cpp
  LIBS climora_acquisition)
climora_add_test(ydn_serial_tests
  SOURCES ydn_pty_test.cpp link_test_support.cpp
  LIBS climora_acquisition)
pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
climora_add_test(modbus_libmodbus_tests
  SOURCES modbus_libmodbus_test.cpp link_test_support.cpp
  LIBS climora_acquisition PkgConfig::LIBMODBUS)
climora_add_test(sim_fault_tests
  SOURCES sim_fault_test.cpp sim_process.cpp link_test_support.cpp
  LIBS climora_acquisition
  TIMEOUT 240)
target_compile_definitions(sim_fault_tests PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(sim_fault_tests climora-sim)
