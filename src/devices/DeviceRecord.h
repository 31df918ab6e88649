#pragma once
// One configured device: 22 text fields and the table id, in the column order of the device list.
#include <QString>
#include <QStringList>
#include <array>

enum DeviceField {
  kName = 0,
  kInterface,
  kProtocol,
  kMeasurementType,
  kRegister,
  kVariableType,
  kDisplayingFormat,
  kUnits,
  kAlarmHigh,
  kAlarmLow,
  kHysteresis,
  kSerialPort,
  kBaudRate,
  kParity,
  kDataSize,
  kStopBits,
  kIpAddress,
  kTcpPort,
  kUnitId,
  kRedirectFormat,
  kRedirectIp,
  kRedirectPort,
  kSensorId,  // column 22: the table's id as text
  kDeviceColumnCount
};

inline constexpr int kDeviceFieldCount = 22;  // fields stored by the device dialogs
inline constexpr int kMaxDeviceRows = 255;    // header row + 254 devices
inline constexpr const char* kNoUse = "No use";

struct DeviceRecord {
  std::array<QString, kDeviceColumnCount> f;

  QString& operator[](int i) { return f[size_t(i)]; }
  const QString& operator[](int i) const { return f[size_t(i)]; }
  const QString& name() const { return f[kName]; }
  bool IsNetwork() const { return f[kSerialPort] == QLatin1String(kNoUse); }
  bool operator==(const DeviceRecord&) const = default;
};

// Header labels of the hidden device grid (row 0), one per column 0..22.
const QStringList& DeviceHeaderLabels();
// Table column names in the same order (column 22 is "id").
const QStringList& DeviceTableColumns();
// SQL parameter names of the 22 fields, in the same order (":Pname" without the colon).
const std::array<const char*, kDeviceFieldCount>& DeviceParameterNames();
