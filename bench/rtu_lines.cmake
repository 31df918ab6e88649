# Two Modbus RTU lines on socat pty pairs read side by side: a pass over both against each alone.
add_executable(rtu_lines_bench ${CMAKE_CURRENT_LIST_DIR}/rtu_lines_bench.cpp)
target_link_libraries(rtu_lines_bench PRIVATE climora_acquisition)
target_include_directories(rtu_lines_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(rtu_lines_bench PRIVATE CLIMORA_SIM_PATH="$<TARGET_FILE:climora-sim>")
add_dependencies(rtu_lines_bench climora-sim)
