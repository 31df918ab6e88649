#pragma once
// The INI file beside the program: the program's path with ".INI". Every write goes to the file
// at once.
#include <QSettings>
#include <QString>
#include <memory>

class IniFile {
 public:
  explicit IniFile(const QString& path);
  // The program file's path with its extension replaced by ".INI".
  static QString PathForProgram(const QString& programPath);

  // A value as a message quotes it: in double quotes, at most kQuotedLength characters (then
  // "..." and the length), control characters as \xNN, so a huge or binary value never floods
  // a log line.
  static constexpr int kQuotedLength = 40;
  static QString QuoteValue(const QString& value);

  // An integer value, or def when the key is missing or not an integer (a NUL inside counts
  // as not an integer).
  int ReadInt(const QString& section, const QString& key, int def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  QString ReadString(const QString& section, const QString& key, const QString& def = {}) const;
  void WriteInt(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);
  void WriteString(const QString& section, const QString& key, const QString& value);
  void Flush();
  const QString& path() const { return path_; }

 private:
  QString path_;
  std::unique_ptr<QSettings> s_;
};
