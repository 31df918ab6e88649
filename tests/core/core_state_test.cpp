// The core keeps every device's own state whatever happens to the list: adds, edits that
// re-sort it, deletes, Stop and Start. The polling thread is held on its first read, so the
// readings of a case are exactly the ones it applies.
#include <gtest/gtest.h>

#include <variant>

#include "acquisition/Devicereader.h"
#include "core/LoggerCore.h"
#include "reader_test_support.h"
#include "support/TestUtil.h"

namespace {

// A device of the list, named so that its position follows the name.
DeviceRecord Dev(int id, const char* name) {
  return MakeDevice(QString::fromLatin1(name), id);
}

struct Read {
  int id;
  double value;  // -100 stands for a communication error
};
struct List {
  std::vector<DeviceRecord> devices;  // in list order
};
struct Start {};
struct Stop {};
struct Expect {
  int id;
  double value;
  int state;
  bool read;
};
struct ExpectValues {
  std::vector<double> values;  // /values.cgi entries after the header entry
};
struct ExpectSave {
  std::vector<std::pair<int, int>> rows;  // sensor id and status, in list order
};
struct ExpectTransition {
  int id;
  double value;
  bool pending;
};
using Step =
    std::variant<Read, List, Start, Stop, Expect, ExpectValues, ExpectSave, ExpectTransition>;

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const std::vector<DeviceRecord> kAbc = {Dev(1, "A"), Dev(2, "B"), Dev(3, "C")};

const Case kCases[] = {
    {"new_device_sorting_first_starts_unread",
     {List{kAbc}, Start{}, Read{2, 35.0}, Read{3, 25.0}, Stop{},
      List{{Dev(4, "0 first"), Dev(1, "A"), Dev(2, "B"), Dev(3, "C")}}, Expect{4, 0.0, 0, false},
      Expect{2, 35.0, 2, true}, Expect{3, 25.0, 0, true}, ExpectValues{{0.0, 0.0, 35.0, 25.0}},
      Start{},
      // B stays high: no "Return" and no second "began"
      Read{2, 35.0}, ExpectTransition{2, 35.0, false}}},
    {"edit_resorts_and_state_follows_the_device",
     {List{kAbc}, Start{}, Read{1, 10.0}, Read{3, 35.0},
      List{{Dev(2, "B"), Dev(3, "C"), Dev(1, "Z renamed")}}, Expect{1, 10.0, 1, true},
      Expect{3, 35.0, 2, true}, Expect{2, 0.0, 0, false}, ExpectValues{{0.0, 35.0, 10.0}},
      Read{1, 25.0}, ExpectTransition{1, 25.0, true}}},
    {"delete_forgets_only_that_device",
     {List{kAbc}, Start{}, Read{1, 10.0}, Read{2, 35.0}, Read{3, 25.0},
      List{{Dev(1, "A"), Dev(3, "C")}}, Expect{3, 25.0, 0, true}, ExpectValues{{10.0, 25.0}},
      ExpectSave{{{1, 1}, {3, 0}}}}},
    {"save_after_start_stores_fresh_readings_only",
     {List{kAbc}, Start{}, Read{1, 22.0}, Read{2, -100.0}, ExpectSave{{{1, 0}, {2, -100}}}, Stop{},
      Start{}, ExpectSave{{}}, Read{3, 21.0}, ExpectSave{{{3, 0}}}}},
    {"alarm_carries_over_stop_and_start",
     {List{kAbc}, Start{}, Read{1, 10.0}, ExpectTransition{1, 10.0, true}, Stop{}, Start{},
      Read{1, 10.0}, ExpectTransition{1, 10.0, false}, Expect{1, 10.0, 1, true}}},
    {"cold_reading_is_a_value_not_an_error",
     {List{kAbc}, Start{}, Read{1, -150.0}, Expect{1, -150.0, 1, true}, ExpectSave{{{1, 1}}}}},
};

class CoreState : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale::c());
    CoreThreads threads;
    threads.reader = [this](IAcquisitionHost& host, std::mutex& m, RecordStore& store) {
      auto modbus = std::make_unique<FakeModbus>();
      modbus->Hold(true);  // the thread waits on its first read until Stop
      ProtocolWorkers w{std::move(modbus), std::make_unique<FakeYdn>()};
      return std::make_unique<TDeviceReader>(host, db.path, m, std::move(w), nullptr, &store);
    };
    core = std::make_unique<LoggerCore>(db.path, threads);
  }

  void Run(const Step& step) {
    std::visit([this](const auto& s) { Do(s); }, step);
  }
  void Do(const Read& r) {
    DeviceRecord rec;
    for (const DeviceRecord& d : core->Devices())
      if (d[kSensorId].toInt() == r.id) rec = d;
    const Reading reading = r.value == -100.0 ? Reading::Failed(-100, QStringLiteral("Error"))
                                              : Reading::Measured(r.value);
    ASSERT_TRUE(core->ApplyReading(rec, reading, QDateTime::currentDateTime(), last));
    lastId = r.id;
  }
  void Do(const List& l) { core->SetDevices(l.devices); }
  void Do(const Start&) { ASSERT_EQ(core->Start(10, 30, 20).toStdString(), ""); }
  void Do(const Stop&) { core->Stop(); }
  void Do(const Expect& e) {
    const std::optional<DeviceView> v = core->View(e.id);
    ASSERT_TRUE(v) << e.id;
    EXPECT_DOUBLE_EQ(v->value, e.value) << e.id;
    EXPECT_EQ(v->state, e.state) << e.id;
    EXPECT_EQ(v->read, e.read) << e.id;
  }
  void Do(const ExpectValues& e) {
    const web::LiveValues v = core->Values();
    std::vector<double> values(e.values);
    values.insert(values.begin(), 0.0);
    EXPECT_EQ(v.values, values);
  }
  void Do(const ExpectSave& e) {
    std::vector<std::pair<int, int>> rows;
    for (const RowReading& r : core->TakeSaveRows()) rows.emplace_back(r.sensorId, r.status);
    EXPECT_EQ(rows, e.rows);
  }
  void Do(const ExpectTransition& e) {
    EXPECT_EQ(lastId, e.id);
    EXPECT_EQ(last.pending, e.pending);
    if (e.pending) {
      EXPECT_DOUBLE_EQ(last.value, e.value);
    }
  }

  TempDatabase db;
  std::unique_ptr<LoggerCore> core;
  TransitionRecord last;
  int lastId = 0;
};

TEST_P(CoreState, EveryDeviceKeepsItsOwnState) {
  const Case& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    Run(c.steps[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreState, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reading of a device deleted while it was being read is dropped: no state for another
// device, no record.
TEST(CoreStateEdges, ReadingOfADeletedDeviceIsDropped) {
  TempDatabase db;
  LoggerCore core(db.path);
  core.SetDevices(kAbc);
  core.SetDevices({Dev(1, "A")});
  TransitionRecord tr;
  EXPECT_FALSE(core.ApplyReading(Dev(2, "B"), Reading::Measured(35.0), QDateTime(), tr));
  EXPECT_FALSE(tr.pending);
  EXPECT_EQ(core.Values().values, (std::vector<double>{0.0, 0.0}));
}

}  // namespace

namespace {

// A row that breaks the device dialog's rules (written straight into the database, say) is
// listed but never read: no request for another unit, no record, and its status, the notice
// and RefusedDevices say which field and why.
TEST(CoreStateEdges, ARowTheDialogWouldRefuseIsNotRead) {
  QLocale::setDefault(QLocale::c());
  TempDatabase db;
  FakeModbus* modbus = nullptr;
  CoreThreads threads;
  threads.reader = [&](IAcquisitionHost& host, std::mutex& m, RecordStore& store) {
    auto w = std::make_unique<FakeModbus>();
    modbus = w.get();
    modbus->Set(1, 0, {250});
    modbus->Set(231, 0, {250});  // what unit 999 modulo 256 would have read
    return std::make_unique<TDeviceReader>(
        host, db.path, m, ProtocolWorkers{std::move(w), std::make_unique<FakeYdn>()}, nullptr,
        &store);
  };
  LoggerCore core(db.path, threads);
  struct : CoreObserver {
    void OnNotice(const QString& key, const QString& text) override {
      if (key == "devices") notice = text;
    }
    QString notice;
  } seen;
  core.AddObserver(&seen);
  DeviceRecord bad = Dev(2, "B");
  bad[kUnitId] = "999";
  core.SetDevices({Dev(1, "A"), bad});
  const QString why = "Slave/Unit ID must be a whole number from 0 to 255, not \"999\".";
  EXPECT_EQ(core.RefusedDevices(), QStringList{"\"B\": " + why});
  EXPECT_TRUE(seen.notice.contains(why)) << seen.notice.toStdString();
  EXPECT_EQ(core.View(2)->statusText, "Not read: " + why);
  ASSERT_EQ(core.Start(10, 30, 20).toStdString(), "");
  ASSERT_TRUE(WaitUntil([&] { return core.View(1)->read; }));
  QThread::msleep(100);
  for (const FakeModbus::Request& r : modbus->Requests()) EXPECT_EQ(r.link.UnitId, 1);
  core.Shutdown();
  EXPECT_FALSE(core.View(2)->read);
}

}  // namespace
