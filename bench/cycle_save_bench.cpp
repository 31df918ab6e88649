// Periodic save of 254 devices: milliseconds per save with every row in one transaction, and
// with one commit per row. Usage: cycle_save_bench [saves per mode, default 40]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "acquisition/RedirSave.h"
#include "cycle_bench_host.h"
#include "storage/Schema.h"

namespace {

// Opens its own connection and times saves calls of SavePeriodicRecords, each storing the host's
// current rows at one timestamp; returns the mean milliseconds per save and prints a note when
// fewer than saves × devices rows were stored.
double MsPerSave(BenchHost& host, const QString& path, SaveMode mode, int saves) {
  storage::Connection db(QStringLiteral("DBConnectionRedir"), path);
  QDateTime t(QDate(2024, 1, 1), QTime(0, 0, 0));
  if (mode == SaveMode::CommitPerRow) t = t.addDays(1);  // its own seconds: nothing refused
  QElapsedTimer timer;
  timer.start();
  int stored = 0;
  // t.addSecs(i) gives every save its own second, so save 3 is stamped 00:00:03 of its day.
  for (int i = 0; i < saves; ++i) stored += SavePeriodicRecords(db, host.TakeSaveRows(), t.addSecs(i), mode).saved;
  const double ms = double(timer.nsecsElapsed()) / 1e6 / saves;
  if (stored != saves * host.DeviceCount())
    std::printf("  (only %d rows stored)\n", stored);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int saves = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Climora.db"));
  {
    storage::Connection setup(QStringLiteral("DBConnection"), path);
    storage::SetUpSchema(setup);
  }
  std::vector<DeviceRecord> rows;
  for (int i = 1; i <= 254; ++i) rows.push_back(BenchDevice(i, "127.0.0.1", 1502, i, 0));
  BenchHost host(rows);
  // Values 20.01 to 22.54 make each row differ, and the states exist before TakeSaveRows reads
  // them.
  for (int i = 1; i <= 254; ++i) host.states[i].value = 20.0 + i / 100.0;

  // Both modes write into the same file, one after the other, CommitPerRow on the following day.
  const double one = MsPerSave(host, path, SaveMode::OneTransaction, saves);
  const double perRow = MsPerSave(host, path, SaveMode::CommitPerRow, saves);
  std::printf("periodic save of 254 devices, %d saves each (WAL, synchronous NORMAL)\n", saves);
  std::printf("  one transaction : %8.2f ms per save\n", one);
  std::printf("  commit per row  : %8.2f ms per save\n", perRow);
  std::printf("  ratio           : %8.1fx\n", perRow / one);
  return 0;
}
