// Generates a realistic Climora.db for the benchmarks: 254 devices, a periodic record of every
// device every 30 s, and now and then an alarm or error transition between two saves.
//   gen_db <file> [rows (default 50000000)] [devices (default 254)]
// Rows are written straight through sqlite3 in large transactions, oldest first, ending now. The
// file is left without the speed index on dt, so a benchmark can measure before and after it.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "devices/DeviceList.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "storage/Sqlcommands.h"

namespace {

DeviceRecord Device(int i) {
  const bool humidity = i % 3 == 2;
  DeviceRecord r;
  r[kName] = QStringLiteral("Device %1").arg(i + 1, 3, 10, QLatin1Char('0'));
  r[kInterface] = i % 2 ? QStringLiteral("RS485") : QStringLiteral("Ethernet");
  r[kProtocol] = i % 2 ? QStringLiteral("Modbus RTU") : QStringLiteral("Modbus TCP");
  r[kMeasurementType] = humidity ? QStringLiteral("Humidity") : QStringLiteral("Temperature");
  r[kRegister] = QString::number(i);
  r[kVariableType] = QStringLiteral("I");
  r[kDisplayingFormat] = QStringLiteral("0.0");
  r[kUnits] = humidity ? QStringLiteral("%RH") : QStringLiteral("°C");
  r[kAlarmHigh] = humidity ? QStringLiteral("70") : QStringLiteral("30");
  r[kAlarmLow] = humidity ? QStringLiteral("30") : QStringLiteral("15");
  r[kHysteresis] = QStringLiteral("0.5");
  r[kSerialPort] = i % 2 ? QStringLiteral("COM%1").arg(3 + i % 4) : QString::fromLatin1(kNoUse);
  r[kBaudRate] = QStringLiteral("9600");
  r[kParity] = QStringLiteral("NONE");
  r[kDataSize] = QStringLiteral("8");
  r[kStopBits] = QStringLiteral("1");
  r[kIpAddress] = i % 2 ? QString::fromLatin1(kNoUse)
                        : QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 10);
  r[kTcpPort] = QStringLiteral("502");
  r[kUnitId] = QString::number(i % 247 + 1);
  return r;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

// The stored text of a local time, without QDateTime per row.
std::string Stored(const QDateTime& t) {
  return storage::FormatDateTime(t).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_db <file> [rows] [devices]\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const long long rows = argc > 2 ? std::atoll(argv[2]) : 50000000LL;
  const int devices = argc > 3 ? std::atoi(argv[3]) : 254;
  QFile::remove(path);
  {
    storage::Connection c(QStringLiteral("gen"), path);
    storage::SetUpSchema(c);
    for (int i = 0; i < devices; ++i) devicelist::Insert(c, Device(i));
    // Written faster without the speed index; the program or reports_bench builds it afterwards.
    c.Exec("drop index if exists measured_data_dt;");
  }
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
  for (const char* p : {"pragma journal_mode = off;", "pragma synchronous = off;",
                        "pragma cache_size = -1000000;", "pragma temp_store = memory;"})
    Check(sqlite3_exec(db, p, nullptr, nullptr, nullptr), db, p);
  sqlite3_stmt* ins = nullptr;
  Check(sqlite3_prepare_v2(db, Sqlcommands::L1, -1, &ins, nullptr), db, "prepare");

  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> noise(-0.3, 0.3), chance(0.0, 1.0);
  const long long perTick = devices + 1;  // a periodic record each and about one transition
  const long long ticks = rows / perTick + 1;
  QDateTime t = QDateTime::currentDateTime().addSecs(-30 * ticks);
  t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second() / 30 * 30));
  const int transitions[] = {3, 4, 5, 6, -100, -101, -104};

  QElapsedTimer clock;
  clock.start();
  long long written = 0, inTransaction = 0;
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  auto insert = [&](int sensor, const std::string& dt, double v, int status, int alarm) {
    sqlite3_bind_int(ins, 1, sensor);
    sqlite3_bind_text(ins, 2, dt.data(), int(dt.size()), SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, v);
    sqlite3_bind_int(ins, 4, status);
    sqlite3_bind_int(ins, 5, alarm);
    const int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    if (rc == SQLITE_CONSTRAINT) return;  // a local hour that happens twice repeats its times
    Check(rc, db, "insert");
    ++written;
    if (++inTransaction >= 2000000) {
      sqlite3_exec(db, "commit; begin;", nullptr, nullptr, nullptr);
      inTransaction = 0;
      std::fprintf(stderr, "\r%lld rows, %.0f s", written, clock.elapsed() / 1000.0);
    }
  };
  for (long long k = 0; written < rows; ++k, t = t.addSecs(30)) {
    const std::string save = Stored(t), reading = Stored(t.addSecs(-13));
    const double phase = double(k) / 2880.0 * 2 * M_PI;  // one swing a day
    for (int d = 1; d <= devices && written < rows; ++d) {
      // Devices deliver scaled integers: values come in tenths.
      const double v =
          std::round(((d % 3 == 0 ? 50 : 22) + 8 * std::sin(phase + d) + noise(rng)) * 10) / 10;
      const int status = d % 3 == 0 ? (v > 70 ? 2 : v < 30 ? 1 : 0) : (v > 30 ? 2 : v < 15 ? 1 : 0);
      insert(d, save, v, status, 0);
      if (chance(rng) < 1.0 / devices && written < rows) {
        const int code = transitions[std::uniform_int_distribution<int>(0, 6)(rng)];
        insert(d, reading, code <= -100 ? double(code) : v, code, code == 3 || code == 4);
      }
    }
  }
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);
  sqlite3_close(db);
  std::fprintf(stderr, "\n%lld rows for %d devices from %s in %.1f s\n", written, devices,
               qPrintable(QDateTime::currentDateTime().addSecs(-30 * ticks).toString(Qt::ISODate)),
               clock.elapsed() / 1000.0);
  return 0;
}
