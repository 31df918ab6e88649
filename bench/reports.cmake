# Report benchmarks: a generator for a realistic database and the query, grid and export figures.
add_executable(gen_db ${CMAKE_CURRENT_LIST_DIR}/gen_db.cpp)
target_link_libraries(gen_db PRIVATE climora_devices_core climora_storage Qt6::Core)
set_target_properties(gen_db PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(reports_bench ${CMAKE_CURRENT_LIST_DIR}/reports_bench.cpp)
target_link_libraries(reports_bench PRIVATE climora_reports_core Qt6::Core)
set_target_properties(reports_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
