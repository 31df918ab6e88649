add_library(climora_web STATIC Webserver.cpp)
target_link_libraries(climora_web PUBLIC climora_devices_core climora_acquisition Qt6::Core
  PkgConfig::MHD)
