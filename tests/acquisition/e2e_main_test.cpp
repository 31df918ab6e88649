// Climora's main window offscreen against climora-sim: values and colours in the grid,
// transition and periodic records in the database, and a prompt close while communication runs.
#include <gtest/gtest.h>

#include "core/LoggerCore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>

#include "devices/DeviceList.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/Settings.h"
#include "sim_process.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"

namespace {


// Maps each sensor name to the set of distinct statuses stored for it.
struct StoredCounts {
  std::map<QString, std::set<int>> statusByName;
};

// Opens its own connection on each call, so it sees whatever the logger has committed by then. The
// left join keeps measurements even when no sensor row matches.
StoredCounts Stored(const QString& path) {
  storage::Connection c(QStringLiteral("check"), path);
  storage::Statement s(c,
                       "select sensor.name, measured_data.status from measured_data left join "
                       "sensor on sensor.id = measured_data.sensor_id;");
  StoredCounts out;
  while (s.Next()) out.statusByName[s.Text(0)].insert(int(s.Int(1)));
  return out;
}

TEST(EndToEnd, MainWindowShowsStoresAndClosesPromptly) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
  const int mb = sim.port("modbus-tcp");
  int closedPort = 0;
  {
    // Listening on port 0 lets the system pick a free port. The server closes at the end of this
    // block, so nothing listens there afterwards and device D's connects are refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    closedPort = probe.serverPort();
  }

  QTemporaryDir dir;
  AppContext ctx;
  ctx.applicationFolder = dir.path() + '/';
  ctx.iniPath = dir.filePath("Climora.INI");
  ctx.dbPath = dir.filePath("Climora.db");
  {
    storage::Connection db(QStringLiteral("setup"), ctx.dbPath);
    storage::SetUpSchema(db);
    for (const DeviceRecord& r :
         {SimDevice("A normal", 0, mb, 1), SimDevice("B high", 20, mb, 2),
          SimDevice("C sensor", 30, mb, 3), SimDevice("D refused", 0, closedPort, 4)})
      ASSERT_TRUE(devicelist::Insert(db, r).isEmpty());
    QFile ini(ctx.iniPath);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Small pause, save and timeout values keep the waits below short.
    ini.write("[PC]\nPAUSE_INTERVAL=2\nSAVE_INTERVAL=3\nCOMM_TIMEOUT=1\n");
  }
  ScriptedPrompter prompter;
  LoggerCore core(ctx.dbPath);
  ctx.core = &core;
  // The core must be set into ctx before the form is built. ctx.settings then points into the
  // settings form, which is built with main.
  auto main = std::make_unique<TClimoraForm>(ctx, prompter);
  auto settings = std::make_unique<TSettingsForm>(main.get(), ctx.iniPath, prompter);
  ctx.settingsForm = settings.get();
  ctx.settings = &settings->Held();
  main->show();
  main->ActStartExecute();
  // When start fails, the first prompt's text is printed as the reason.
  ASSERT_TRUE(main->ActStop->isEnabled())
      << (prompter.asked.empty() ? std::string() : prompter.asked.front().text.toStdString());

  QTableWidget* grid = main->DGrid;
  auto cell = [&](int row, int col) {
    QTableWidgetItem* it = grid->item(row, col);
    return it ? it->text() : QString();
  };
  // Waits up to 10000 ms until column 5 of all four rows holds text.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int r = 0; r < 4; ++r)
          if (cell(r, 5).isEmpty()) return false;
        return true;
      },
      10000));
  EXPECT_EQ(cell(0, 0), QStringLiteral("OK"));
  EXPECT_FALSE(cell(0, 4).isEmpty()) << "read date-time";
  EXPECT_EQ(cell(1, 5), QStringLiteral("35.0"));
  // B's 35.0 shows on red, while D's communication error row shows on black.
  EXPECT_EQ(grid->item(1, 5)->background().color(), QColor(Qt::red));
  EXPECT_EQ(cell(2, 0), QStringLiteral("Sensor ?"));
  EXPECT_EQ(cell(2, 5), QStringLiteral("---"));
  EXPECT_EQ(cell(3, 0), QStringLiteral("Error"));
  EXPECT_EQ(grid->item(3, 5)->background().color(), QColor(Qt::black));

  // Transitions at once, periodic records after the save interval.
  ASSERT_TRUE(
      WaitUntil([&] { return Stored(ctx.dbPath).statusByName["A normal"].count(0) > 0; }, 8000));
  const StoredCounts stored = Stored(ctx.dbPath);
  EXPECT_EQ(stored.statusByName.at("B high"), (std::set<int>{2, 4}));
  EXPECT_EQ(stored.statusByName.at("C sensor"), (std::set<int>{-101}));
  EXPECT_EQ(stored.statusByName.at("D refused"), (std::set<int>{-100}));

  // The queued Yes answers the close confirmation. Closing must then finish within 1500 ms, even
  // though reading is still running.
  prompter.answers.push_back(QMessageBox::Yes);
  QElapsedTimer t;
  t.start();
  main->close();
  EXPECT_LT(t.elapsed(), 1500) << "closing with communication running";
  EXPECT_TRUE(main->isHidden());
  // Settings is destroyed before main, the form it was built with.
  settings.reset();
  main.reset();
}

}  // namespace
