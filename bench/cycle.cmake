# Acquisition benchmarks: periodic save, polling pass and idle CPU.
add_executable(cycle_save_bench ${CMAKE_CURRENT_LIST_DIR}/cycle_save_bench.cpp)
target_link_libraries(cycle_save_bench PRIVATE climora_acquisition)
target_include_directories(cycle_save_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_executable(cycle_poll_bench ${CMAKE_CURRENT_LIST_DIR}/cycle_poll_bench.cpp)
target_link_libraries(cycle_poll_bench PRIVATE climora_acquisition)
target_include_directories(cycle_poll_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(cycle_poll_bench PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(cycle_poll_bench climora-sim)
