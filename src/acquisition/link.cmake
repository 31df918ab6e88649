# Link layer and protocol workers. LinkAbortPosix.cpp and TcpSocketPosix.cpp are the platform
# part (pipes and BSD sockets); a Windows build needs its own pair beside them.
target_sources(climora_acquisition PRIVATE
  Link.cpp LinkWorker.cpp SerialPort.cpp ModbusFrame.cpp YdnFrame.cpp Modbus.cpp Ydn.cpp
  LinkAbortPosix.cpp TcpSocketPosix.cpp
  TcpExchange.cpp TcpEnginePosix.cpp TcpResolverPosix.cpp)
