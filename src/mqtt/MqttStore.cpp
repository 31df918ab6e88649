/*
 * Keeps the publisher's progress in the logger's SQLite database. mqtt_cursor holds one row per
 * broker with the last measured_data id sent, and mqtt_retained holds the retained topics recorded
 * for each broker. On the first Cursor call for a broker, the single "records" cursor of the older
 * layout is taken over, or the cursor starts at the newest stored row.
 */
#include "mqtt/MqttStore.h"

#include <optional>

namespace mqtt {

namespace {

const QString kOldCursor = QStringLiteral("records");

void CreateTables(storage::Connection& db) {
  db.Exec("create table if not exists mqtt_cursor ( name text primary key, last_id integer );");
  db.Exec(
      "create table if not exists mqtt_retained ( broker text, topic text, "
      "primary key ( broker, topic ) );");
}

// A broker key of "localhost:1883" gives the cursor name "records@localhost:1883".
QString CursorName(const QString& broker) {
  return kOldCursor + '@' + broker;
}

void WriteCursor(storage::Connection& db, const QString& name, long long lastId) {
  storage::Statement st(db,
                        "insert or replace into mqtt_cursor ( name, last_id ) values "
                        "( :Pname, :Plastid );");
  st.BindText("Pname", name).BindInt("Plastid", lastId).Execute();
}

std::optional<long long> ReadCursor(storage::Connection& db, const QString& name) {
  storage::Statement st(db, "select last_id from mqtt_cursor where name = :Pname;");
  st.BindText("Pname", name);
  if (st.Next()) return st.Int(0);
  return std::nullopt;
}

bool HasTable(storage::Connection& db, const char* name) {
  storage::Statement st(db, "select 1 from sqlite_master where type = 'table' and name = :Pname;");
  return st.BindText("Pname", QString::fromLatin1(name)).Next();
}

}  // namespace

MqttStore::MqttStore(const QString& dbPath, QString broker)
    : db_(QStringLiteral("MqttConnection"), dbPath), broker_(std::move(broker)) {
  CreateTables(db_);
}

long long MqttStore::Cursor(const QString& prefix, const QString& node) {
  if (const auto c = ReadCursor(db_, CursorName(broker_))) return *c;
  storage::Transaction tx(db_);
  bool anyBroker = false;
  {
    // The old cursor is adopted only while no per-broker cursor exists at all. The first broker
    // after the layout change inherits it; brokers added later do not.
    storage::Statement any(db_, "select 1 from mqtt_cursor where name like 'records@%';");
    anyBroker = any.Next();
  }
  const auto old = anyBroker ? std::nullopt : ReadCursor(db_, kOldCursor);
  long long last = 0;
  if (old) {
    last = *old;
    TakeOverOldLayout(prefix, node);
  } else {
    storage::Guard([&] {
      // With no old cursor, publishing starts after the highest existing id so stored history is
      // not sent again; an empty table gives 0.
      storage::Statement st(db_, "select coalesce( max( id ), 0 ) from measured_data;");
      if (st.Next()) last = st.Int(0);
    });
  }
  // Written inside the same transaction as the takeover, so the cursor and the retained topics are
  // committed together.
  WriteCursor(db_, CursorName(broker_), last);
  tx.Commit();
  return last;
}

// The devices that the single-cursor layout marked as published, with or without discovery.
void MqttStore::TakeOverOldLayout(const QString& prefix, const QString& node) {
  // Each device of the older layout's mqtt_device table becomes a retained state topic for this
  // broker. A device also gets a discovery topic when its discovery column is non-zero.
  if (!HasTable(db_, "mqtt_device")) return;
  std::vector<QByteArray> topics;
  storage::Statement st(db_, "select sensor_id, discovery from mqtt_device;");
  while (st.Next()) {
    const int id = int(st.Int(0));
    topics.push_back(StateTopic(prefix, id));
    if (st.Int(1) != 0) topics.push_back(DiscoveryTopic(node, id));
  }
  for (const QByteArray& t : topics) AddRetainedTopic(t);
}

void MqttStore::SaveCursor(long long lastId) {
  WriteCursor(db_, CursorName(broker_), lastId);
}

std::vector<RecordRow> MqttStore::RowsAfter(long long afterId, int limit) {
  std::vector<RecordRow> rows;
  storage::Guard([&] {
    storage::Statement st(db_,
                          "select id, sensor_id, dt, measured_value, status, alarm from "
                          "measured_data where id > :Pafter order by id limit :Plimit;");
    // Returns the rows with an id strictly above afterId, in id order and at most limit of them,
    // so the last row's id can serve as the next afterId.
    st.BindInt("Pafter", afterId).BindInt("Plimit", limit);
    while (st.Next())
      rows.push_back(
          {st.Int(0), int(st.Int(1)), st.Text(2), st.Double(3), int(st.Int(4)), int(st.Int(5))});
  });
  return rows;
}

std::set<QByteArray> MqttStore::RetainedTopics() {
  std::set<QByteArray> out;
  storage::Statement st(db_, "select topic from mqtt_retained where broker = :Pbroker;");
  st.BindText("Pbroker", broker_);
  while (st.Next()) out.insert(st.Text(0).toUtf8());
  return out;
}

// "insert or ignore" makes recording an already known topic a no-op.
void MqttStore::AddRetainedTopic(const QByteArray& topic) {
  storage::Statement st(db_,
                        "insert or ignore into mqtt_retained ( broker, topic ) values "
                        "( :Pbroker, :Ptopic );");
  st.BindText("Pbroker", broker_).BindText("Ptopic", QString::fromUtf8(topic)).Execute();
}

void MqttStore::ForgetRetainedTopic(const QByteArray& topic) {
  storage::Statement st(db_,
                        "delete from mqtt_retained where broker = :Pbroker and topic = :Ptopic;");
  st.BindText("Pbroker", broker_).BindText("Ptopic", QString::fromUtf8(topic)).Execute();
}

// Uses its own connection to set every broker's cursor to lastId. When no per-broker cursor exists
// yet, the "records" row written here is the one Cursor adopts next.
void MqttStore::SetCursor(const QString& dbPath, long long lastId) {
  storage::Connection db(QStringLiteral("MqttCursorTool"), dbPath);
  CreateTables(db);
  storage::Statement st(db, "update mqtt_cursor set last_id = :Plastid;");
  st.BindInt("Plastid", lastId).Execute();
  if (!ReadCursor(db, kOldCursor)) WriteCursor(db, kOldCursor, lastId);
}

}  // namespace mqtt
