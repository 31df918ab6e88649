/*
 * Builds compact JSON text by appending straight to one byte array. Each value method first calls
 * BeforeValue, which reads a stack holding one flag per open container to decide whether a comma
 * is needed. Begin and End calls push and pop that stack, so every End must match an open Begin.
 * The free number and date-time formatters are also used by the chart stream, which writes its
 * rows without a writer.
 */
#include "web/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

QByteArray FormatJsonNumber(double value) {
  if (!std::isfinite(value)) return QByteArrayLiteral("null");
  // to_chars ignores the process locale, unlike printf after QCoreApplication's setlocale.
  char buf[40];
  // With 15 significant digits in general form, trailing zeros are dropped: 20.0 gives "20" and
  // 0.1 gives "0.1". Magnitudes of 1e15 and above switch to exponent form, such as "1e+15". The
  // 40-byte buffer holds the longest such text.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return QByteArray(buf, int(res.ptr - buf));
}

namespace {

void AppendTwoDigits(QByteArray& out, int v) {
  out += char('0' + v / 10);
  out += char('0' + v % 10);
}

}  // namespace

QByteArray FormatIsoDateTime(const QDate& date, const QTime& time, int offsetSeconds) {
  if (!date.isValid() || !time.isValid()) return {};
  QByteArray out = date.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
  out += 'T';
  out += time.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
  if (offsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  // The offset is written in whole minutes. For example, -16200 seconds gives 270 minutes, written
  // as "-04:30".
  out += offsetSeconds > 0 ? '+' : '-';
  const int minutes = std::abs(offsetSeconds) / 60;
  AppendTwoDigits(out, minutes / 60);
  out += ':';
  AppendTwoDigits(out, minutes % 60);
  return out;
}

QByteArray FormatIsoDateTime(const QDateTime& localTime) {
  if (!localTime.isValid()) return {};
  return FormatIsoDateTime(localTime.date(), localTime.time(), localTime.offsetFromUtc());
}

// A value right after a key takes no comma, because the key already counted as the object's
// element. At top level no comma is ever written.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasElement_.empty()) return;
  if (hasElement_.back()) out_ += ',';
  hasElement_.back() = true;
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  hasElement_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  hasElement_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  hasElement_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  hasElement_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(const char* key) {
  BeforeValue();
  AppendQuoted(QByteArray(key));
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(const QString& text) {
  BeforeValue();
  AppendQuoted(text.toUtf8());
  return *this;
}

JsonWriter& JsonWriter::Int(long long value) {
  BeforeValue();
  out_ += QByteArray::number(value);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  BeforeValue();
  out_ += FormatJsonNumber(value);
  return *this;
}

JsonWriter& JsonWriter::DateTime(const QDateTime& localTime) {
  BeforeValue();
  AppendQuoted(FormatIsoDateTime(localTime));
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

void JsonWriter::AppendQuoted(const QByteArray& utf8) {
  static const char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (u < 0x20) {
          out_ += "\\u00";
          out_ += kHex[u >> 4];
          out_ += kHex[u & 0xF];
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}
