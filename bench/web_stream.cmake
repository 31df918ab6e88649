# Web server memory: peak RSS while a chart document of millions of rows is sent, and the live
# values' latency meanwhile.
add_executable(web_stream_bench ${CMAKE_CURRENT_LIST_DIR}/web_stream_bench.cpp)
target_link_libraries(web_stream_bench PRIVATE climora_web climora_storage climora_devices_core
  Qt6::Core PkgConfig::SQLITE3)
