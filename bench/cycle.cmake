# Acquisition benchmarks: periodic save, polling pass and idle CPU.
add_executable(cycle_save_bench ${CMAKE_CURRENT_LIST_DIR}/cycle_save_bench.cpp)
target_link_libraries(cycle_save_bench PRIVATE climora_acquisition)
target_include_directories(cycle_save_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
