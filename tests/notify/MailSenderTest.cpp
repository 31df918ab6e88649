// What goes into the SMTP envelope and headers: host and port, recipients, no injected lines.
#include <gtest/gtest.h>

#include "notify/MailSender.h"

TEST(MailSender, HostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // Surrounding spaces are trimmed, the port defaults to 25, and an IPv6 literal keeps its
  // brackets. A scheme, a path, a user part, a port above 65535 or an empty port makes the text
  // invalid.
  for (const Case& c : std::vector<Case>{{"mail.example.com", true, "mail.example.com", 25},
                                         {" mail.example.com:587 ", true, "mail.example.com", 587},
                                         {"127.0.0.1", true, "127.0.0.1", 25},
                                         {"[::1]:2525", true, "[::1]", 2525},
                                         {"", false, "", 0},
                                         {"smtp://mail.example.com", false, "", 0},
                                         {"mail.example.com/x", false, "", 0},
                                         {"user@mail.example.com", false, "", 0},
                                         {"mail.example.com:99999", false, "", 0},
                                         {"mail.example.com:", false, "", 0}}) {
    const HostPort hp = SplitHostPort(c.text);
    EXPECT_EQ(hp.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(hp.host, QString(c.host)) << c.text;
      EXPECT_EQ(hp.port, c.port) << c.text;
    }
  }
}

TEST(MailSender, RecipientsSplitAtSemicolonAndComma) {
  // Empty entries between separators are dropped, and spaces around each entry are trimmed.
  EXPECT_EQ(SplitRecipients(" a@x.org; b@y.org,c@z.org;; "),
            QStringList({"a@x.org", "b@y.org", "c@z.org"}));
  EXPECT_TRUE(SplitRecipients(" ; ").isEmpty());
}

TEST(MailSender, RecipientEntriesWithNamesAndQuotedCommas) {
  struct Case {
    const char* text;
    QStringList entries;
    QStringList addresses;  // one per entry, empty where the entry has none
    const char* check;      // the entry CheckRecipients names, null when all are good
  } cases[] = {
      {"a@x.org", {"a@x.org"}, {"a@x.org"}, nullptr},
      {"<a@x.org>", {"<a@x.org>"}, {"a@x.org"}, nullptr},
      {"Ops Desk <ops@x.org>; b@y.org",
       {"Ops Desk <ops@x.org>", "b@y.org"},
       {"ops@x.org", "b@y.org"},
       nullptr},
      {"\"Doe, John\" <j@x.org>, \"Smith; Ann\" <ann@x.org>",
       {"\"Doe, John\" <j@x.org>", "\"Smith; Ann\" <ann@x.org>"},
       {"j@x.org", "ann@x.org"},
       nullptr},
      {"\"Say \\\"hi\\\", Bob\" <bob@x.org>",
       {"\"Say \\\"hi\\\", Bob\" <bob@x.org>"},
       {"bob@x.org"},
       nullptr},
      {"Doe, John <j@x.org>", {"Doe", "John <j@x.org>"}, {"", "j@x.org"}, "Doe"},
      {"a@x.org; not an address", {"a@x.org", "not an address"}, {"a@x.org", ""}, "not an address"},
      {"John <j@x.org", {"John <j@x.org"}, {""}, "John <j@x.org"},
      {"John <j@x.org> extra", {"John <j@x.org> extra"}, {""}, "John <j@x.org> extra"},
      {"a@b@x.org", {"a@b@x.org"}, {""}, "a@b@x.org"},
      {"x@y.org <j@x.org>", {"x@y.org <j@x.org>"}, {""}, "x@y.org <j@x.org>"},
      {"\"Unclosed <j@x.org>", {"\"Unclosed <j@x.org>"}, {""}, "\"Unclosed <j@x.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QStringList entries = SplitRecipients(QString::fromUtf8(c.text));
    EXPECT_EQ(entries, c.entries);
    QStringList addresses;
    for (const QString& e : entries) addresses.append(RecipientAddress(e));
    EXPECT_EQ(addresses, c.addresses);
    const QString check = CheckRecipients(QString::fromUtf8(c.text));
    if (c.check)
      EXPECT_TRUE(check.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(c.check))))
          << check.toStdString();
    else
      EXPECT_TRUE(check.isEmpty()) << check.toStdString();
  }
  // Text made only of separators holds no recipient and is reported.
  EXPECT_FALSE(CheckRecipients(" ; ").isEmpty());
}

TEST(MailSender, NoLineBreakReachesTheHeaders) {
  MailAccount a;
  a.mail.userName = "logger@example.com\r\nBcc: spy@example.net";
  a.mail.recipients = "ops@example.org\r\nSubject: forged";
  const QByteArray m =
      ComposeMessage(a, {"line one\r\nX-Injected: 1", "two"}, QDateTime::currentDateTime());
  // The head runs up to and including the CRLF that ends the last header line.
  const QByteArray head = m.left(m.indexOf("\r\n\r\n") + 2);
  for (const char* forged : {"\r\nBcc:", "\r\nSubject: forged", "\r\nX-Injected"})
    EXPECT_FALSE(m.contains(forged)) << forged;
  // After its line break is joined up, the user name is no longer a valid address, so no From
  // header is written at all.
  EXPECT_FALSE(head.contains("From:"));  // the user name is no address once joined up
  EXPECT_TRUE(head.contains("\r\nSubject: Climora notification\r\n"));
  // All CRLFs minus those in the head, minus the blank separator line, leaves 2. The break inside
  // "line one" therefore did not make a third line.
  EXPECT_EQ(m.count("\r\n") - head.count("\r\n") - 1, 2);  // two body lines
}

TEST(MailSender, LongLinesAreWrappedForTransportOnly) {
  MailAccount a;
  a.mail.userName = "logger@example.com";
  a.mail.recipients = "ops@example.org";
  // Both 'ü' and '=' must be escaped in quoted-printable, which makes the encoded line long enough
  // to need wrapping.
  const QString line = QString(900, QChar(0x00fc)) + "=";
  const QByteArray m = ComposeMessage(a, {line}, QDateTime::currentDateTime());
  // Splitting at '\n' leaves each CR on its line, so no line of the whole message, CR included,
  // exceeds 78 bytes.
  for (const QByteArray& l : m.split('\n')) EXPECT_LE(l.size(), 78);
  EXPECT_TRUE(m.contains("\r\nFrom: logger@example.com\r\n"));
  EXPECT_TRUE(m.contains("Content-Transfer-Encoding: quoted-printable"));
}
