# The web server: documents and formats alone, then the server over real sockets.
climora_add_test(web_documents_test SOURCES web_documents_test.cpp
  LIBS climora_web climora_storage)
climora_add_test(web_server_test SOURCES web_server_test.cpp
  LIBS climora_web climora_storage climora_devices_core TIMEOUT 180)
