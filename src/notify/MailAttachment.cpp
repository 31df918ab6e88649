#include "notify/MailAttachment.h"

#include <QUuid>

namespace {

// Base64 in lines of 76 characters.
QByteArray Base64Lines(const QByteArray& data) {
  const QByteArray all = data.toBase64();
  QByteArray out;
  for (qsizetype i = 0; i < all.size(); i += 76) out += all.mid(i, 76) + "\r\n";
  return out;
}

// An RFC 2047 encoded word when the text is not plain ASCII.
QByteArray HeaderText(const QString& text) {
  const QByteArray utf8 = StripLineBreaks(text).toUtf8();
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return "=?UTF-8?B?" + utf8.toBase64() + "?=";
  return utf8;
}

// A file name without quotes, folders or line breaks.
QByteArray SafeName(const QString& name) {
  QString s = StripLineBreaks(name);
  s.remove(QLatin1Char('"')).remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
  return HeaderText(s);
}

}  // namespace

QByteArray ComposeWithAttachments(const MailAccount& account, const QString& subject,
                                  const QStringList& lines,
                                  const std::vector<MailAttachment>& attachments,
                                  const QDateTime& now) {
  // Date, From and To exactly as the notifications have them: everything before their subject.
  const QByteArray plain = ComposeMessage(account, {}, now);
  QByteArray m = plain.left(plain.indexOf("Subject: "));
  const QByteArray boundary = "climora-" + QUuid::createUuid().toByteArray(QUuid::Id128);
  m += "Subject: " + HeaderText(subject) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  m += "--" + boundary + "\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  QString text;
  for (const QString& line : lines) text += StripLineBreaks(line) + QStringLiteral("\r\n");
  m += Base64Lines(text.toUtf8());
  for (const MailAttachment& a : attachments) {
    m += "--" + boundary + "\r\n";
    m += "Content-Type: " + a.contentType + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: attachment; filename=\"" + SafeName(a.fileName) + "\"\r\n\r\n";
    m += Base64Lines(a.data);
  }
  m += "--" + boundary + "--\r\n";
  return m;
}
