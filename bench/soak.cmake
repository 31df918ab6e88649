# Long run of climorad under web load: memory, descriptors and threads over time.
add_executable(soak_bench ${CMAKE_CURRENT_LIST_DIR}/soak_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/crash/logger_process.cpp ${CMAKE_SOURCE_DIR}/tests/acquisition/sim_process.cpp)
target_include_directories(soak_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(soak_bench PRIVATE climora_devices_core climora_storage Qt6::Core Qt6::Network
  PkgConfig::SQLITE3)
target_compile_definitions(soak_bench PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>"
  CLIMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(soak_bench climorad climora-sim)
