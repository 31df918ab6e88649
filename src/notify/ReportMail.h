#pragma once
// Scheduled reports by mail: the due reports of the schedule in [RP] (reports/ReportSchedule.h)
// are read from the database and mailed with the CSV attached, and a PDF too where the face can
// paint one (the desktop program; the service links no GUI library and sends CSV).
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "notify/MailSender.h"
#include "reports/ReportData.h"

class ReportMailer {
 public:
  using PdfMaker = std::function<QByteArray(const reports::report::Report&, const QString& title)>;
  ReportMailer(QString dbPath, QString iniPath, PdfMaker pdf = {});

  // Sends every due report, one mail each, and marks it sent. One line per report sent or
  // failed. Blocks while mailing: call it on a worker thread.
  QStringList SendDue(const QDateTime& now, bool* failed = nullptr);
  void Abort() { sender_.Abort(); }  // any thread

 private:
  QString dbPath_, iniPath_;
  PdfMaker pdf_;
  MailSender sender_;
};

// Asks the mailer every few minutes, on a thread of its own. A failure is logged once, and so
// is the first success after it.
class ReportScheduler : public QObject {
 public:
  ReportScheduler(QString dbPath, QString iniPath, ReportMailer::PdfMaker pdf,
                  std::function<void(const QString&)> log, QObject* parent = nullptr);
  ~ReportScheduler() override;  // abandons a mail in progress and joins the thread

 private:
  void Tick();

  ReportMailer mailer_;
  std::function<void(const QString&)> log_;
  QTimer timer_;
  std::thread worker_;
  std::atomic<bool> busy_{false};
  bool failing_ = false;
};
