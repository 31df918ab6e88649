#pragma once
#include <QString>

// The entry routine: single instance, the windows in their order of creation, the start options
// and the message loop. Returns 0 in every case.
int RunClimora(int argc, char** argv);
