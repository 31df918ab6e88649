# Links read side by side: 254 Modbus TCP endpoints, black holes and late answers.
add_executable(links_bench ${CMAKE_CURRENT_LIST_DIR}/links_bench.cpp)
target_link_libraries(links_bench PRIVATE climora_acquisition)
