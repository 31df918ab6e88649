# Modbus TCP reading time of TModbus against libmodbus on the simulator.
pkg_check_modules(LIBMODBUS_BENCH REQUIRED IMPORTED_TARGET libmodbus)
add_executable(modbus_bench ${CMAKE_CURRENT_LIST_DIR}/modbus_bench.cpp)
set_target_properties(modbus_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(modbus_bench PRIVATE climora_acquisition PkgConfig::LIBMODBUS_BENCH)
target_compile_definitions(modbus_bench PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(modbus_bench climora-sim)
