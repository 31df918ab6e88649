target_sources(climora_acquisition PRIVATE Modbus.cpp Ydn.cpp)
