/*
 * Holds every SQL text the program runs as a compile-time constant, grouped by the part of the
 * program that runs it: schema setup, the device list, maintenance, logging, notification
 * settings, history queries, the chart and the web server. Parameters are named with a :P prefix
 * and bound by the caller. Only W2 is put together at run time, from its head, its tail and a list
 * of integer ids. measured_data and mail_cnd refer to sensor through sensor_id, and mail_cnd
 * refers to mail_cnd_list through condition_id. D4 and D5 clear a sensor's rows from those two
 * tables, beside D6, which deletes the sensor.
 */
#pragma once
// The catalogue of every SQL statement the program runs. The texts are used unchanged;
// statements added for speed (indexes) stand beside them under their own names.
#include <QString>
#include <vector>

namespace Sqlcommands {

// Schema and start
inline constexpr const char* S1 =
    "create table if not exists sensor ( id integer primary key autoincrement, name text, interface text, protocol text, measurement_type text, register text, variable_type text, displaying_format text, units text, alarm_high text, alarm_low text, hysteresis text, serial_port text, baud_rate text, parity text, data_size text, stop_bits text, ip_address text, tcp_port text, unit_id text, redirect_format text, redirect_ip text, redirect_port text, selected smallint, unique ( name ) unique ( register, serial_port, ip_address, tcp_port, unit_id ) );";
// The unique key on sensor_id, dt and status makes a second L1 insert of the same sensor, time and
// status fail with a constraint error instead of adding a duplicate row.
inline constexpr const char* S2 =
    "create table if not exists measured_data ( id integer primary key autoincrement, sensor_id integer references sensor ( id ), dt datetime, measured_value double, status integer, alarm smallint, unique ( sensor_id, dt, status ) );";
// Condition names are unique, so N3 or N4 with a name already in use fails.
inline constexpr const char* S3 =
    "create table if not exists mail_cnd_list ( id integer primary key autoincrement, name text, unique ( name ) );";
// Each sensor and condition pair has at most one row, and alarm is kept per pair.
inline constexpr const char* S4 =
    "create table if not exists mail_cnd ( id integer primary key autoincrement, sensor_id integer references sensor ( id ), condition_id integer references mail_cnd_list ( id ), alarm smallint, unique ( sensor_id, condition_id ) );";
// Run at start: it clears every sensor's selected flag, so no history selection carries over, and
// Q1 sets the flag again one sensor at a time.
inline constexpr const char* S5 = "update sensor set selected = 0;";

// Device list
inline constexpr const char* D1 = "select * from sensor order by units, name;";
// Sets every sensor column except id and selected, so selected stays null. Q2 and the history
// subqueries then leave the new sensor out until Q1 marks it.
inline constexpr const char* D2 =
    "insert into sensor ( name, interface, protocol, measurement_type, register, variable_type, displaying_format, units, alarm_high, alarm_low, hysteresis, serial_port, baud_rate, parity, data_size, stop_bits, ip_address, tcp_port, unit_id, redirect_format, redirect_ip, redirect_port ) values ( :Pname, :Pinterface, :Pprotocol, :Pmeasurementtype, :Pregister, :Pvariabletype, :Pdisplayingformat, :Punits, :Palarmhigh, :Palarmlow, :Physteresis, :Pserialport, :Pbaudrate, :Pparity, :Pdatasize, :Pstopbits, :Pipaddress, :Ptcpport, :Punitid, :Predirectformat, :Predirectip, :Predirectport );";
// Rewrites all of one sensor's columns by id. The unique keys of S1 make it fail when the new
// name, or the register, port, address and unit tuple, clashes with another sensor.
inline constexpr const char* D3 =
    "update sensor set name = :Pname, interface = :Pinterface, protocol = :Pprotocol, measurement_type = :Pmeasurementtype, register = :Pregister, variable_type = :Pvariabletype, displaying_format = :Pdisplayingformat, units = :Punits, alarm_high = :Palarmhigh, alarm_low = :Palarmlow, hysteresis = :Physteresis, serial_port = :Pserialport, baud_rate = :Pbaudrate, parity = :Pparity, data_size = :Pdatasize, stop_bits = :Pstopbits, ip_address = :Pipaddress, tcp_port = :Ptcpport, unit_id = :Punitid, redirect_format = :Predirectformat, redirect_ip = :Predirectip, redirect_port = :Predirectport where id = :Pid;";
// D4, D5 and D6 delete a sensor's records, its notification rows and the sensor itself. Each is a
// separate statement, so the caller chooses the order and any transaction around them.
inline constexpr const char* D4 = "delete from measured_data where sensor_id == :Psensorid;";
inline constexpr const char* D5 = "delete from mail_cnd where sensor_id == :Psensorid;";
inline constexpr const char* D6 = "delete from sensor where id == :Pid;";

// Maintenance
inline constexpr const char* M1 = "delete from measured_data where dt >= :Pfrom and dt <= :Pto;";
// M1 removes a closed range of dt, both ends included. M2 removes every row strictly older than
// one time, all in a single statement.
inline constexpr const char* M2 = "delete from measured_data where dt < :Pbefore;";
// Rewrites the database file to give back the pages that the deletions freed; SQLite does not run
// it inside a transaction.
inline constexpr const char* M3 = "vacuum;";
// M2 a bounded batch at a time (the automatic deletion of a running logger): each batch is a
// short transaction, so writers and readers get their turn between batches.
inline constexpr const char* M2Batch =
    "delete from measured_data where rowid in ( select rowid from measured_data where dt < :Pbefore limit :Plimit );";

// Logging
inline constexpr const char* L1 =
    "insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) values ( :Psensorid, :Pdt, :Pmeasuredvalue, :Pstatus, :Palarm );";

// Notification configuration and dispatch
inline constexpr const char* N1 = "select name, id from sensor order by name;";
// N2 to N6 manage the condition names; N6 empties the whole list at once.
inline constexpr const char* N2 = "select * from mail_cnd_list order by name;";
inline constexpr const char* N3 = "insert into mail_cnd_list ( name ) values ( :Pname );";
inline constexpr const char* N4 = "update mail_cnd_list set name = :Pname where id = :Pid;";
inline constexpr const char* N5 = "delete from mail_cnd_list where id == :Pid;";
inline constexpr const char* N6 = "delete from mail_cnd_list;";
// Lists one condition's rows, with each sensor's name fetched by a subquery and used for sorting.
// A row whose sensor no longer exists gets a null name.
inline constexpr const char* N7 =
    "select id, condition_id, sensor_id, alarm, ( select name from sensor where id == sensor_id ) as name from mail_cnd where condition_id == :Pconditionid order by name;";
// The unique pair of S4 refuses a second row for the same sensor and condition.
inline constexpr const char* N8 =
    "insert into mail_cnd ( sensor_id, condition_id, alarm ) values ( :Psensorid, :Pconditionid, :Palarm );";
// Moves a row to another sensor or changes its alarm, but keeps its condition.
inline constexpr const char* N9 =
    "update mail_cnd set sensor_id = :Psensorid, alarm = :Palarm where id = :Pid;";
// N10 removes one row, N11 every row of one condition, and N12 all rows.
inline constexpr const char* N10 = "delete from mail_cnd where id == :Pid;";
inline constexpr const char* N11 = "delete from mail_cnd where condition_id == :Pconditionid;";
inline constexpr const char* N12 = "delete from mail_cnd;";
// Reads the rows of every condition at once, ordered by condition_id and then by the sensor's
// units and name, each of which is taken by its own subquery.
inline constexpr const char* N13 =
    "select condition_id, sensor_id, alarm, ( select name from sensor where id == sensor_id ) as name, ( select units from sensor where id == sensor_id ) as units from mail_cnd order by condition_id, units, name;";

// History query
inline constexpr const char* Q1 = "update sensor set selected = :Pselected where id = :Pid;";
// Returns only sensors whose flag Q1 set to 1; both null and 0 fall outside.
inline constexpr const char* Q2 = "select * from sensor where selected = 1;";
// Q3, Q4 and Q5 return the same eleven columns and differ only in the status filter: above -100,
// from 1 to 4, or exactly -100, -101 or -104. Rows count only for sensors marked through Q1, and
// both ends of the time range are included.
inline constexpr const char* Q3 =
    "select measured_data.dt as dt, measured_data.measured_value as value, measured_data.status as status, sensor.serial_port as port, sensor.ip_address as ip, sensor.unit_id as uid, sensor.register as register, sensor.name as name, sensor.units as units, sensor.displaying_format as format, sensor.id as sid from measured_data left join sensor on measured_data.sensor_id = sensor.id where status > -100 and dt >= :Pstarttime and dt <= :Pstoptime and sid in ( select id from sensor where selected == 1 ) order by units, name;";
inline constexpr const char* Q4 =
    "select measured_data.dt as dt, measured_data.measured_value as value, measured_data.status as status, sensor.serial_port as port, sensor.ip_address as ip, sensor.unit_id as uid, sensor.register as register, sensor.name as name, sensor.units as units, sensor.displaying_format as format, sensor.id as sid from measured_data left join sensor on measured_data.sensor_id = sensor.id where status >= 1 and status <= 4 and dt >= :Pstarttime and dt <= :Pstoptime and sid in ( select id from sensor where selected == 1 ) order by units, name;";
inline constexpr const char* Q5 =
    "select measured_data.dt as dt, measured_data.measured_value as value, measured_data.status as status, sensor.serial_port as port, sensor.ip_address as ip, sensor.unit_id as uid, sensor.register as register, sensor.name as name, sensor.units as units, sensor.displaying_format as format, sensor.id as sid from measured_data left join sensor on measured_data.sensor_id = sensor.id where ( status == -100 or status == -101 or status == -104 ) and dt >= :Pstarttime and dt <= :Pstoptime and sid in ( select id from sensor where selected == 1 ) order by units, name;";

// Chart
inline constexpr const char* C1 =
    "select dt as x_time, measured_value as y_value from measured_data where status > -100 and dt >= :Pstarttime and dt <= :Pstoptime and sensor_id == :Psensorid;";

// Web server
inline constexpr const char* W1 =
    "select measured_data.status as status, sum( alarm ) as alarm_count, sensor.name as name, sensor.units as units, sensor.id as sid from measured_data left join sensor on measured_data.sensor_id = sensor.id where dt >= :Pstarttime and dt <= :Pstoptime group by name order by units, name;";
// Ends inside an open "in (" so that W2 can write the id list between it and W2Tail; the time
// range is still bound by name.
inline constexpr const char* W2Head =
    "select measured_data.dt as dt, measured_data.measured_value as value, measured_data.status as status, sensor.name as name, sensor.units as units, sensor.id as sid from measured_data left join sensor on measured_data.sensor_id = sensor.id where dt >= :Pstarttime and dt <= :Pstoptime and sid in ( ";
// Closes the id list and orders the rows by time first, then by units and name.
inline constexpr const char* W2Tail = " ) order by dt, units, name;";

// W2 with its id list written back from integers, so no request text reaches the statement.
QString W2(const std::vector<long long>& ids);

// Indexes added for speed, beside the catalogue.
// Every range on dt (history query, web documents, deletions) reads this index alone: it holds
// all the columns those statements take from measured_data.
inline constexpr const char* IndexMeasuredDataTime =
    "create index if not exists measured_data_dt on measured_data ( dt, sensor_id, status, measured_value, alarm );";

}  // namespace Sqlcommands
