#pragma once
// Notification e-mails over SMTP with libcurl: STARTTLS required, the server certificate
// verified, AUTH LOGIN when a user name is set, and one connection for all mails of a dispatch.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <vector>

#include "notify/NotificationSettings.h"

struct MailAccount {
  MailSettings mail;
  QString caFile;  // extra trusted CA certificates; empty: the system store only
  int connectTimeoutS = 15;
  int responseTimeoutS = 30;
  int transferTimeoutS = 120;  // one mail, connection and login included
};

struct HostPort {
  QString host;
  int port = 25;
  bool ok = false;
};

// "name", "name:port", "a.b.c.d:port" or "[v6]:port"; port 25 when none is given. Only letters,
// digits, "." and "-" (and ":" inside brackets) are accepted, so the text cannot change the URL.
HostPort SplitHostPort(const QString& text);
// The entries of a recipients text, split at ";" and "," outside quotes and angle brackets,
// trimmed, empty ones left out.
QStringList SplitRecipients(const QString& text);
// True for a plain "local@domain" address.
bool LooksLikeAddress(const QString& text);
// The address of one entry: "a@x.org", "<a@x.org>", "Name <a@x.org>" or "\"Doe, John\" <a@x.org>";
// empty when the entry is none of these.
QString RecipientAddress(const QString& entry);
// Empty when the text names at least one recipient and every entry has an address; otherwise a
// message naming the first entry that has none.
QString CheckRecipients(const QString& text);
// Header values never carry a line break.
QString StripLineBreaks(const QString& text);
// The whole message: headers, an empty line and the body lines (UTF-8, quoted-printable).
QByteArray ComposeMessage(const MailAccount& account, const QStringList& lines,
                          const QDateTime& now);

// One test mail with these settings, now (the caller's thread waits): empty when it went out,
// else the reason, in the server's words when it gave any.
QString SendTestMail(const MailAccount& account);

class MailSender {
 public:
  MailSender() = default;
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;

  // Sends the mails in order over one connection, stopping at the first failure. With no mails
  // it still connects, negotiates TLS, logs in and quits. Empty on success, else the reason.
  QString SendBatch(const MailAccount& account, const std::vector<QStringList>& mails);
  // The same for messages composed by the caller (headers, empty line, body), for example
  // reports with attachments.
  QString SendMessages(const MailAccount& account, const std::vector<QByteArray>& messages);
  // Any thread: ends the batch in progress at once and refuses further batches.
  void Abort();

 private:
  void ShutdownConnection();

  std::atomic<bool> abort_{false};
  std::atomic<long long> socket_{-1};  // the open connection's socket, -1 when none
  std::mutex multiLock_;               // guards multi_ against Abort's wake-up
  void* multi_ = nullptr;
  friend struct BatchRun;
};
