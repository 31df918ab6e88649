// What a command changed, found from the configuration before and after it: the rows the
// desktop's commands and the service's reload write.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "accounts/AuditWriter.h"
#include "audit_TestDb.h"
#include "common/IniFile.h"
#include "devices/DeviceList.h"
#include "storage/Sqlcommands.h"

using namespace accounts;

namespace {

// Null gives an empty string so a missing side compares as "". An object prints as compact JSON.
// Any other value is wrapped in a one-element array, so a string "x" prints as ["x"].
QString Json(const QJsonValue& v) {
  if (v.isNull()) return {};
  return QString::fromUtf8(v.isObject()
                               ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

// Only name, register and alarm_high "30" are set. Every other field stays empty, which is why the
// expected device JSON shows "" for them.
DeviceRecord Device(const QString& name, const QString& reg) {
  DeviceRecord r;
  r[kName] = name;
  r[kRegister] = reg;
  r[kAlarmHigh] = "30";
  return r;
}

// Seeds two devices, which the first test expects to get ids 1 and 2, plus a pause interval of 10,
// an encrypted mail password and a condition set named night added through N3, so every kind of
// change has a starting value.
struct ChangesDb : AuditDb {
  QString ini = dir.filePath("Climora.INI");
  IniFile file{ini};
  ChangesDb() {
    EXPECT_EQ(devicelist::Insert(*db, Device("Hall", "1")), "");
    EXPECT_EQ(devicelist::Insert(*db, Device("Cellar", "2")), "");
    file.WriteInt("PC", "PAUSE_INTERVAL", 10);
    file.WriteString("MS", "P3", "A1B2");  // the mail password, stored encrypted
    storage::Statement(*db, Sqlcommands::N3).BindText("Pname", "night").Execute();
  }
  // Flattens each entry into six strings so that whole rows compare with one EXPECT_EQ and a
  // failure prints the row that differs.
  std::vector<QStringList> Rows(const std::vector<AuditEntry>& entries) {
    std::vector<QStringList> out;
    for (const AuditEntry& e : entries)
      out.push_back({e.actor, e.face, e.action, e.object, Json(e.before), Json(e.after)});
    return out;
  }
};

TEST(AuditChanges, DevicesSettingsAndConditionsEachGiveTheirRows) {
  ChangesDb t;
  const ConfigSnapshot before = TakeSnapshot(*t.db, t.ini);
  // A snapshot compared with a fresh one of the unchanged state must give no rows.
  EXPECT_TRUE(ConfigChanges(before, TakeSnapshot(*t.db, t.ini), "a", "desktop").empty());

  DeviceRecord hall = Device("Hall", "1");
  hall[kAlarmHigh] = "35";
  ASSERT_EQ(devicelist::Update(*t.db, hall, 1), "");
  devicelist::Remove(*t.db, "2");
  ASSERT_EQ(devicelist::Insert(*t.db, Device("Attic", "3")), "");
  t.file.WriteInt("PC", "PAUSE_INTERVAL", 20);
  // The stored password changes value, but the expected rows show only "changed", never the text.
  t.file.WriteString("MS", "P3", "C3D4");
  t.file.WriteString("MQTT", "P2", "E5F6");
  // TLS_KEY is masked as "changed" like the passwords, while CERT_FILE below keeps its path.
  t.file.WriteString("WS", "TLS_KEY", "/etc/key.pem");
  t.file.WriteString("WS", "CERT_FILE", "/etc/cert.pem");
  storage::Statement(*t.db, Sqlcommands::N3).BindText("Pname", "day").Execute();
  // Condition 1 is the night set inserted by the fixture, so night gains one alarm for sensor 1.
  t.Exec("insert into mail_cnd (sensor_id, condition_id, alarm) values (1, 1, 2)");

  const auto rows =
      t.Rows(ConfigChanges(before, TakeSnapshot(*t.db, t.ini), "desktop:ana", "desktop"));
  // QJsonDocument writes keys in sorted order, so the template lists them alphabetically. id is a
  // number and every other value is a string.
  auto device = [](const char* name, const char* reg, const char* high, int id) {
    return QStringLiteral(
               R"({"alarm_high":"%3","alarm_low":"","baud_rate":"","data_size":"",)"
               R"("displaying_format":"","hysteresis":"","id":%4,"interface":"","ip_address":"",)"
               R"("measurement_type":"","name":"%1","parity":"","protocol":"","redirect_format":"",)"
               R"("redirect_ip":"","redirect_port":"","register":"%2","serial_port":"",)"
               R"("stop_bits":"","tcp_port":"","unit_id":"","units":"","variable_type":""})")
        .arg(name, reg, high)
        .arg(id);
  };
  // Rows come in this order: device edits, deletes, adds, then settings, then conditions. The
  // settings objects hold only keys that differ. MQTT/P2 and both WS keys did not exist before, so
  // they appear only in after.
  const std::vector<QStringList> expected = {
      {"desktop:ana", "desktop", "device.edit", "device 1 (Hall)", device("Hall", "1", "30", 1),
       device("Hall", "1", "35", 1)},
      {"desktop:ana", "desktop", "device.delete", "device 2 (Cellar)",
       device("Cellar", "2", "30", 2), ""},
      {"desktop:ana", "desktop", "device.add", "device 3 (Attic)", "",
       device("Attic", "3", "30", 3)},
      {"desktop:ana", "desktop", "settings.change", "settings",
       R"({"MS/P3":"changed","PC/PAUSE_INTERVAL":"10"})",
       R"({"MQTT/P2":"changed","MS/P3":"changed","PC/PAUSE_INTERVAL":"20",)"
       R"("WS/CERT_FILE":"/etc/cert.pem","WS/TLS_KEY":"changed"})"},
      {"desktop:ana", "desktop", "settings.change", "notification conditions", R"({"night":[]})",
       R"({"day":[],"night":[{"alarm":2,"sensor_id":1}]})"},
  };
  // Checked first so the loop below cannot index past either vector.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << i;
}

// The desktop's commands: a scope around each writes what it changed, and nothing when the
// command changed nothing (a cancelled dialog).
TEST(AuditChanges, AScopeWritesWhatChangedWithinIt) {
  ChangesDb t;
  QStringList errors;
  AuditWriter w(*t.db, "desktop:ana", kFaceDesktop, t.ini, [&](const QString& e) { errors << e; });
  { AuditScope cancelled(&w); }
  {
    // Leaving the scope writes whatever changed since it opened. The scope just above changed
    // nothing and writes no row.
    AuditScope edit(&w);
    t.file.WriteInt("PC", "PAUSE_INTERVAL", 15);
  }
  { AuditScope none(nullptr); }
  // Mark gives the base snapshot. Each WriteChanges writes the difference from it and returns the
  // next base, so calling it twice writes the insert once.
  ConfigSnapshot base = w.Mark();
  ASSERT_EQ(devicelist::Insert(*t.db, Device("Attic", "3")), "");
  base = w.WriteChanges(base, kActorReload);
  w.WriteChanges(base, kActorReload);  // the new base: nothing more
  EXPECT_EQ(t.Texts("select actor || ' ' || action || ' ' || object || ' ' || after_json "
                    "from audit_trail order by id")
                .mid(0, 1),
            QStringList{R"(desktop:ana settings.change settings {"PC/PAUSE_INTERVAL":"15"})"});
  // Exactly two rows: the empty scope and the scope given nullptr wrote nothing.
  EXPECT_EQ(
      t.Texts("select actor || ' ' || action || ' ' || object from audit_trail order by id"),
      (QStringList{"desktop:ana settings.change settings", "reload device.add device 3 (Attic)"}));
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

  // With the table gone the snapshot cannot be taken. The error goes to the callback instead of a
  // guessed row.
  t.Exec("drop table sensor");  // a snapshot that cannot be read: said, and no rows guessed
  { AuditScope broken(&w); }
  // The broken scope reports two errors. Only the first is checked for its text.
  EXPECT_EQ(errors.size(), 2);
  EXPECT_TRUE(errors.value(0).startsWith("audit trail: ERROR: no such table: sensor"))
      << errors.value(0).toStdString();
  // The row count stays at 2, so the failed snapshot added nothing.
  EXPECT_EQ(t.Int("select count(*) from audit_trail"), 2);
}

}  // namespace
