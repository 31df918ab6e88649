// Helper of the browser tests.
//
//   web_e2e_server --web <folder of the web client> [--port N] [--seconds S] [--interval ms]
// A stand-in for the running program behind the web client: the real web server over a device
// list and live tables that a timer changes like polling passes would, with one device in high
// alarm and one in communication error, and records for the chart (Hall's with an outage of a
// quarter of an hour, ending 25 minutes ago). Prints "PORT <n>" once
// listening and ends after S seconds (default 120) or when stdin closes. Lines on stdin steer it
// (each answered by "DONE <line>"):
//   stop             communication stops: no more passes, /status.cgi says not running
//   start            communication runs again
//   rename <id> <n>  renames a device, which may move it in the list order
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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "web/LiveSource.h"
#include "web/Webserver.h"

namespace {

// The devices, with their names as first stored.
struct Device {
  int id;
  std::string name;
  std::string units;
  const char* format;
};
const std::string kCelsius =
    "\xc2\xb0"
    "C";
std::vector<Device> InitialDevices() {
  return {{4, "Humidity", "%", "0"},
          {2, "Cellar", kCelsius, "0.0"},
          {1, "Hall", kCelsius, "0.0"},
          {3, "Server room", kCelsius, "0.0"}};
}
constexpr int kDeviceCount = 4;

// The device list's order: units, then name, compared byte by byte like the database does.
void SortAsListed(std::vector<Device>& devices) {
  std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    return std::tie(a.units, a.name) < std::tie(b.units, b.name);
  });
}

constexpr int kOutageFirst = 20, kOutageLast = 35;  // Hall's last and next record, in minutes

void FillDatabase(storage::Connection& db, const std::vector<Device>& devices) {
  storage::SetUpSchema(db);
  for (const Device& d : devices) {
    storage::Statement st(db,
                          "insert into sensor ( id, name, units, displaying_format, "
                          "register, serial_port, ip_address, tcp_port, unit_id ) values "
                          "( :Pid, :Pname, :Punits, :Pformat, :Pid, 'No use', '127.0.0.1', "
                          "'1502', '1' );");
    st.BindInt("Pid", d.id).BindText("Pname", QString::fromStdString(d.name));
    st.BindText("Punits", QString::fromStdString(d.units))
        .BindText("Pformat", QString::fromUtf8(d.format));
    st.Execute();
  }
  // An hour of periodic records every minute, and one alarm transition. Hall has none from
  // minute 21 to 34: an outage that the chart shows as a gap.
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime start = now.addSecs(-3600).addMSecs(-now.time().msec());
  storage::Transaction tx(db);
  for (int m = 0; m <= 60; ++m) {
    const QDateTime t = start.addSecs(60 * m);
    for (const Device& d : devices) {
      if (d.id == 1 && m > kOutageFirst && m < kOutageLast) continue;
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

// One polling pass: new values in the live tables, in the devices' list order.
void Pass(LiveTables& live, const std::vector<Device>& listed, int pass) {
  std::lock_guard<std::mutex> g(live.snapshotLock);
  for (size_t i = 0; i < listed.size(); ++i) {
    const size_t row = i + 1;
    switch (listed[i].id) {
      case 4:  // Humidity
        live.rowValue[row] = 45.0 + (pass % 10);
        live.rowStatus[row] = 0;
        break;
      case 2:  // Cellar
        live.rowValue[row] = kCommError;
        live.rowStatus[row] = 3;
        break;
      case 1:  // Hall
        live.rowValue[row] = 21.0 + 0.1 * (pass % 30);
        live.rowStatus[row] = 0;
        break;
      default:  // Server room, high alarm
        live.rowValue[row] = 35.0;
        live.rowStatus[row] = 2;
    }
  }
}

// The live values of the tables and a logger state that the test steers.
class SteeredSource : public web::LiveSource {
 public:
  SteeredSource(const LiveTables& live, const DeviceTable& devices, int intervalMs)
      : table_(live, devices) {
    status_.running = true;
    status_.pauseIntervalSeconds = std::max(1, (intervalMs + 999) / 1000);
  }
  web::LiveValues Values() const override { return table_.Values(); }
  web::LoggerStatus Status() const override {
    std::lock_guard<std::mutex> g(lock_);
    return status_;
  }
  void SetRunning(bool running) {
    std::lock_guard<std::mutex> g(lock_);
    status_.running = running;
  }
  void PassDone(const QDateTime& at) {
    std::lock_guard<std::mutex> g(lock_);
    status_.lastPass = at;
  }

 private:
  web::TableLiveSource table_;
  mutable std::mutex lock_;
  web::LoggerStatus status_;
};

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

// The stand-in program: web server, live tables, passes on a timer and the commands on stdin.
class Stand {
 public:
  Stand(const QString& root, uint16_t port, int intervalMs)
      : devices_(InitialDevices()), source_(live_, deviceTable_, intervalMs) {
    deviceTable_.Assign(std::vector<DeviceRecord>(kDeviceCount));
    setup_.applicationFolder = root;
    setup_.dbPath = root + "Climora.db";
    setup_.live = &source_;
    setup_.port = port;
    db_ = std::make_unique<storage::Connection>(QStringLiteral("HelperConnection"), setup_.dbPath);
    FillDatabase(*db_, devices_);
    SortAsListed(devices_);
    Pass(live_, devices_, 0);
    source_.PassDone(QDateTime::currentDateTime());
    server_ = std::make_unique<TFormWebServer>(setup_);
    passes_.setInterval(intervalMs);
    QObject::connect(&passes_, &QTimer::timeout, [this] { NextPass(); });
    passes_.start();
  }
  TFormWebServer& Server() { return *server_; }

  void Command(const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    if (words[0] == "stop") {
      passes_.stop();
      source_.SetRunning(false);
    } else if (words[0] == "start") {
      source_.SetRunning(true);
      passes_.start();
    } else if (words[0] == "rename" && words.size() >= 3) {
      Rename(words[1].toInt(), line.mid(words[0].size() + words[1].size() + 2).toStdString());
    }
    std::printf("DONE %s\n", line.constData());
    std::fflush(stdout);
  }

 private:
  void NextPass() {
    Pass(live_, devices_, ++pass_);
    // Readings and records carry times without milliseconds.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime stamp = now.addMSecs(-now.time().msec());
    source_.PassDone(now);
    server_->PushEvent(0, stamp);
    if (pass_ % 5 == 0) server_->PushEvent(1, stamp);
  }

  // A renamed device takes its place in the list order; the live rows follow at once.
  void Rename(int id, const std::string& name) {
    storage::Statement st(*db_, "update sensor set name = :Pname where id = :Pid;");
    st.BindText("Pname", QString::fromStdString(name)).BindInt("Pid", id);
    st.Execute();
    for (Device& d : devices_)
      if (d.id == id) d.name = name;
    SortAsListed(devices_);
    Pass(live_, devices_, pass_);
  }

  std::vector<Device> devices_;
  LiveTables live_;
  DeviceTable deviceTable_;
  SteeredSource source_;
  WebServerSetup setup_;
  std::unique_ptr<storage::Connection> db_;
  std::unique_ptr<TFormWebServer> server_;
  QTimer passes_;
  int pass_ = 0;
};

// Reads whole lines from stdin for the stand; quits when stdin closes.
void FollowInput(QCoreApplication& app, Stand& stand, QSocketNotifier& input, QByteArray& buffer) {
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return app.quit();
    buffer.append(buf, n);
    for (qsizetype end; (end = buffer.indexOf('\n')) >= 0;) {
      const QByteArray line = buffer.left(end).trimmed();
      buffer.remove(0, end + 1);
      if (!line.isEmpty()) stand.Command(line);
    }
  });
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

  Stand stand(root, uint16_t(args.value(QStringLiteral("port")).toUInt()),
              args.value(QStringLiteral("interval")).toInt());
  if (!stand.Server().IsListening()) {
    std::fprintf(stderr, "%s\n", qPrintable(stand.Server().ListenError()));
    return 1;
  }
  std::printf("PORT %u\n", unsigned(stand.Server().ListeningPort()));
  std::fflush(stdout);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray buffer;
  FollowInput(app, stand, input, buffer);
  QTimer::singleShot(args.value(QStringLiteral("seconds")).toInt() * 1000, &app,
                     &QCoreApplication::quit);
  return app.exec();
}
