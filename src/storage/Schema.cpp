/*
 * Creates the database tables and indexes, and checks older files. SetUpSchema runs S1 to S4, then
 * the measured_data time index, then S5. TimeIndexMissing reports an existing table without that
 * index so CreateTimeIndex can add it.
 */
#include "storage/Schema.h"

#include "storage/Sqlcommands.h"

namespace storage {

void SetUpSchema(Connection& db) {
  for (const char* sql : {Sqlcommands::S1, Sqlcommands::S2, Sqlcommands::S3, Sqlcommands::S4}) {
    Statement(db, sql).Execute();
  }
  Statement(db, Sqlcommands::IndexMeasuredDataTime).Execute();
  Statement(db, Sqlcommands::S5).Execute();
}

bool TimeIndexMissing(Connection& db) {
  Statement table(db, "select 1 from sqlite_master where type = 'table' and name = 'measured_data';");
  if (!table.Next()) return false;  // a new file: the index comes with the table at once
  Statement index(db, "select 1 from sqlite_master where type = 'index' and name = 'measured_data_dt';");
  return !index.Next();
}

long long RecordEstimate(Connection& db) {
  // The highest id stands in for a row count; an empty table gives 0.
  Statement s(db, "select coalesce(max(id), 0) from measured_data;");
  return s.Next() ? s.Int(0) : 0;
}

void CreateTimeIndex(Connection& db) { Statement(db, Sqlcommands::IndexMeasuredDataTime).Execute(); }

}  // namespace storage
