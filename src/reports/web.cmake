# The web server: documents and JSON (plain code), request handling, and the libmicrohttpd glue.
add_library(climora_web STATIC
  JsonWriter.cpp WebDocuments.cpp
  WebserverHandler.cpp WebserverEvents.cpp WebserverSocket.cpp WebserverDaemon.cpp
  Webserver.cpp)
target_link_libraries(climora_web PUBLIC climora_devices_core climora_storage
  Qt6::Core PkgConfig::MHD)
