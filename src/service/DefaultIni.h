#pragma once
// A first start on an empty data folder: Climora.INI with every key at its default, as the
// desktop program's settings dialogs would write it, so the file can be read and edited.
#include <QString>

// Writes the defaults when path does not exist; true when it wrote the file.
bool WriteDefaultIni(const QString& path);
