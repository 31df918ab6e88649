#pragma once
// A small compact JSON writer for the web server's documents: no blanks or line breaks, keys in
// the order they are written, UTF-8 output, and the fixed number and date-time forms the web
// client reads.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

// Shortest general form with at most 15 significant digits, "." as separator, no decimal point
// for integral values (21.5, 20, -100). Not-a-number and infinities, which JSON cannot carry,
// are written as null.
QByteArray FormatJsonNumber(double value);

// ISO 8601 local time with milliseconds and the zone offset at that moment, "Z" for offset 0:
// 2024-03-05T14:30:00.000+01:00. An invalid time gives an empty text.
QByteArray FormatIsoDateTime(const QDateTime& localTime);
// The same text for a given wall-clock date and time and a UTC offset in seconds.
QByteArray FormatIsoDateTime(const QDate& date, const QTime& time, int offsetSeconds);

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(const char* key);
  JsonWriter& String(const QString& text);
  JsonWriter& Int(long long value);
  JsonWriter& Double(double value);
  JsonWriter& DateTime(const QDateTime& localTime);  // string in the ISO form above
  JsonWriter& Null();

  const QByteArray& Text() const { return out_; }
  QByteArray Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void AppendQuoted(const QByteArray& utf8);

  QByteArray out_;
  // One entry per open container: true once it holds an element (a comma goes before the next).
  std::vector<bool> hasElement_;
  bool afterKey_ = false;
};
