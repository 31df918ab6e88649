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

}  // namespace storage
