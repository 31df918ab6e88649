#pragma once
// The first start on a large database of an earlier version builds the time index. The desktop
// program shows a progress window meanwhile instead of starting silently for a long time.
#include <QString>

// Builds the index when it is missing, showing progress; returns at once when it is there or
// the database cannot be opened (the main window then reports that as usual).
void PrepareTimeIndex(const QString& dbPath);
