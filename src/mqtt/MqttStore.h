#pragma once
// The publisher's own connection to the database, for one broker (its BrokerKey()): the record
// cursor (the last measured_data id that broker acknowledged, in order), the retained topics
// written there (so that topics no longer wanted can be cleared, also after a restart), and the
// rows still to publish. The tables are created when missing.
//
// Tables: mqtt_cursor ( name, last_id ) holds one row "records@<broker>" per broker; the row
// "records" of the single-cursor layout before it is left as it was. mqtt_retained ( broker,
// topic ) lists the retained topics. The older mqtt_device table is read once, never written.
#include <QByteArray>
#include <QString>
#include <set>
#include <vector>

#include "mqtt/MqttDocuments.h"
#include "storage/Database.h"

namespace mqtt {

class MqttStore {
 public:
  MqttStore(const QString& dbPath, QString broker);  // throws storage::DbError

  // This broker's cursor. A broker without one starts after the last row stored at that
  // moment, so records stored before it was first used are not sent; but the first broker
  // after an update from the single-cursor layout takes over that cursor and that layout's
  // devices (as retained topics under prefix and node), since it is the broker they belong to.
  long long Cursor(const QString& prefix, const QString& node);
  void SaveCursor(long long lastId);
  // Up to limit rows with an id above afterId, in id order; empty on a database error.
  std::vector<RecordRow> RowsAfter(long long afterId, int limit);

  // The retained topics written on this broker and not cleared since.
  std::set<QByteArray> RetainedTopics();
  void AddRetainedTopic(const QByteArray& topic);
  void ForgetRetainedTopic(const QByteArray& topic);

  storage::Connection& connection() { return db_; }

  // Places every broker's cursor, and the one the first broker takes over when no broker has
  // one yet (tools and tests: 0 sends every stored row again).
  static void SetCursor(const QString& dbPath, long long lastId);

 private:
  void TakeOverOldLayout(const QString& prefix, const QString& node);

  storage::Connection db_;
  QString broker_;
};

}  // namespace mqtt
