// The notification dialog's side of the dispatch after every polling pass.
#include <QCoreApplication>
#include <QTime>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "notify/Conditions.h"
#include "notify/Ntfmailconfig.h"
#include "shell/AppContext.h"
#include "shell/Prompter.h"

namespace {
// Shown once per run of failures; a success allows it to be shown again.
const QString kSendingError = QStringLiteral(
    "Error: e-mail sending. Check e-mail settings in the Notification e-mail configuration.");
}

// Same flow as TNotifier::Dispatch, except that a refused submit is reported directly on the
// calling thread.
void TFormNtfMailConfig::SendNotifications() {
  if (!ctx_.pendingNotifications) return;
  std::optional<MailBatch> batch =
      BuildDispatch(settings_, *ctx_.pendingNotifications, [this] { return EvaluateConditions(); });
  if (!batch) return;
  MailAccount account;
  account.mail = settings_.mail;
  account.caFile = settings_.caFile;
  if (!dispatcher_.Submit(account, std::move(*batch)))
    OnBatchFinished(false, QStringLiteral("earlier e-mails are still waiting to be sent"));
}

std::vector<QStringList> TFormNtfMailConfig::EvaluateConditions() {
  // Uses the context's connection when one is set, otherwise the store's. If any required part of
  // the context is missing, no condition mails are sent.
  storage::Connection* db = ctx_.db ? ctx_.db : store_.connection();
  if (!db || !ctx_.deviceListLock || !ctx_.devices || !ctx_.live) return {};
  QDateTime now = QDateTime::currentDateTime();
  now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  std::vector<ConditionEvent> table;
  if (LoadConditionEventTable(*db, *ctx_.deviceListLock, table) == 0) return {};
  QStringList names;
  // Names start at table row 1, so name i lines up with rowEvent entry i + 1, whose entry 0 is the
  // header row.
  for (int row = 1; row < ctx_.devices->RowCount(); ++row)
    names.append(ctx_.devices->Row(row).name());
  return ::EvaluateConditions(table, names, ctx_.live->rowEvent, now, settings_.grouping);
}

// Failures are shown without waiting for the user, so logging goes on; while they repeat the
// message is not shown again until a dispatch succeeds.
void TFormNtfMailConfig::OnBatchFinished(bool ok, const QString& detail) {
  if (ok) {
    failureShown_ = false;
    return;
  }
  // The signal goes out on every failure; only the prompt is limited to the first.
  emit MailSendingFailed(detail);
  if (failureShown_ || !ctx_.prompter) return;
  failureShown_ = true;
  ctx_.prompter->Notify(nullptr, QCoreApplication::applicationName(), kSendingError,
                        QMessageBox::Warning);
}
