#pragma once
// The simulator's answers: Modbus (function code 4) over RTU and TCP, and YDN, built from the
// model's registers with the unit's faults applied. Written apart from the program's own frame
// code so that each checks the other.
#include <QByteArray>
#include <cstdint>

#include "SimModel.h"

namespace sim {

// What to do with one request.
struct Reply {
  bool send = false;             // false: stay silent
  bool closeConnection = false;  // TCP: drop the connection
  int delayMs = 0;               // before the first part
  QByteArray first;
  QByteArray second;  // sent splitMs after the first, when not empty
  int splitMs = 0;
};

uint16_t Crc16(const char* data, int length);
uint16_t YdnChecksum(const char* text, int length);

// request: one complete RTU frame of 8 bytes with a good CRC.
Reply ModbusRtuAnswer(Model& model, const QByteArray& request, double seconds);
// request: one complete Modbus TCP frame (MBAP header and PDU).
Reply ModbusTcpAnswer(Model& model, const QByteArray& request, double seconds);
// request: one YDN frame from "~" to the carriage return.
Reply YdnAnswer(Model& model, const QByteArray& request, double seconds);

// Length of an RTU request frame for its function code, or 0 when unknown.
int RtuRequestLength(uint8_t functionCode);

}  // namespace sim
