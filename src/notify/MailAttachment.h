#pragma once
// A mail with files attached (multipart/mixed, each part in base64), for reports sent by mail.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "notify/MailSender.h"

struct MailAttachment {
  QString fileName;        // a plain name, no folder
  QByteArray contentType;  // "text/csv", "application/pdf"
  QByteArray data;
};

// The whole message: the headers of ComposeMessage (Date, From, To), the subject, a text part
// of the lines and one part per attachment.
QByteArray ComposeWithAttachments(const MailAccount& account, const QString& subject,
                                  const QStringList& lines,
                                  const std::vector<MailAttachment>& attachments,
                                  const QDateTime& now);
