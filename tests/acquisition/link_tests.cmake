# Link layer, Modbus and YDN clients, and the device simulator.
climora_add_test(link_frame_tests
  SOURCES modbus_frame_test.cpp ydn_frame_test.cpp
  LIBS climora_acquisition)
climora_add_test(link_transport_tests
  SOURCES link_tcp_test.cpp link_test_support.cpp
  LIBS climora_acquisition)
