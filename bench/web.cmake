# Web server figures: requests per second (wrk) and the event delay to 50 clients.
add_executable(web_bench web_bench.cpp)
target_link_libraries(web_bench PRIVATE climora_web climora_storage climora_devices_core Qt6::Core)
target_compile_definitions(web_bench PRIVATE CLIMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
