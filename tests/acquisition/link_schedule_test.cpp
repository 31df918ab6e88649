// Link assignment and the links' schedule: which devices share a link, passes side by side,
// list changes between links, back-off of dead devices.
#include <gtest/gtest.h>

#include "acquisition/LinkSchedule.h"
#include "reader_test_support.h"

namespace {

DeviceRecord Tcp(int id, const char* host, const char* port) {
  DeviceRecord r = MakeDevice(QString::number(id), id);
  r[kIpAddress] = QString::fromLatin1(host);
  r[kTcpPort] = QString::fromLatin1(port);
  return r;
}

DeviceRecord Serial(int id, const char* port) {
  DeviceRecord r = MakeDevice(QString::number(id), id);
  r[kSerialPort] = QString::fromLatin1(port);
  r[kIpAddress] = QStringLiteral("No use");
  r[kProtocol] = QStringLiteral("Modbus RTU");
  return r;
}

struct AssignmentCase {
  const char* what;
  std::vector<DeviceRecord> devices;
  std::vector<std::vector<int>> links;  // rows of each link, links in order of first device
};

TEST(LinkAssignment, DevicesShareALinkPerSerialPortAndPerEndpoint) {
  const AssignmentCase cases[] = {
      {"one endpoint", {Tcp(1, "10.0.0.1", "502"), Tcp(2, "10.0.0.1", "502")}, {{0, 1}}},
      {"port tells endpoints apart",
       {Tcp(1, "10.0.0.1", "502"), Tcp(2, "10.0.0.1", "503"), Tcp(3, "10.0.0.1", "502")},
       {{0, 2}, {1}}},
      {"host name case and blanks",
       {Tcp(1, "Gateway", "502"), Tcp(2, " gateway ", " 502")},
       {{0, 1}}},
      {"serial ports",
       {Serial(1, "/dev/ttyS0"), Serial(2, "/dev/ttyS1"), Serial(3, "/dev/ttyS0")},
       {{0, 2}, {1}}},
      {"serial beside TCP on the same text",
       {Serial(1, "/dev/ttyS0"), Tcp(2, "10.0.0.1", "502"), Tcp(3, "10.0.0.2", "502")},
       {{0}, {1}, {2}}},
      {"empty list", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<int>> got;
    for (const LinkGroup& g : GroupLinks(c.devices)) got.push_back(g.rows);
    EXPECT_EQ(got, c.links) << c.what;
  }
}

// Drives a schedule without threads: every taken reading finishes at once.
struct Plant {
  LinkSchedule s;
  uint32_t now = 0;
  std::vector<DeviceRecord> devices;
  std::set<int> dead;
  std::vector<int> read;  // sensor ids in reading order

  explicit Plant(std::vector<DeviceRecord> d) : devices(std::move(d)) {
    s.Reset(now, 1000, 8000);
    SetList(devices);
  }
  void SetList(std::vector<DeviceRecord> d) {
    devices = std::move(d);
    s.SetDevices(devices, std::vector<bool>(devices.size(), true), now);
  }
  // Reads whatever is due at the current tick, one reading at a time.
  int Pass() {
    int n = 0;
    LinkJob job;
    while (s.Take(now, 4, job)) {
      read.push_back(job.sensorId);
      s.Finish(job, !dead.count(job.sensorId), true, now, QDateTime());
      ++n;
    }
    return n;
  }
};

TEST(LinkSchedule, LinksTakeTurnsAndABusyLinkHoldsOnlyItself) {
  Plant p({Tcp(1, "a", "502"), Tcp(2, "a", "502"), Tcp(3, "b", "502")});
  LinkJob first, second, third;
  ASSERT_TRUE(p.s.Take(0, 4, first));
  ASSERT_TRUE(p.s.Take(0, 4, second));
  EXPECT_NE(first.link, second.link) << "the other link is read beside the busy one";
  EXPECT_FALSE(p.s.Take(0, 4, third)) << "each link reads its devices in turn";
  p.s.Finish(first, true, true, 0, QDateTime());
  ASSERT_TRUE(p.s.Take(0, 4, third));
  EXPECT_EQ(third.link, first.link);
  EXPECT_EQ(p.s.InFlight(), 2);
}

TEST(LinkSchedule, EachLinkKeepsItsPassAndTheRoundEndsWhenAllHaveOne) {
  Plant p({Tcp(1, "a", "502"), Tcp(2, "b", "502")});
  QDateTime last;
  EXPECT_EQ(p.Pass(), 2);
  EXPECT_TRUE(p.s.TakeRoundEnd(last));
  EXPECT_FALSE(p.s.TakeRoundEnd(last)) << "one end per round";
  p.now = 1000;
  EXPECT_EQ(p.Pass(), 0) << "strictly more than one interval";
  EXPECT_EQ(p.s.TicksUntilNextPass(p.now), 1u);
  p.now = 1001;
  EXPECT_EQ(p.Pass(), 2);
}

// The engine looks at the schedule after a reading only when its link goes on with its pass or
// is due before its next look, and asks for the round end after every reading: a link added or
// removed in the middle of a round counts for that round.
TEST(LinkSchedule, FinishTellsWhenTheLinkIsDueAndTheRoundWaitsForEveryLink) {
  Plant p({Tcp(1, "a", "502"), Tcp(2, "a", "502"), Tcp(3, "b", "502")});
  QDateTime last;
  LinkJob one, three, next;
  ASSERT_TRUE(p.s.Take(0, -1, one));
  ASSERT_TRUE(p.s.Take(0, -1, three));
  EXPECT_EQ(p.s.Finish(three, true, true, 400, QDateTime()), 601u) << "b's next pass";
  EXPECT_FALSE(p.s.TakeRoundEnd(last)) << "a is in its pass";
  p.SetList({Tcp(1, "a", "502"), Tcp(2, "a", "502"), Tcp(3, "b", "502"), Tcp(4, "c", "502"),
             Tcp(5, "d", "502")});
  EXPECT_EQ(p.s.Finish(one, true, true, 0, QDateTime()), 0u) << "device 2 of a is next";
  std::vector<LinkJob> jobs;
  p.s.BeginBatch();
  while (p.s.Take(0, -1, next)) jobs.push_back(next);
  ASSERT_EQ(jobs.size(), 3u) << "device 2, and the new links c and d";
  p.SetList({Tcp(1, "a", "502"), Tcp(2, "a", "502"), Tcp(3, "b", "502"), Tcp(4, "c", "502")});
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_FALSE(p.s.TakeRoundEnd(last)) << "before device " << jobs[k].sensorId << " ends";
    EXPECT_EQ(p.s.Finish(jobs[k], true, true, 0, QDateTime()), 1001u);
  }
  EXPECT_TRUE(p.s.TakeRoundEnd(last)) << "d left the list: its reading in flight holds no round";
  EXPECT_EQ(p.s.Finish(jobs[2], true, true, 0, QDateTime()), LinkSchedule::kNoPass);
  EXPECT_FALSE(p.s.TakeRoundEnd(last));
  // A reading that outlasts its interval (a timeout as long as the pause): due at once.
  Plant slow({Tcp(1, "a", "502")});
  ASSERT_TRUE(slow.s.Take(0, -1, one));
  EXPECT_EQ(slow.s.Finish(one, false, true, 1500, QDateTime()), 0u);
}

TEST(LinkSchedule, ListChangesMoveDevicesBetweenLinksWithTheirBackoff) {
  Plant p({Tcp(1, "a", "502"), Tcp(2, "b", "502")});
  p.dead = {1};
  for (int i = 0; i < 3; ++i, p.now += 1001) p.Pass();
  ASSERT_NE(p.s.BackoffOf(1), nullptr);
  EXPECT_GT(p.s.BackoffOf(1)->periodMs, 0u);
  // Device 1 moves to endpoint b, device 3 is new, device 2 leaves.
  p.SetList({Tcp(3, "a", "502"), Tcp(1, "b", "502")});
  ASSERT_NE(p.s.BackoffOf(1), nullptr) << "a device keeps its back-off on its new link";
  EXPECT_EQ(p.s.BackoffOf(1)->failures, 3);
  EXPECT_EQ(p.s.BackoffOf(2), nullptr) << "a device that left is forgotten";
  p.read.clear();
  p.Pass();
  EXPECT_EQ(p.read, std::vector<int>{3}) << "device 1 waits out its back-off";
}

// A dead device: three failures at full pace, then its period doubles up to the maximum;
// the first good answer brings it back to every pass.
TEST(LinkSchedule, DeadDeviceBacksOffAndRecoversOnItsFirstAnswer) {
  Plant p({Tcp(1, "a", "502"), Tcp(2, "a", "502")});
  p.dead = {1};
  std::vector<uint32_t> deadReads;
  for (p.now = 0; p.now < 40000; p.now += 1001) {
    p.read.clear();
    p.Pass();
    EXPECT_EQ(std::count(p.read.begin(), p.read.end(), 2), 1) << "the device behind it: " << p.now;
    if (std::count(p.read.begin(), p.read.end(), 1)) deadReads.push_back(p.now / 1001);
  }
  // Passes 0,1,2 fail; then periods of 2, 4, 8 (the maximum), 8 ... passes.
  EXPECT_EQ(deadReads, (std::vector<uint32_t>{0, 1, 2, 4, 8, 16, 24, 32}));
  p.dead.clear();
  p.now += 8 * 1001;
  p.Pass();
  p.now += 1001;
  p.read.clear();
  p.Pass();
  EXPECT_EQ(p.read, (std::vector<int>{1, 2})) << "full pace after the first good answer";
}

TEST(LinkSchedule, FailedDevicesTakeAtMostTheirShareOfTheLanes) {
  std::vector<DeviceRecord> d;
  for (int i = 1; i <= 6; ++i) d.push_back(Tcp(i, QByteArray::number(i).constData(), "502"));
  Plant p(d);
  p.dead = {1, 2, 3, 4, 5, 6};
  p.Pass();
  p.now = 1001;
  LinkJob job;
  int taken = 0;
  while (p.s.Take(p.now, 4, job)) ++taken;
  EXPECT_EQ(taken, 4) << "two lanes stay free for answering devices";
}

}  // namespace

// The engine takes every due device at once, links in list order, so each device keeps its
// place in the burst from pass to pass; serial lines are left to the lanes.
TEST(LinkSchedule, EngineBatchTakesTcpLinksInListOrderEveryPass) {
  Plant p({Tcp(1, "a", "502"), Serial(2, "/dev/ttyS0"), Tcp(3, "b", "502"), Tcp(4, "c", "502")});
  for (const uint32_t now : {0u, 1001u, 2002u}) {
    p.now = now;
    std::vector<LinkJob> jobs;
    LinkJob job;
    p.s.BeginBatch();
    while (p.s.Take(now, -1, job, LinkKinds::Tcp)) jobs.push_back(job);
    std::vector<int> ids;
    for (const LinkJob& j : jobs) ids.push_back(j.sensorId);
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4})) << now;
    for (const LinkJob& j : jobs) p.s.Finish(j, true, true, now, QDateTime());
    // A serial pass due meanwhile is the lanes' business.
    ASSERT_TRUE(p.s.Take(now, 4, job, LinkKinds::Serial));
    EXPECT_EQ(job.sensorId, 2);
    p.s.Finish(job, true, true, now, QDateTime());
  }
}
