#pragma once
// The publisher's own connection to the database: the record cursor (the last measured_data id
// the broker acknowledged, in order), the devices whose retained topics were written, and the
// rows still to publish. The tables are created when missing.
#include <QString>
#include <map>
#include <vector>

#include "mqtt/MqttDocuments.h"
#include "storage/Database.h"

namespace mqtt {

class MqttStore {
 public:
  explicit MqttStore(const QString& dbPath);  // throws storage::DbError

  // The cursor; a new cursor starts after the last row stored at that moment, so records
  // stored before publishing was first enabled are not sent.
  long long Cursor();
  void SaveCursor(long long lastId);
  // Up to limit rows with an id above afterId, in id order; empty on a database error.
  std::vector<RecordRow> RowsAfter(long long afterId, int limit);

  // Devices with retained topics: id -> whether a discovery document is out for it.
  std::map<int, bool> PublishedDevices();
  void SetPublishedDevice(int id, bool discovery);
  void ForgetPublishedDevice(int id);

  // Places the cursor (tools and tests: 0 sends every stored row).
  storage::Connection& connection() { return db_; }

  static void SetCursor(const QString& dbPath, long long lastId);

 private:
  storage::Connection db_;
};

}  // namespace mqtt
