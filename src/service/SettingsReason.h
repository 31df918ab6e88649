#pragma once
// The reading-interval settings (PC: PAUSE_INTERVAL, SAVE_INTERVAL, COMM_TIMEOUT) that cannot
// be used keep climorad from logging: logging at a default the operator never chose would
// look healthy while it is not what was asked for.
#include <QString>
#include <vector>

#include "common/SystemSettings.h"

// True for a setting whose problem stops logging.
bool StopsLogging(const SettingProblem& p);
// The reason for the first such problem, "PAUSE_INTERVAL=5s is not a whole number; fix the
// setting"; empty when there is none.
QString SettingsReason(const std::vector<SettingProblem>& problems);
// The value as a message shows it: as written when it is short plain text, else quoted.
QString ShownValue(const QString& value);
