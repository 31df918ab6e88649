#pragma once
#include "storage/Database.h"

namespace storage {
// Creates the four tables when missing (an existing file keeps its rows) and clears every
// device's query tick. Throws DbError.
void SetUpSchema(Connection& db);

// A database of an earlier version has its records but not the time index; building it on a
// large file takes a while (about 40 s at 50 million rows), so the programs say so first.
bool TimeIndexMissing(Connection& db);
long long RecordEstimate(Connection& db);  // the highest record id: cheap, close enough
void CreateTimeIndex(Connection& db);
}  // namespace storage
