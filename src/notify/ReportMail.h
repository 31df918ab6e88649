#pragma once
// Scheduled reports by mail: the due reports of the schedule in [RP] (reports/ReportSchedule.h)
// are read from the database and mailed with the CSV attached, and a PDF too where the face can
// make one (the desktop program paints it; the service runs the desktop package's helper
// program when it is installed, else it sends the CSV alone).
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "notify/MailSender.h"
#include "reports/ReportData.h"
#include "reports/ReportRequest.h"

class ReportMailer {
 public:
  // The PDF of a report (the figures as read, and what was asked for: period, devices, save
  // interval, title, database); empty when none can be made.
  using PdfMaker = std::function<QByteArray(const reports::report::Report&,
                                            const reports::report::ReportRequest&)>;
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
