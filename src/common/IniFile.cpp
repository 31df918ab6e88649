/*
 * Wraps a QSettings in INI format for one file, addressing each value as "section/key" and syncing
 * after every write. Numbers are stored as decimal text. ReadBool and WriteBool go through the
 * integer reader and writer, so a yes/no key holds any integer and any nonzero value means true.
 * QuoteValue formats a raw value for messages.
 */
#include "common/IniFile.h"

#include <QFileInfo>

IniFile::IniFile(const QString& path)
    : path_(path), s_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

QString IniFile::PathForProgram(const QString& programPath) {
  QFileInfo fi(programPath);
  // A path with no extension is kept whole. Otherwise only the last suffix is dropped, e.g.
  // "/opt/app/logger.x.bin" gives "/opt/app/logger.x.INI".
  const QString base =
      fi.suffix().isEmpty() ? fi.filePath() : fi.path() + '/' + fi.completeBaseName();
  return base + QStringLiteral(".INI");
}

int IniFile::ReadInt(const QString& section, const QString& key, int def) const {
  const QVariant v = s_->value(section + '/' + key);
  if (!v.isValid()) return def;
  bool ok = false;
  const QString text = v.toString();
  const int n = text.trimmed().toInt(&ok);
  // A missing key gives def. So does text that does not parse after trimming, or that holds a NUL.
  // For example, " 12 " reads as 12, while "12a" gives def.
  return ok && !text.contains(QChar(0)) ? n : def;
}

QString IniFile::QuoteValue(const QString& value) {
  QString out = QStringLiteral("\"");
  for (qsizetype i = 0; i < value.size() && i < kQuotedLength; ++i) {
    const char16_t c = value[i].unicode();
    // Code units below 0x20 and DEL are written as two hex digits, e.g. a tab becomes \x09. The
    // kQuotedLength cut counts source characters, not the escaped output.
    if (c < 0x20 || c == 0x7f)
      out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
    else
      out += value[i];
  }
  // A value of exactly kQuotedLength characters is closed normally. Only a longer one gets the
  // ellipsis and its full length.
  if (value.size() <= kQuotedLength) return out + QLatin1Char('"');
  return out + QStringLiteral("...\" (%1 characters)").arg(value.size());
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  return ReadInt(section, key, def ? 1 : 0) != 0;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  return s_->value(section + '/' + key, def).toString();
}

void IniFile::WriteInt(const QString& section, const QString& key, int value) {
  s_->setValue(section + '/' + key, QString::number(value));
  s_->sync();
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteInt(section, key, value ? 1 : 0);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  s_->setValue(section + '/' + key, value);
  s_->sync();
}

void IniFile::Flush() {
  s_->sync();
}
