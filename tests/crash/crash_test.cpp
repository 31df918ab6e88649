// Crash safety of the real programs against climora-sim, all on one data folder:
// - climorad killed with SIGKILL at random moments (seeded; the seed is printed, CLIMORA_SEED
//   repeats a run): the database stays whole, no stored row is lost or invented, and the
//   restarted service logs on;
// - SIGTERM and SIGINT to climorad and to the desktop program (offscreen): exit code 0 within
//   2 s, the last periodic save stored for every device, no write-ahead files left.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <random>

#include "crash/logger_process.h"
#include "storage/Database.h"

namespace {

constexpr int kDevices = 8;  // the start check wants a reading interval of 4 s for 8 devices
constexpr int kPause = 4;
constexpr int kSave = 5;
constexpr int kKillRounds = 8;

struct Folder {
  QTemporaryDir dir;
  QString db() const { return dir.filePath("Climora.db"); }
};

long long Rows(const Folder& f) {
  return QueryInt(f.db(), "select count(*) from measured_data;").value_or(-1);
}

// The newest periodic save: a time at which every device has a record.
QDateTime LastFullSave(const Folder& f) {
  const auto dts = QueryTexts(
      f.db(), QStringLiteral("select dt from measured_data group by dt having count(distinct "
                             "sensor_id) = %1 order by dt desc limit 1;")
                  .arg(kDevices));
  return dts && !dts->isEmpty() ? storage::ParseDateTime(dts->front()) : QDateTime();
}

// Waits until a periodic save later than since is stored.
bool SavedAfter(const Folder& f, const QDateTime& since, int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    const QDateTime last = LastFullSave(f);
    if (last.isValid() && last > since) return true;
    QThread::msleep(100);
  }
  return false;
}

// The stored records as the next opener sees them: whole, every row of a known device at a
// readable time.
void ExpectSound(const Folder& f) {
  EXPECT_EQ(QueryTexts(f.db(), "pragma integrity_check;").value_or(QStringList{"no answer"}),
            QStringList{"ok"});
  EXPECT_EQ(QueryInt(f.db(),
                     "select count(*) from measured_data where sensor_id is null or "
                     "sensor_id not in (select id from sensor);"),
            0LL)
      << "rows of no device";
  const auto dts = QueryTexts(f.db(), "select dt from measured_data;");
  ASSERT_TRUE(dts);
  for (const QString& dt : *dts)
    ASSERT_TRUE(storage::ParseDateTime(dt).isValid()) << dt.toStdString();
}

void ExpectNoWriteAheadFiles(const Folder& f) {
  EXPECT_FALSE(QFile::exists(f.db() + "-wal"));
  EXPECT_FALSE(QFile::exists(f.db() + "-shm"));
}

enum class Program { Service, Desktop };

std::unique_ptr<ChildProcess> Launch(Program p, const Folder& f, int run) {
  const QString log = f.dir.filePath(QStringLiteral("run-%1.log").arg(run));
  if (p == Program::Service)
    return std::make_unique<ChildProcess>(
        CLIMORA_BINARY_DIR "/climorad",
        QStringList{"--data-dir", f.dir.path(), "--web-dir", CLIMORA_BINARY_DIR "/Web"}, log);
  // The desktop program keeps its data beside itself; its single-instance lock goes into the
  // folder too, so it runs beside any other copy.
  QDir(f.dir.path()).mkpath("tmp");
  return std::make_unique<ChildProcess>(
      f.dir.filePath("Climora"), QStringList{}, log,
      QStringList{"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + f.dir.filePath("tmp")});
}

struct SignalCase {
  Program program;
  int sig;
  const char* name;
};

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.Log().toStdString();
    FolderSetup setup;
    setup.devices = kDevices;
    setup.pauseInterval = kPause;
    setup.saveInterval = kSave;
    setup.modbusPort = sim_.modbusPort();
    setup.webPort = FreePort();
    ASSERT_EQ(WriteDataFolder(folder_.dir.path(), setup), QString());
    ASSERT_TRUE(QFile::copy(CLIMORA_BINARY_DIR "/Climora", folder_.dir.filePath("Climora")));
    const char* fixed = std::getenv("CLIMORA_SEED");
    seed_ = fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::printf("crash test seed %u (CLIMORA_SEED=%u repeats it)\n", seed_, seed_);
    random_.seed(seed_);
  }

  // Starts the program and waits until it has stored a periodic save of its own.
  std::unique_ptr<ChildProcess> StartLogging(Program p) {
    const QDateTime started = QDateTime::currentDateTime();
    auto child = Launch(p, folder_, ++runs_);
    EXPECT_TRUE(SavedAfter(folder_, started, (kPause + kSave + 10) * 1000))
        << "no new periodic save after the start; output:\n"
        << child->Log().toStdString();
    return child;
  }

  Folder folder_;
  Simulator sim_{CLIMORA_SIM_PATH, folder_.dir.filePath("sim.log")};
  unsigned seed_ = 0;
  std::mt19937 random_;
  int runs_ = 0;
};

TEST_F(CrashSafety, KilledOrSignalledLosesAndInventsNoRecord) {
  for (int round = 1; round <= kKillRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "SIGKILL round " << round << ", seed " << seed_);
    auto child = StartLogging(Program::Service);
    ASSERT_FALSE(HasFailure());
    QThread::msleep(std::uniform_int_distribution<int>(0, 2 * kSave * 1000)(random_));
    const long long before = Rows(folder_);
    ASSERT_TRUE(child->Signal(SIGKILL));
    ASSERT_TRUE(child->Wait(5000));
    ASSERT_EQ(child->TermSignal(), SIGKILL) << child->Log().toStdString();
    EXPECT_GE(Rows(folder_), before) << "rows lost by the kill";
    ExpectSound(folder_);
    ASSERT_FALSE(HasFailure());
  }

  const SignalCase cases[] = {
      {Program::Service, SIGTERM, "climorad SIGTERM"},
      {Program::Service, SIGINT, "climorad SIGINT"},
      {Program::Desktop, SIGTERM, "Climora SIGTERM"},
      {Program::Desktop, SIGINT, "Climora SIGINT"},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed_);
    auto child = StartLogging(c.program);
    ASSERT_FALSE(HasFailure());
    QThread::msleep(std::uniform_int_distribution<int>(0, kSave * 1000)(random_));
    const long long before = Rows(folder_);
    const QDateTime signalled = QDateTime::currentDateTime();
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(child->Signal(c.sig));
    ASSERT_TRUE(child->Wait(2000)) << "still running 2 s after the signal";
    std::printf("%s: ended after %lld ms\n", c.name, took.elapsed());
    EXPECT_TRUE(child->Exited() && child->ExitCode() == 0)
        << "exit code " << child->ExitCode() << ", signal " << child->TermSignal() << "\n"
        << child->Log().toStdString();
    ExpectNoWriteAheadFiles(folder_);
    EXPECT_GE(Rows(folder_), before);
    const QDateTime last = LastFullSave(folder_);
    EXPECT_GE(last, signalled.addMSecs(-kSave * 1000 - 1000))
        << "the last save before the signal is missing; newest full save "
        << last.toString(Qt::ISODateWithMs).toStdString();
    ExpectSound(folder_);
  }
}

}  // namespace
