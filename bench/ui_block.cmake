# Polling while the UI thread is blocked: the delay a 1 s block adds to the passes (goal 0).
add_executable(ui_block_bench ${CMAKE_CURRENT_LIST_DIR}/ui_block_bench.cpp)
target_link_libraries(ui_block_bench PRIVATE climora_core)
target_compile_definitions(ui_block_bench PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(ui_block_bench climora-sim)
