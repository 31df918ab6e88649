#pragma once
// A real database file in a temporary folder with devices and records, and the shared state the
// report windows take from the main window.
#include <QRecursiveMutex>
#include <QTemporaryDir>
#include <memory>

#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "storage/Sqlcommands.h"

struct TestDb {
  QTemporaryDir dir;
  QString path = dir.filePath("Climora.db");
  std::unique_ptr<storage::Connection> db;
  DeviceTable devices;
  QRecursiveMutex lock;
  ScriptedPrompter prompter;
  AppContext ctx;

  TestDb() {
    db = std::make_unique<storage::Connection>(QStringLiteral("DBConnection"), path);
    storage::SetUpSchema(*db);
    ctx.applicationFolder = dir.path() + '/';
    ctx.iniPath = dir.filePath("Climora.INI");
    ctx.dbPath = path;
    ctx.db = db.get();
    ctx.deviceListLock = &lock;
    ctx.devices = &devices;
    ctx.prompter = &prompter;
  }

  // A network device (serial = false) or a serial one on COM3; returns its id.
  long long AddDevice(const QString& name, const QString& units = QStringLiteral("°C"),
                      bool serial = false, const QString& high = QStringLiteral("30"),
                      const QString& low = QStringLiteral("15"),
                      const QString& type = QStringLiteral("Temperature")) {
    DeviceRecord r;
    r[kName] = name;
    r[kInterface] = serial ? QStringLiteral("RS485") : QStringLiteral("Ethernet");
    r[kProtocol] = serial ? QStringLiteral("Modbus RTU") : QStringLiteral("Modbus TCP");
    r[kMeasurementType] = type;
    r[kRegister] = QString::number(++registers_);
    r[kDisplayingFormat] = QStringLiteral("0.0");
    r[kUnits] = units;
    r[kAlarmHigh] = high;
    r[kAlarmLow] = low;
    r[kHysteresis] = QStringLiteral("0.5");
    r[kSerialPort] = serial ? QStringLiteral("COM3") : QString::fromLatin1(kNoUse);
    r[kIpAddress] = serial ? QString::fromLatin1(kNoUse) : QStringLiteral("10.0.0.7");
    r[kTcpPort] = QStringLiteral("502");
    r[kUnitId] = QStringLiteral("4");
    const QString err = devicelist::Insert(*db, r);
    if (!err.isEmpty()) throw std::runtime_error(err.toStdString());
    return db->LastInsertId();
  }

  void Log(long long id, const QDateTime& dt, double v, int status, int alarm = 0) {
    storage::Statement s(*db, Sqlcommands::L1);
    s.BindInt("Psensorid", id).BindDateTime("Pdt", dt).BindDouble("Pmeasuredvalue", v);
    s.BindInt("Pstatus", status).BindInt("Palarm", alarm).Execute();
  }

  long long Count(const char* sql) {
    storage::Statement q(*db, sql);
    return q.Next() ? q.Int(0) : -1;
  }

  // Loads the device list as the main window holds it (by units, then name).
  void LoadDevices() { devices.Assign(devicelist::Load(*db)); }

  // Device row of a name in the loaded list.
  int RowOf(const QString& name) const {
    for (int i = 1; i < devices.RowCount(); ++i)
      if (devices.Row(i).name() == name) return i;
    return 0;
  }

 private:
  int registers_ = 0;
};

inline QDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}
