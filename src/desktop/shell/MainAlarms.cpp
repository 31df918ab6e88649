// Acknowledging alarms from the device grid, and how the grid shows them.
#include <QMenu>
#include <QTableWidget>

#include "accounts/Audit.h"
#include "core/LoggerCore.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "notify/AlarmAcks.h"
#include "storage/Database.h"

namespace {

// Gives "Acknowledged by <actor> at <dt>", with ": <comment>" only when a comment was stored; used
// both for tooltips and for the box shown when an alarm is already acknowledged.
QString AckText(const alarms::Ack& a) {
  QString t = QStringLiteral("Acknowledged by %1 at %2").arg(a.actor, a.dt);
  if (!a.comment.isEmpty()) t += QStringLiteral(": ") + a.comment;
  return t;
}

}  // namespace

// The clicked row is made current first, so Acknowledge, Edit and Delete act on it; a click below
// the rows (rowAt gives -1) keeps the current row, and qMax turns a missing current column (-1)
// into 0.
void TClimoraForm::ShowGridMenu(const QPoint& at) {
  const int row = DGrid->rowAt(at.y());
  if (row >= 0) DGrid->setCurrentCell(row, qMax(0, DGrid->currentColumn()));
  QMenu menu(this);
  menu.addAction(ActAcknowledge);
  menu.addSeparator();
  menu.addAction(ActEdit);
  menu.addAction(ActDelete);
  menu.exec(DGrid->viewport()->mapToGlobal(at));
}

// The transition records are written after the reading is shown, so the marks follow at the
// end of every pass.
void TClimoraForm::RefreshAckMarks() {
  for (const DeviceView& v : core_.Views()) {
    const int row = RowOf(v.sensorId);
    // RowOf returns 0 for a device not in the list; rows beyond the table are skipped too.
    if (!row || row > DGrid->rowCount()) continue;
    std::optional<alarms::AlarmRecord> open, last;
    try {
      open = alarms::OpenAlarm(*db_, v.sensorId, v.state);
      // The open alarm is looked up for the view's current state; without one, the last alarm is
      // fetched so the tooltip can still describe it.
      last = open ? open : alarms::LastAlarm(*db_, v.sensorId);
    } catch (const storage::DbError&) {
      continue;  // the marks wait for a readable database
    }
    // Only an open alarm without an acknowledgement is marked, in bold red in the name column and
    // in kUnacknowledgedRole; every other case resets font and colour.
    const bool unacknowledged = open && !open->ack;
    QTableWidgetItem* it = GridCell(row, 3);
    QFont f = DGrid->font();
    f.setBold(unacknowledged);
    it->setFont(f);
    it->setData(Qt::ForegroundRole, unacknowledged ? QVariant(QColor(Qt::red)) : QVariant());
    it->setData(kUnacknowledgedRole, unacknowledged);
    // Cases: open and unacknowledged gives its start; open and acknowledged gives the plain ack
    // text; closed and acknowledged is prefixed "Last alarm: "; closed without ack says so; no
    // alarm at all leaves an empty tip, clearing an old one.
    QString tip;
    if (unacknowledged)
      tip = QStringLiteral("Alarm since %1, not acknowledged (right-click to acknowledge)")
                .arg(open->began);
    else if (last && last->ack)
      tip = (open ? QString() : QStringLiteral("Last alarm: ")) + AckText(*last->ack);
    else if (last)
      tip = QStringLiteral("Last alarm (%1) was not acknowledged").arg(last->began);
    it->setToolTip(tip);
  }
}

void TClimoraForm::ActAcknowledgeExecute() {
  const int r = DGrid->currentRow() + 1;
  if (!devices_.HasRow(r)) return;
  const int id = devices_.Row(r)[kSensorId].toInt();
  const std::optional<DeviceView> view = core_.View(id);
  try {
    const std::optional<alarms::AlarmRecord> a =
        alarms::OpenAlarm(*db_, id, view ? view->state : 0);
    if (!a)
      return prompter_.Error(this, QStringLiteral("This device has no alarm to acknowledge."),
                             QMessageBox::Information);
    if (a->ack) return prompter_.Error(this, AckText(*a->ack), QMessageBox::Information);
    const std::optional<QString> comment =
        prompter_.AskText(this, QStringLiteral("Acknowledge Alarm"),
                          QStringLiteral("%1: alarm since %2.\nWhat was done?")
                              .arg(devices_.Row(r)[kName], a->began));
    // Cancelling stops here; an empty comment still acknowledges, stored trimmed.
    if (!comment) return;
    const alarms::AckResult res = alarms::Acknowledge(
        *db_, a->recordId, accounts::DesktopActor(), QLatin1String(accounts::kFaceDesktop),
        comment->trimmed(), QDateTime::currentDateTime());
    // Any result other than kDone shows its text, and the core is not told.
    if (res != alarms::AckResult::kDone) return prompter_.Error(this, alarms::AckResultText(res));
    core_.AlarmAcknowledged(id);
  } catch (const storage::DbError& e) {
    // A database error ends with a message, and the marks are not refreshed.
    return prompter_.Error(this,
                           QStringLiteral("The acknowledgement cannot be stored: ") + e.message());
  }
  // The marks change at once instead of at the end of the next pass.
  RefreshAckMarks();
}
