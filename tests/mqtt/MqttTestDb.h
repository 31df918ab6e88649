#pragma once
// A real database file for the publisher tests, with the logger's schema and rows of
// measured_data inserted as the logger inserts them.
#include <QDateTime>
#include <QTemporaryDir>

#include "storage/Database.h"
#include "storage/Schema.h"

class MqttTestDb {
 public:
  MqttTestDb() : path_(dir_.filePath("Climora.db")), db_("TestConnection", path_) {
    storage::SetUpSchema(db_);
  }
  const QString& path() const { return path_; }
  storage::Connection& db() { return db_; }

  // Inserts n periodic records of one device, one second apart; returns the last id.
  long long Insert(int sensorId, int n, double value = 20.5, int status = 0, int alarm = 0) {
    storage::Transaction tx(db_);
    storage::Statement st(
        db_,
        "insert into measured_data ( sensor_id, dt, measured_value, status, "
        "alarm ) values ( :Psensorid, :Pdt, :Pmeasuredvalue, :Pstatus, :Palarm );");
    for (int i = 0; i < n; ++i) {
      st.BindInt("Psensorid", sensorId).BindDateTime("Pdt", next_);
      st.BindDouble("Pmeasuredvalue", value).BindInt("Pstatus", status).BindInt("Palarm", alarm);
      st.Execute();
      st.Reset();
      next_ = next_.addSecs(1);
    }
    tx.Commit();
    return db_.LastInsertId();
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  storage::Connection db_;
  QDateTime next_{QDate(2024, 3, 5), QTime(14, 30)};
};
