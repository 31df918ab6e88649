// Helper of the browser tests.
//
//   web_e2e_server --web <folder of the web client> [--port N] [--seconds S] [--interval ms]
// A stand-in for the running program behind the web client: the real web server over a device
// list and live tables that a timer changes like polling passes would, with one device in high
// alarm and one in communication error, and records for the chart. Prints "PORT <n>" once
// listening and ends after S seconds (default 120) or when stdin closes.
//
//   web_e2e_server --prepare <folder> --modbus-port P
// Writes <folder>/Climora.db with devices that read the simulator's default registers over
// Modbus TCP on 127.0.0.1:P, for a test that runs the program itself.
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "web/Webserver.h"
#include "web/LiveSource.h"
#include "shell/SystemSettings.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

// Devices in list order (units, then name), as the device list would hold them.
struct Device {
  int id;
  const char* name;
  const char* units;
  const char* format;
};
const Device kDevices[] = {
    {4, "Humidity", "%", "0"},
    {2, "Cellar",
     "\xc2\xb0"
     "C",
     "0.0"},
    {1, "Hall",
     "\xc2\xb0"
     "C",
     "0.0"},
    {3, "Server room",
     "\xc2\xb0"
     "C",
     "0.0"},
};
constexpr int kDeviceCount = 4;

void FillDatabase(storage::Connection& db) {
  storage::SetUpSchema(db);
  for (const Device& d : kDevices) {
    storage::Statement st(db,
                          "insert into sensor ( id, name, units, displaying_format, "
                          "register, serial_port, ip_address, tcp_port, unit_id ) values "
                          "( :Pid, :Pname, :Punits, :Pformat, :Pid, 'No use', '127.0.0.1', "
                          "'1502', '1' );");
    st.BindInt("Pid", d.id).BindText("Pname", QString::fromUtf8(d.name));
    st.BindText("Punits", QString::fromUtf8(d.units))
        .BindText("Pformat", QString::fromUtf8(d.format));
    st.Execute();
  }
  // An hour of periodic records every minute, and one alarm transition.
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime start = now.addSecs(-3600).addMSecs(-now.time().msec());
  storage::Transaction tx(db);
  for (int m = 0; m <= 60; ++m) {
    const QDateTime t = start.addSecs(60 * m);
    for (const Device& d : kDevices) {
      const double v = d.id == 3   ? 30.0 + m * 0.1
                       : d.id == 4 ? 45.0 + 5 * std::sin(m / 9.0)
                                   : 21.0 + std::sin(m / 10.0);
      storage::Statement st(db,
                            "insert into measured_data ( sensor_id, dt, measured_value, "
                            "status, alarm ) values ( :Ps, :Pdt, :Pv, :Pst, 0 );");
      st.BindInt("Ps", d.id).BindDateTime("Pdt", t).BindDouble("Pv", v).BindInt("Pst", 0);
      st.Execute();
    }
  }
  storage::Statement st(db,
                        "insert into measured_data ( sensor_id, dt, measured_value, status, "
                        "alarm ) values ( 3, :Pdt, 35, 4, 1 );");
  st.BindDateTime("Pdt", start.addSecs(1800 + 30)).Execute();
  tx.Commit();
}

// One polling pass: new values in the live tables.
void Pass(LiveTables& live, int pass) {
  std::lock_guard<std::mutex> g(live.snapshotLock);
  live.rowValue[1] = 45.0 + (pass % 10);  // Humidity
  live.rowStatus[1] = 0;
  live.rowValue[2] = kCommError;  // Cellar
  live.rowStatus[2] = 3;
  live.rowValue[3] = 21.0 + 0.1 * (pass % 30);  // Hall
  live.rowStatus[3] = 0;
  live.rowValue[4] = 35.0;  // Server room, high alarm
  live.rowStatus[4] = 2;
}

// A device as the device dialog stores it from a Modbus TCP template.
struct SimDevice {
  const char* name;
  const char* type;
  const char* reg;
  const char* variable;
  const char* format;
  const char* units;
  const char* high;
  const char* low;
};
const SimDevice kSimDevices[] = {
    {"Hall", "Temperature", "0", "I", "0.0",
     "\xc2\xb0"
     "C",
     "30", "15"},
    {"Server room", "Temperature", "20", "I", "0.0",
     "\xc2\xb0"
     "C",
     "30", "15"},
    {"Probe", "Temperature", "30", "I", "0.0",
     "\xc2\xb0"
     "C",
     "30", "15"},
    {"Humidity", "Humidity", "1", "W", "0.0", "%", "80", "20"},
    {"Converter", "ADC", "10", "W", "0", "counts", "5000", "-1"},
};

int PrepareForSimulator(const QString& folder, int modbusPort) {
  storage::Connection db(QStringLiteral("DBConnection"), folder + "/Climora.db");
  storage::SetUpSchema(db);
  for (const SimDevice& d : kSimDevices) {
    storage::Statement st(db,
                          "insert into sensor ( name, interface, protocol, measurement_type, "
                          "register, variable_type, displaying_format, units, alarm_high, "
                          "alarm_low, hysteresis, serial_port, baud_rate, parity, data_size, "
                          "stop_bits, ip_address, tcp_port, unit_id, redirect_format, "
                          "redirect_ip, redirect_port ) values ( :Pn, 'Ethernet', "
                          "'Modbus TCP', :Pt, :Pr, :Pv, :Pf, :Pu, :Ph, :Pl, '0.5', 'No use', "
                          "'9600', 'NONE', '8', '1', '127.0.0.1', :Pp, '1', '', '', '' );");
    st.BindText("Pn", QString::fromUtf8(d.name)).BindText("Pt", QString::fromUtf8(d.type));
    st.BindText("Pr", QString::fromUtf8(d.reg)).BindText("Pv", QString::fromUtf8(d.variable));
    st.BindText("Pf", QString::fromUtf8(d.format)).BindText("Pu", QString::fromUtf8(d.units));
    st.BindText("Ph", QString::fromUtf8(d.high)).BindText("Pl", QString::fromUtf8(d.low));
    st.BindText("Pp", QString::number(modbusPort));
    st.Execute();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser args;
  args.addOption(
      {QStringLiteral("web"), QStringLiteral("web client folder"), QStringLiteral("dir")});
  args.addOption(
      {QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("n"), QStringLiteral("0")});
  args.addOption({QStringLiteral("seconds"), QStringLiteral("run time"), QStringLiteral("s"),
                  QStringLiteral("120")});
  args.addOption({QStringLiteral("interval"), QStringLiteral("ms between passes"),
                  QStringLiteral("ms"), QStringLiteral("1000")});
  args.addOption(
      {QStringLiteral("prepare"), QStringLiteral("write a database"), QStringLiteral("dir")});
  args.addOption(
      {QStringLiteral("modbus-port"), QStringLiteral("simulator port"), QStringLiteral("n")});
  args.process(app);
  if (args.isSet(QStringLiteral("prepare")))
    return PrepareForSimulator(args.value(QStringLiteral("prepare")),
                               args.value(QStringLiteral("modbus-port")).toInt());

  QTemporaryDir dir;
  const QString root = dir.path() + QLatin1Char('/');
  if (!QFile::link(QDir(args.value(QStringLiteral("web"))).absolutePath(), root + "Web")) return 2;

  LiveTables live;
  DeviceTable devices;
  devices.Assign(std::vector<DeviceRecord>(kDeviceCount));
  SystemSettings settings;
  settings.webPort = uint16_t(args.value(QStringLiteral("port")).toUInt());
  web::TableLiveSource liveSource(live, devices);
  WebServerSetup ctx;
  ctx.applicationFolder = root;
  ctx.dbPath = root + "Climora.db";
  ctx.live = &liveSource;
  ctx.port = settings.webPort;
  {
    storage::Connection db(QStringLiteral("DBConnection"), ctx.dbPath);
    FillDatabase(db);
  }
  Pass(live, 0);

  TFormWebServer server(ctx);
  if (!server.IsListening()) {
    std::fprintf(stderr, "%s\n", qPrintable(server.ListenError()));
    return 1;
  }
  std::printf("PORT %u\n", unsigned(server.ListeningPort()));
  std::fflush(stdout);

  int pass = 0;
  QTimer passes;
  QObject::connect(&passes, &QTimer::timeout, &app, [&] {
    Pass(live, ++pass);
    // Readings and records carry times without milliseconds.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime stamp = now.addMSecs(-now.time().msec());
    server.PushEvent(0, stamp);
    if (pass % 5 == 0) server.PushEvent(1, stamp);
  });
  passes.start(args.value(QStringLiteral("interval")).toInt());

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buf[256];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
  });
  QTimer::singleShot(args.value(QStringLiteral("seconds")).toInt() * 1000, &app,
                     &QCoreApplication::quit);
  return app.exec();
}
