// The schedule part of the period report dialog.
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "accounts/AuditWriter.h"
#include "common/IniFile.h"
#include "desktop/reports/PeriodReport.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"
#include "notify/MailSender.h"
#include "reports/ReportSchedule.h"

QGroupBox* TFormPeriodReport::CreateSchedule() {
  auto* box = new QGroupBox(QStringLiteral("Mail the reports of the ticked devices"), this);
  auto* form = new QFormLayout(box);
  // The stored schedule is read once. Its three recipient lists seed the line edits, and its
  // device ids adjust the ticks below.
  const auto schedule = reports::report::ReportSchedule::Read(IniFile(ctx_.iniPath));
  const QString* values[3] = {&schedule.daily, &schedule.weekly, &schedule.monthly};
  const char* labels[3] = {"Every day to", "Every week to", "Every month to"};
  for (int i = 0; i < 3; ++i) {
    recipients_[i] = new QLineEdit(*values[i], box);
    recipients_[i]->setPlaceholderText(QStringLiteral("no mail"));
    form->addRow(QString::fromLatin1(labels[i]), recipients_[i]);
  }
  auto* save = new QPushButton(QStringLiteral("Save schedule"), box);
  form->addRow(QString(), save);
  connect(save, &QPushButton::clicked, this, [this] {
    const QString error = SaveSchedule();
    if (!error.isEmpty() && ctx_.prompter) ctx_.prompter->Error(this, error);
  });
  // The devices of a stored schedule stay ticked.
  for (int i = 0; !schedule.devices.empty() && i < devices()->count(); ++i) {
    QListWidgetItem* item = devices()->item(i);
    const long long id = item->data(Qt::UserRole).toLongLong();
    const bool in =
        std::find(schedule.devices.begin(), schedule.devices.end(), id) != schedule.devices.end();
    // This runs only when the stored list is non-empty. An empty list means every device, so the
    // all-ticked state from FillDevices stays.
    item->setCheckState(in ? Qt::Checked : Qt::Unchecked);
  }
  return box;
}

QString TFormPeriodReport::SaveSchedule() {
  reports::report::ReportSchedule s;
  QString* values[3] = {&s.daily, &s.weekly, &s.monthly};
  for (int i = 0; i < 3; ++i) {
    *values[i] = recipients_[i]->text().trimmed();
    // A blank line means no mail at that interval and skips the recipient check. The first invalid
    // list stops the save with its error.
    if (values[i]->isEmpty()) continue;
    const QString error = CheckRecipients(*values[i]);
    if (!error.isEmpty()) return error;
  }
  s.devices = TickedIds();
  if (s.devices.empty()) return QStringLiteral("Please tick at least one device.");
  // Storing an empty list when every device is ticked makes the schedule cover devices added
  // later. For example, 4 ticked out of 4 is stored as empty, while 3 out of 4 is stored as those
  // 3 ids.
  if (int(s.devices.size()) == devices()->count()) s.devices.clear();  // every device
  // The audit scope is held from here to the end of the method, around the INI write.
  accounts::AuditScope audit(ctx_.audit);
  IniFile ini(ctx_.iniPath);
  s.Write(ini);
  ini.Flush();
  return {};
}
