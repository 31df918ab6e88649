#pragma once
#include "storage/Database.h"

namespace storage {
// Creates the four tables when missing (an existing file keeps its rows) and clears every
// device's query tick. Throws DbError.
void SetUpSchema(Connection& db);
}  // namespace storage
