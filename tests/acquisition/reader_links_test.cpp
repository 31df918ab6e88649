// Links side by side with the program's workers against climora-sim: a black-holed endpoint
// never delays a device on another link; a dead device backs off, keeps one error record and is
// back at full pace on its first good answer.
#include <gtest/gtest.h>

#include <dirent.h>


#include "acquisition/Devicereader.h"
#include "reader_live_fixture.h"
#include "sim_process.h"
#include "support/TestUtil.h"

namespace {

DeviceRecord Dev(const char* name, int port, int unit, int id) {
  DeviceRecord r = SimDevice(QString::fromLatin1(name), 0, port, unit);
  r[kSensorId] = QString::number(id);
  return r;
}

class Links : public LiveReaderTest {
 protected:
  // Reads the rows for one pass with a 1 s timeout; each row's first reading.
  std::map<int, TestHost::Applied> FirstPass(std::vector<DeviceRecord> rows) {
    Start(std::move(rows), 1, 60);
    if (!WaitUntil([&] { return host->PassCount() >= 1; }, 20000)) {
      ADD_FAILURE() << "no pass within 20 s";
      return {};
    }
    reader->StopReading();
    return FirstReadings();
  }
};

#ifdef __linux__
TEST_F(Links, BlackHoledEndpointNeverDelaysAnotherLink) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  DeadTarget dead;
  const int mb = sim.port("modbus-tcp");
  // The black hole first in the list, with a timeout three times the pause interval.
  Start({Dev("dead", dead.Port(), 1, 1), Dev("live", mb, 1, 2), Dev("live 2", mb, 2, 3)}, 3, 60);
  ASSERT_TRUE(WaitUntil([&] { return ReadAt(3).size() >= 5; }, 15000));
  reader->StopReading();
  for (int row : {2, 3}) {
    const auto t = ReadAt(row);
    EXPECT_LT(t.front(), 1000) << "row " << row << " read in the first pass";
    for (size_t i = 1; i < t.size(); ++i)
      EXPECT_LT(t[i] - t[i - 1], 2000) << "row " << row << " waited on the black hole";
  }
  host->Read<int>([&] {
    for (const auto& a : host->applied)
      if (a.row > 1) {
        EXPECT_EQ(a.text, QStringLiteral("OK"));
      }
    return 0;
  });
}
#endif

TEST_F(Links, DeadDeviceBacksOffAndRecoversOnItsFirstAnswer) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Command("fault 1 silent").startsWith("OK"));
  const int mb = sim.port("modbus-tcp");
  Start({Dev("dead", mb, 1, 1), Dev("behind", mb, 2, 2)}, 1, 2);
  // Three failures in a row at full pace, then every second pass (the maximum here).
  ASSERT_TRUE(WaitUntil([&] { return ReadAt(1).size() >= 5; }, 20000));
  const auto dead = ReadAt(1);
  EXPECT_GE(dead[4] - dead[2], 3500) << "two back-off periods of 2 s";
  EXPECT_GE(ReadAt(2).size(), 6u) << "the device behind it is read in (nearly) every pass";
  ASSERT_TRUE(sim.Command("clear 1").startsWith("OK"));
  const size_t before = ReadAt(1).size();
  ASSERT_TRUE(WaitUntil([&] { return ReadAt(1).size() >= before + 4; }, 10000));
  reader->StopReading();
  ASSERT_TRUE(WaitUntil([&] { return reader->ReadState() == -1; }, 5000));
  const auto back = ReadAt(1);
  for (size_t i = before + 1; i < back.size(); ++i)
    EXPECT_LT(back[i] - back[i - 1], 1500) << "full pace after the first good answer";
  // One error record when it fell silent, whatever the failures after it: no flapping.
  const auto records = db.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, -100);
  EXPECT_EQ(records[0].sensorId, 1);
  host->Read<int>([&] {
    EXPECT_EQ(host->applied.back().text, QStringLiteral("OK"));
    return 0;
  });
}

// Every fault the simulator injects reaches the reading as its reason, with the status the
// record keeps.
TEST_F(Links, EachFaultGivesItsReason) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  const struct {
    const char* fault;  // for the unit of the row; empty: none
    int reg;
    const char* status;
    const char* reason;
  } cases[] = {
      {"silent", 0, "Error", "no answer within the timeout"},
      {"truncate 2", 0, "Error", "answer of the wrong length"},
      {"extra 2", 0, "Error", "answer of the wrong length"},
      {"close", 0, "Error", "connection closed by the device"},
      {"exception 4", 0, "Error", "Modbus exception 4 (server device failure)"},
      {"", 99, "Error", "Modbus exception 2 (illegal data address)"},
      {"", 30, "Sensor ?", "sensor error (9999)"},
      {"", 31, "Sensor Comm", "sensor communication error (9998)"},
      {"", 0, "OK", ""},
  };
  const int mb = sim.port("modbus-tcp");
  std::vector<DeviceRecord> rows;
  int unit = 0;
  for (const auto& c : cases) {
    ++unit;
    const QString command = QStringLiteral("fault %1 %2").arg(unit).arg(c.fault);
    ASSERT_TRUE(!*c.fault || sim.Command(command).startsWith("OK")) << c.fault;
    DeviceRecord r = Dev("d", mb, unit, unit);
    r[kRegister] = QString::number(c.reg);
    rows.push_back(r);
  }
  DeviceRecord refused = Dev("refused", 1, 1, unit + 1);  // nothing listens on port 1
  rows.push_back(refused);
  auto first = FirstPass(rows);
  for (int row = 1; row <= unit; ++row) {
    const auto& c = cases[row - 1];
    EXPECT_EQ(first[row].text, QString::fromLatin1(c.status)) << c.fault << " " << c.reg;
    EXPECT_EQ(first[row].reason, QString::fromLatin1(c.reason)) << c.fault << " " << c.reg;
  }
  EXPECT_EQ(first[unit + 1].reason, QStringLiteral("no connection: refused"));
}

// The same for YDN over TCP: the engine's answer checks give the serial line's reasons.
TEST_F(Links, EachYdnTcpFaultGivesItsReason) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  const struct {
    const char* fault;
    const char* reason;
  } cases[] = {
      {"silent", "no answer within the timeout"},
      {"rtn 4", "YDN return code 04 (invalid command)"},
      {"badcrc", "bad CRC or checksum"},
      {"wrongunit", "answer from the wrong address"},
      {"close", "connection closed by the device"},
      {"", ""},
  };
  std::vector<DeviceRecord> rows;
  int unit = 0;
  for (const auto& c : cases) {
    ++unit;
    ASSERT_TRUE(!*c.fault ||
                sim.Command(QStringLiteral("fault %1 %2").arg(unit).arg(c.fault)).startsWith("OK"))
        << c.fault;
    DeviceRecord r = Dev("y", sim.port("ydn-tcp"), unit, unit);
    r[kProtocol] = QStringLiteral("YDN TCP");
    r[kRegister] = QStringLiteral("13");
    rows.push_back(r);
  }
  auto first = FirstPass(rows);
  for (int row = 1; row <= unit; ++row) {
    const auto& c = cases[row - 1];
    EXPECT_EQ(first[row].reason, QString::fromLatin1(c.reason)) << c.fault;
    EXPECT_EQ(first[row].text, QString::fromLatin1(*c.fault ? "Error" : "OK")) << c.fault;
  }
}

#ifdef __linux__
int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// The TCP endpoints share the engine's thread: a reader of one endpoint and a reader of 60
// run on as many threads, all of them in a pass at once (nothing listens: each is refused).
TEST_F(Links, ThreadsDoNotGrowWithTheEndpoints) {
  std::map<int, int> added;
  for (const int endpoints : {1, 60}) {
    std::vector<DeviceRecord> rows;
    for (int i = 0; i < endpoints; ++i) rows.push_back(Dev("d", 1 + i, 1, i + 1));
    const int before = ThreadCount();
    Start(rows, 1, 60);
    ASSERT_TRUE(WaitUntil([&] { return host->PassCount() >= 1; }, 10000));
    added[endpoints] = ThreadCount() - before;
    reader->Terminate();
    reader->Join();
    reader.reset();
  }
  EXPECT_EQ(added[1], added[60]);
  EXPECT_LE(added[60], 3);  // the pacing thread and the engine's
}
#endif

}  // namespace
