# Decoding, alarm evaluation, the polling thread, redirection and periodic records.
climora_add_test(cycle_decoding_test SOURCES decoding_test.cpp LIBS climora_acquisition)
climora_add_test(cycle_evaluation_test SOURCES evaluation_test.cpp LIBS climora_acquisition)
climora_add_test(cycle_reader_test SOURCES reader_schedule_test.cpp reader_cycle_test.cpp
  reader_device_test.cpp link_schedule_test.cpp LIBS climora_acquisition)
climora_add_test(cycle_redirect_test SOURCES redirect_test.cpp redirect_save_test.cpp
  LIBS climora_acquisition)
climora_add_test(cycle_sim_test
  SOURCES reader_sim_test.cpp reader_links_test.cpp sim_process.cpp link_test_support.cpp
  LIBS climora_acquisition TIMEOUT 180)
target_compile_definitions(cycle_sim_test PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(cycle_sim_test climora-sim)
climora_add_test(cycle_e2e_test SOURCES e2e_main_test.cpp sim_process.cpp
  LIBS climora_shell_ui TIMEOUT 120)
target_compile_definitions(cycle_e2e_test PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(cycle_e2e_test climora-sim)
# Serial lines beside TCP endpoints, against the simulator over socat pty pairs.
climora_add_test(cycle_serial_test
  SOURCES reader_serial_test.cpp sim_process.cpp link_test_support.cpp
  LIBS climora_acquisition TIMEOUT 180)
target_compile_definitions(cycle_serial_test PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(cycle_serial_test climora-sim)
