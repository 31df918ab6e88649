/*
 * Builds plain-text notification mails and sends them over SMTP with libcurl, with helpers that
 * parse host and port text and recipient lists. SendBatch composes one message per line list, and
 * SendMessages creates a multi handle and lets a BatchRun set up one easy handle from the account.
 * Transfer then pushes each message through that handle in polls of up to one second. The open
 * socket is tracked in socket_ by libcurl's socket callbacks, and multi_ is guarded by multiLock_,
 * so Abort can shut the connection and wake the poll from another thread.
 */
#include "notify/MailSender.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Matches either a name made of letters, digits, dots and hyphens, or an address in square
// brackets, each with an optional port of up to five digits; the static compiles the pattern once.
const QRegularExpression& HostPattern() {
  static const QRegularExpression re(
      QStringLiteral("^(?:([A-Za-z0-9.-]+)|\\[([0-9A-Fa-f:.]+)\\])(?::([0-9]{1,5}))?$"));
  return re;
}

// "Tue, 02 Jan 2024 10:00:00 +0100"
QString MailDate(const QDateTime& t) {
  // The offset is in minutes: +5:30 gives 330, formatted as +0530, and -60 gives -0100.
  const int off = t.offsetFromUtc() / 60;
  const QChar sign = off < 0 ? '-' : '+';
  const int a = off < 0 ? -off : off;
  // The C locale keeps day and month names in English whatever the system language.
  return QLocale::c().toString(t, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + sign +
         QStringLiteral("%1%2").arg(a / 60, 2, 10, QChar('0')).arg(a % 60, 2, 10, QChar('0'));
}

// Quoted-printable: lines stay below 77 characters however long the text, and a line that is
// longer than a mail line may be still arrives whole after decoding.
QByteArray QuotedPrintable(const QByteArray& line) {
  QByteArray out;
  int col = 0;
  auto put = [&](const QByteArray& piece) {
    // 75 leaves room for the '=' of a soft break within a 76-character line; an escape such as =3D
    // is put as one piece, so it is never split across lines.
    if (col + piece.size() > 75) {
      out += "=\r\n";
      col = 0;
    }
    out += piece;
    col += int(piece.size());
  };
  for (qsizetype i = 0; i < line.size(); ++i) {
    const auto c = uchar(line[i]);
    const bool last = i + 1 == line.size();
    // A space or tab stays literal except at the end of the line, where it could be stripped in
    // transit; '=' and bytes outside 33..126 become =XX, so byte 0xC3 becomes =C3.
    const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
    put(plain ? QByteArray(1, char(c))
              : QByteArray("=") + QByteArray::number(c, 16).toUpper().rightJustified(2, '0'));
  }
  return out;
}

struct Upload {
  QByteArray data;
  qsizetype pos = 0;
};

size_t ReadUpload(char* buf, size_t size, size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  // Copies at most what remains; returning 0 once pos reaches the end tells libcurl the message is
  // complete.
  const size_t n = std::min(size * count, size_t(u->data.size() - u->pos));
  memcpy(buf, u->data.constData() + u->pos, n);
  u->pos += qsizetype(n);
  return n;
}

// Ends a connection at once: libcurl's polite QUIT then fails at once instead of waiting for a
// silent server's answer.
void ShutdownSocket(curl_socket_t s) {
#ifdef _WIN32
  shutdown(s, SD_BOTH);
#else
  shutdown(s, SHUT_RDWR);
#endif
}

// The socket of the open connection, so that Abort can end a wait on it from another thread;
// forgotten when libcurl closes it, so a number reused for another socket is never touched.
using SocketSlot = std::atomic<long long>;
constexpr long long kNoSocket = -1;

int RememberSocket(void* user, curl_socket_t s, curlsocktype) {
  // Called by libcurl for each socket it opens, so the slot holds the most recent one.
  static_cast<SocketSlot*>(user)->store(static_cast<long long>(s));
  return CURL_SOCKOPT_OK;
}

int ForgetSocket(void* user, curl_socket_t s) {
  long long expected = static_cast<long long>(s);
  // Clears the slot only when it still holds this socket, so closing an older socket does not
  // erase a newer one.
  static_cast<SocketSlot*>(user)->compare_exchange_strong(expected, kNoSocket);
#ifdef _WIN32
  return closesocket(s);
#else
  return close(s);
#endif
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

}  // namespace

HostPort SplitHostPort(const QString& text) {
  const QRegularExpressionMatch m = HostPattern().match(text.trimmed());
  if (!m.hasMatch()) return {};
  HostPort hp;
  // A bracketed address keeps its brackets so that it can go straight into the URL.
  hp.host = m.captured(1).isEmpty() ? '[' + m.captured(2) + ']' : m.captured(1);
  if (!m.captured(3).isEmpty()) hp.port = m.captured(3).toInt();
  // A five-digit port such as 99999 matches the pattern but fails this range check.
  hp.ok = !hp.host.isEmpty() && hp.port >= 1 && hp.port <= 65535;
  return hp;
}

QStringList SplitRecipients(const QString& text) {
  QStringList out;
  QString part;
  bool quoted = false, angle = false, escaped = false;
  auto flush = [&] {
    if (!part.trimmed().isEmpty()) out.append(part.trimmed());
    part.clear();
  };
  for (const QChar c : StripLineBreaks(text)) {
    // Inside quotes a backslash escapes the next character, so an escaped quote does not end the
    // quoted name.
    if (quoted && !escaped && c == '\\') {
      escaped = true;
    } else {
      // A quote inside angle brackets does not toggle quoting, and '<' and '>' count only outside
      // quotes.
      if (!escaped && c == '"' && !angle) quoted = !quoted;
      if (!quoted && c == '<') angle = true;
      if (!quoted && c == '>') angle = false;
      escaped = false;
    }
    // Splits only outside quotes and angle brackets: "Doe, J" <j@x>; k@y gives the two entries
    // "Doe, J" <j@x> and k@y.
    if (!quoted && !angle && (c == ';' || c == ',')) {
      flush();
      continue;
    }
    part += c;
  }
  // flush drops empty and blank parts, so ";;" adds no entry.
  flush();
  return out;
}

QString RecipientAddress(const QString& entry) {
  // A bare address, or a display name (quoted, or plain words without specials) followed by
  // the address in angle brackets.
  static const QRegularExpression re(
      QStringLiteral("^(?:([^<>\"@\\\\]*|\"(?:[^\"\\\\]|\\\\.)*\")\\s*<([^<>]*)>|([^<>\"]*))$"));
  const QRegularExpressionMatch m = re.match(entry.trimmed());
  if (!m.hasMatch()) return {};
  // Group 3 is the bare-address form; otherwise the address comes from the angle brackets of group
  // 2.
  const QString address = (m.capturedLength(3) > 0 ? m.captured(3) : m.captured(2)).trimmed();
  return LooksLikeAddress(address) ? address : QString();
}

QString CheckRecipients(const QString& text) {
  const QStringList entries = SplitRecipients(text);
  // Returns empty when every entry is valid; otherwise the message names the first invalid entry.
  if (entries.isEmpty()) return QStringLiteral("No recipient is set.");
  for (const QString& e : entries)
    if (RecipientAddress(e).isEmpty())
      return QStringLiteral(
                 "The recipient \"%1\" is not an e-mail address. Write it as "
                 "name@domain or Name <name@domain>, and separate recipients with "
                 "\";\" or \",\".")
          .arg(e);
  return {};
}

bool LooksLikeAddress(const QString& text) {
  // Requires exactly one '@', at least one character on each side, and no whitespace, angle
  // brackets, parentheses, commas, semicolons, colons or quotes.
  static const QRegularExpression re(QStringLiteral("^[^@\\s<>(),;:\"]+@[^@\\s<>(),;:\"]+$"));
  return re.match(text).hasMatch();
}

QString StripLineBreaks(const QString& text) {
  QString s = text;
  s.remove('\r');
  s.remove('\n');
  return s;
}

QByteArray ComposeMessage(const MailAccount& account, const QStringList& lines,
                          const QDateTime& now) {
  QByteArray m;
  m += "Date: " + MailDate(now).toLatin1() + "\r\n";
  const QString user = StripLineBreaks(account.mail.userName).trimmed();
  // The From header is written only when the user name is an address; otherwise it is left out.
  if (LooksLikeAddress(user)) m += "From: " + user.toUtf8() + "\r\n";
  // Recipients are listed as written, display names included.
  m += "To: " + SplitRecipients(account.mail.recipients).join(QStringLiteral(", ")).toUtf8() +
       "\r\n";
  m += "Subject: Climora notification\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  m += "\r\n";
  for (const QString& line : lines) {
    // a line break inside a line would split one notification into two
    m += QuotedPrintable(StripLineBreaks(line).toUtf8()) + "\r\n";
  }
  return m;
}

// One batch on one multi handle: the easy handle is set up once and reused for every mail, so
// libcurl keeps the connection (and the login) between them.
struct BatchRun {
  BatchRun(MailSender& o, const MailAccount& a) : owner(o), account(a) {}

  MailSender& owner;
  const MailAccount& account;
  // One easy handle serves the whole batch; EasyFree cleans it up when the run ends.
  std::unique_ptr<CURL, EasyFree> easy{curl_easy_init()};
  std::unique_ptr<curl_slist, SlistFree> rcpt;
  // libcurl writes the text of the last error here, and Transfer clears it before each transfer.
  char errbuf[CURL_ERROR_SIZE] = {};
  QByteArray url, user, password, from, caFile;
  Upload upload;

  QString Prepare();
  QString Transfer(bool connectOnly);
  QString Error(CURLcode rc) const;
};

QString BatchRun::Error(CURLcode rc) const {
  // The error buffer is preferred; the generic text for the code is used when the buffer is empty.
  const QString detail = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  return detail.trimmed();
}

QString BatchRun::Prepare() {
  CURL* e = easy.get();
  if (!e) return QStringLiteral("libcurl cannot be initialised");
  const HostPort hp = SplitHostPort(account.mail.host);
  if (!hp.ok) return QStringLiteral("the mail server's host name is not valid");
  const QStringList to = SplitRecipients(account.mail.recipients);
  if (to.isEmpty()) return QStringLiteral("no recipient is set");
  for (const QString& r : to) {
    const QString address = RecipientAddress(r);
    if (address.isEmpty()) return QStringLiteral("\"%1\" is not an e-mail address").arg(r);
    // curl_slist_append returns the list head, which rcpt owns again after reset.
    rcpt.reset(curl_slist_append(rcpt.release(), address.toUtf8().constData()));
  }
  const bool implicit = account.mail.tls == kImplicitTls;
  // The port field wins; an older "name:port" host gives its own; else the protocol's port.
  const bool hostHasPort = account.mail.host.trimmed().contains(QRegularExpression(":\\d+$"));
  // For example, port field 0 and host "host:2525" give 2525; with no port anywhere, implicit TLS
  // gives 465 and anything else gives 25.
  const int port = account.mail.port > 0 ? account.mail.port
                   : hostHasPort         ? hp.port
                   : implicit            ? 465
                                         : 25;
  url = (implicit ? "smtps://" : "smtp://") + hp.host.toUtf8() + ':' + QByteArray::number(port);
  curl_easy_setopt(e, CURLOPT_URL, url.constData());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, implicit ? "smtps" : "smtp");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &RememberSocket);
  // Both socket callbacks share owner.socket_, which Abort reads from another thread.
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &owner.socket_);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &ForgetSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &owner.socket_);
  // Removing a handle whose name lookup is still running must not wait for the resolver.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a CA file, libcurl's default certificate store is used.
  if (!account.caFile.isEmpty()) {
    caFile = account.caFile.toLocal8Bit();
    curl_easy_setopt(e, CURLOPT_CAINFO, caFile.constData());
  }
  // The connect and per-response timeouts bound each wait, and CURLOPT_TIMEOUT bounds each whole
  // transfer, all in seconds.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(account.connectTimeoutS));
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(account.responseTimeoutS));
  curl_easy_setopt(e, CURLOPT_TIMEOUT, long(account.transferTimeoutS));
  const QString name = StripLineBreaks(account.mail.userName).trimmed();
  // Without a user name no login is attempted, and the password is not used.
  if (!name.isEmpty()) {
    user = name.toUtf8();
    password = StripLineBreaks(account.mail.password).toUtf8();
    curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }
  // The envelope sender is set only when the user name is an address, wrapped here in angle
  // brackets.
  if (LooksLikeAddress(name)) {
    from = '<' + name.toUtf8() + '>';
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.constData());
  }
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &ReadUpload);
  // The read callback serves upload, which SendMessages replaces before each mail.
  curl_easy_setopt(e, CURLOPT_READDATA, &upload);
  return {};
}

QString BatchRun::Transfer(bool connectOnly) {
  CURL* e = easy.get();
  auto* multi = static_cast<CURLM*>(owner.multi_);
  // Clears the text of a previous failure so that Error cannot report it again.
  errbuf[0] = 0;
  // CONNECT_ONLY connects and logs in without sending; otherwise UPLOAD sends the message from the
  // read callback.
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, connectOnly ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_UPLOAD, connectOnly ? 0L : 1L);
  if (curl_multi_add_handle(multi, e) != CURLM_OK)
    return QStringLiteral("libcurl refused the mail");
  int running = 1;
  while (running) {
    // abort_ is checked before every perform, so an abort takes effect at the latest after one
    // poll.
    if (owner.abort_.load()) {
      owner.ShutdownConnection();
      // A one-second response timeout bounds any further wait for the server once the handle is
      // removed.
      curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, 1L);
      curl_multi_remove_handle(multi, e);
      return QStringLiteral("sending was abandoned");
    }
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      curl_multi_remove_handle(multi, e);
      return QStringLiteral("libcurl failed while sending");
    }
    // Waits up to 1000 ms for activity; curl_multi_wakeup from Abort ends the wait early.
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // The result stays an error if no DONE message for this handle arrives.
  CURLcode rc = CURLE_RECV_ERROR;  // unless libcurl reports the transfer done
  int left = 0;
  // Reads every message so that none stays queued for the next transfer on this multi handle.
  while (CURLMsg* msg = curl_multi_info_read(multi, &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
  curl_multi_remove_handle(multi, e);
  return rc == CURLE_OK ? QString() : Error(rc);
}

QString MailSender::SendBatch(const MailAccount& account, const std::vector<QStringList>& mails) {
  std::vector<QByteArray> messages;
  // Each message gets the current time as its Date header.
  for (const QStringList& lines : mails)
    messages.push_back(ComposeMessage(account, lines, QDateTime::currentDateTime()));
  return SendMessages(account, messages);
}

QString MailSender::SendMessages(const MailAccount& account, const std::vector<QByteArray>& mails) {
  {
    std::lock_guard<std::mutex> g(multiLock_);
    // An Abort that came before this point makes the batch return without connecting.
    if (abort_.load()) return QStringLiteral("sending was abandoned");
    multi_ = curl_multi_init();
    if (!multi_) return QStringLiteral("libcurl cannot be initialised");
  }
  QString err;
  {
    BatchRun run(*this, account);
    err = run.Prepare();
    // An empty batch still connects and logs in.
    if (err.isEmpty() && mails.empty()) err = run.Transfer(true);
    // Mails go out in order over the same connection; the first failure stops the batch and is
    // returned.
    for (size_t i = 0; err.isEmpty() && i < mails.size(); ++i) {
      run.upload = {mails[i], 0};
      err = run.Transfer(false);
    }
    // the easy handle leaves the multi handle before either is cleaned up; the connection is
    // closed at the latest with the multi handle
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), run.easy.get());
  }
  std::lock_guard<std::mutex> g(multiLock_);
  // Cleanup happens under the lock so that Abort never wakes a multi handle that has been freed.
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  multi_ = nullptr;
  return err;
}

void MailSender::ShutdownConnection() {
  const long long s = socket_.load();
  // The socket is shut down, not closed, so closing it is still left to libcurl's close callback.
  if (s != kNoSocket) ShutdownSocket(static_cast<curl_socket_t>(s));
}

void MailSender::Abort() {
  abort_.store(true);
  ShutdownConnection();  // also ends a wait outside the transfer loop (the closing QUIT)
  std::lock_guard<std::mutex> g(multiLock_);
  // Wakes a curl_multi_poll in progress so that Transfer sees abort_ at once.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

QString SendTestMail(const MailAccount& account) {
  // Sends one single-line mail on the calling thread with a sender of its own; the result is empty
  // on success, else the error text.
  MailSender sender;
  return sender.SendBatch(account,
                          {{QStringLiteral("Test message from Climora: the mail settings work.")}});
}
