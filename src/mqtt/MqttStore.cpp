#include "mqtt/MqttStore.h"

namespace mqtt {

namespace {

void CreateTables(storage::Connection& db) {
  db.Exec("create table if not exists mqtt_cursor ( name text primary key, last_id integer );");
  db.Exec(
      "create table if not exists mqtt_device ( sensor_id integer primary key, "
      "discovery smallint );");
}

void WriteCursor(storage::Connection& db, long long lastId) {
  storage::Statement st(db,
                        "insert or replace into mqtt_cursor ( name, last_id ) values "
                        "( 'records', :Plastid );");
  st.BindInt("Plastid", lastId).Execute();
}

}  // namespace

MqttStore::MqttStore(const QString& dbPath) : db_(QStringLiteral("MqttConnection"), dbPath) {
  CreateTables(db_);
}

long long MqttStore::Cursor() {
  {
    storage::Statement st(db_, "select last_id from mqtt_cursor where name = 'records';");
    if (st.Next()) return st.Int(0);
  }
  long long last = 0;
  storage::Guard([&] {
    storage::Statement st(db_, "select coalesce( max( id ), 0 ) from measured_data;");
    if (st.Next()) last = st.Int(0);
  });
  WriteCursor(db_, last);
  return last;
}

void MqttStore::SaveCursor(long long lastId) {
  WriteCursor(db_, lastId);
}

std::vector<RecordRow> MqttStore::RowsAfter(long long afterId, int limit) {
  std::vector<RecordRow> rows;
  storage::Guard([&] {
    storage::Statement st(db_,
                          "select id, sensor_id, dt, measured_value, status, alarm from "
                          "measured_data where id > :Pafter order by id limit :Plimit;");
    st.BindInt("Pafter", afterId).BindInt("Plimit", limit);
    while (st.Next())
      rows.push_back(
          {st.Int(0), int(st.Int(1)), st.Text(2), st.Double(3), int(st.Int(4)), int(st.Int(5))});
  });
  return rows;
}

std::map<int, bool> MqttStore::PublishedDevices() {
  std::map<int, bool> out;
  storage::Statement st(db_, "select sensor_id, discovery from mqtt_device;");
  while (st.Next()) out[int(st.Int(0))] = st.Int(1) != 0;
  return out;
}

void MqttStore::SetPublishedDevice(int id, bool discovery) {
  storage::Statement st(db_,
                        "insert or replace into mqtt_device ( sensor_id, discovery ) values "
                        "( :Psensorid, :Pdiscovery );");
  st.BindInt("Psensorid", id).BindInt("Pdiscovery", discovery ? 1 : 0).Execute();
}

void MqttStore::ForgetPublishedDevice(int id) {
  storage::Statement st(db_, "delete from mqtt_device where sensor_id = :Psensorid;");
  st.BindInt("Psensorid", id).Execute();
}

void MqttStore::SetCursor(const QString& dbPath, long long lastId) {
  storage::Connection db(QStringLiteral("MqttCursorTool"), dbPath);
  CreateTables(db);
  WriteCursor(db, lastId);
}

}  // namespace mqtt
