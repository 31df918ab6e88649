/*
 * Holds the three parallel name lists of a device record, each a function-local static built on
 * first call. Labels and table columns cover all 23 columns, SQL parameter names only the 22
 * stored fields, so index i names the same field in each list.
 */
#include "devices/DeviceRecord.h"

const QStringList& DeviceHeaderLabels() {
  // Labels 16 and 20 are both "IP address:" and 17 and 21 both "TCP port:", one pair for the
  // device link and one for redirection.
  static const QStringList labels = {
      "Device name:",   "Interface:",         "Protocol:",  "Measurement type:", "Register:",
      "Variable type:", "Displaying format:", "Units:",     "Alarm high value:", "Alarm low value:",
      "Hysteresis:",    "Serial port:",       "Baud rate:", "Parity:",           "Data:",
      "Stop bits:",     "IP address:",        "TCP port:",  "Slave/Unit ID:",    "Redirect format:",
      "IP address:",    "TCP port:",          "Sensor ID:"};
  return labels;
}

const QStringList& DeviceTableColumns() {
  static const QStringList cols = {
      "name",          "interface",         "protocol",  "measurement_type", "register",
      "variable_type", "displaying_format", "units",     "alarm_high",       "alarm_low",
      "hysteresis",    "serial_port",       "baud_rate", "parity",           "data_size",
      "stop_bits",     "ip_address",        "tcp_port",  "unit_id",          "redirect_format",
      "redirect_ip",   "redirect_port",     "id"};
  return cols;
}

const std::array<const char*, kDeviceFieldCount>& DeviceParameterNames() {
  static const std::array<const char*, kDeviceFieldCount> names = {
      "Pname",         "Pinterface",        "Pprotocol", "Pmeasurementtype", "Pregister",
      "Pvariabletype", "Pdisplayingformat", "Punits",    "Palarmhigh",       "Palarmlow",
      "Physteresis",   "Pserialport",       "Pbaudrate", "Pparity",          "Pdatasize",
      "Pstopbits",     "Pipaddress",        "Ptcpport",  "Punitid",          "Predirectformat",
      "Predirectip",   "Predirectport"};
  return names;
}
