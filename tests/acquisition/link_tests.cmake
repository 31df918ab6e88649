# Link layer, Modbus and YDN clients, and the device simulator.
pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)

# Peers the link tests share: socat pty pairs, scripted TCP and serial peers, the simulator.
add_library(link_test_peers STATIC link_test_support.cpp sim_process.cpp)
target_link_libraries(link_test_peers PUBLIC climora_testmain climora_devices_core Qt6::Core Qt6::Network)
target_compile_definitions(link_test_peers PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")

climora_add_test(link_frame_tests
  SOURCES modbus_frame_test.cpp ydn_frame_test.cpp
  LIBS climora_acquisition)
climora_add_test(link_transport_tests
  SOURCES link_tcp_test.cpp link_serial_test.cpp
  LIBS climora_acquisition link_test_peers)
climora_add_test(link_abort_tests
  SOURCES link_abort_test.cpp
  LIBS climora_acquisition link_test_peers)
climora_add_test(ydn_serial_tests
  SOURCES ydn_pty_test.cpp
  LIBS climora_acquisition link_test_peers)
climora_add_test(modbus_libmodbus_tests
  SOURCES modbus_libmodbus_test.cpp
  LIBS climora_acquisition link_test_peers PkgConfig::LIBMODBUS)
climora_add_test(sim_fault_tests
  SOURCES sim_fault_test.cpp
  LIBS climora_acquisition link_test_peers
  TIMEOUT 240)
target_compile_definitions(sim_fault_tests PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(sim_fault_tests climora-sim)
climora_add_test(tcp_engine_tests
  SOURCES tcp_engine_test.cpp
  LIBS climora_acquisition)
