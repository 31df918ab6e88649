/*
 * Builds the Alarms and Channels dialog as tabs: one for repeat, escalation and per-device delays,
 * and one per channel kind, all filled from the copied settings and the delays map at
 * construction. Settings() and Delays() read the controls back, so the caller takes them after
 * exec() returns Accepted and while the dialog still exists. Each channel tab's test button sends
 * with that tab's current values, not the stored ones.
 */
#include "desktop/notify/NtfmailconfigChannels.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "notify/ChannelHub.h"

namespace {

// Bits and captions pair by index with the five event check boxes, so both arrays must keep that
// order and length.
constexpr int kEventBits[] = {channels::kAlarm, channels::kEnd, channels::kError,
                              channels::kReminder, channels::kNotice};
const char* const kEventCaptions[] = {"Alarm begins", "Alarm ends", "Error begins", "Reminders",
                                      "Logger notices"};

// A spin box for minutes from 0 to kMaxEscalationMinutes where 0 shows as "off"; it has no parent
// until a layout or table takes it.
QSpinBox* Minutes(int value) {
  auto* s = new QSpinBox;
  s->setRange(0, kMaxEscalationMinutes);
  s->setSuffix(QStringLiteral(" min"));
  s->setSpecialValueText(QStringLiteral("off"));
  s->setValue(value);
  return s;
}

}  // namespace

TAlarmChannelsDialog::TAlarmChannelsDialog(QWidget* parent, const NotificationSettings& s,
                                           std::vector<std::pair<int, QString>> devices,
                                           const std::map<int, int>& delays)
    : QDialog(parent), settings_(s), devices_(std::move(devices)), delays_(delays) {
  setWindowTitle(QStringLiteral("Alarms and Channels"));
  auto* tabs = new QTabWidget;
  // Settings() reads the controls of every kind up to kKindCount, so each kind needs a page built
  // here.
  tabs->addTab(EscalationPage(), QStringLiteral("Repeat and escalation"));
  tabs->addTab(ChannelPage(channels::Kind::kWebhook), QStringLiteral("Webhook"));
  tabs->addTab(ChannelPage(channels::Kind::kNtfy), QStringLiteral("ntfy"));
  tabs->addTab(ChannelPage(channels::Kind::kTelegram), QStringLiteral("Telegram"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* v = new QVBoxLayout(this);
  v->addWidget(tabs);
  v->addWidget(buttons);
}

QWidget* TAlarmChannelsDialog::EscalationPage() {
  auto* page = new QWidget;
  auto* f = new QFormLayout(page);
  SpinRepeat = Minutes(settings_.escalation.repeatMinutes);
  SpinEscalate = Minutes(settings_.escalation.escalateMinutes);
  EditSecondRecipients = new QLineEdit(settings_.escalation.secondRecipients);
  f->addRow(QStringLiteral("Notify again, while unacknowledged, every"), SpinRepeat);
  f->addRow(QStringLiteral("Also notify the second list after"), SpinEscalate);
  f->addRow(QStringLiteral("Second list (e-mails)"), EditSecondRecipients);
  f->addRow(new QLabel(QStringLiteral(
      "Both count from the first notification and stop when the alarm is acknowledged or "
      "returns to OK.")));
  // One row per device in the order of devices_; Delays() reads row i back as devices_[i].
  TableDelays = new QTableWidget(int(devices_.size()), 2);
  TableDelays->setHorizontalHeaderLabels(
      {QStringLiteral("Device"), QStringLiteral("Delay before notifying")});
  TableDelays->verticalHeader()->hide();
  TableDelays->horizontalHeader()->setStretchLastSection(true);
  for (size_t i = 0; i < devices_.size(); ++i) {
    auto* name = new QTableWidgetItem(devices_[i].second);
    // Name cells are enabled but neither selectable nor editable.
    name->setFlags(Qt::ItemIsEnabled);
    TableDelays->setItem(int(i), 0, name);
    auto it = delays_.find(devices_[i].first);
    // A device without a stored delay starts at 0, shown as "off".
    TableDelays->setCellWidget(int(i), 1, Minutes(it == delays_.end() ? 0 : it->second));
  }
  f->addRow(TableDelays);
  return page;
}

QWidget* TAlarmChannelsDialog::ChannelPage(channels::Kind kind) {
  const channels::ChannelSettings& c = settings_.channels[size_t(kind)];
  // Controls are stored under the kind's index, which ChannelOf and TestChannel use to find them
  // again.
  ChannelControls& w = Channels[size_t(kind)];
  auto* page = new QWidget;
  auto* f = new QFormLayout(page);
  w.enabled = new QCheckBox(QStringLiteral("Enabled"));
  w.enabled->setChecked(c.enabled);
  f->addRow(w.enabled);
  auto* events = new QHBoxLayout;
  for (size_t i = 0; i < w.events.size(); ++i) {
    w.events[i] = new QCheckBox(QString::fromLatin1(kEventCaptions[i]));
    // A box is ticked when its bit is set in the stored mask.
    w.events[i]->setChecked(c.events & kEventBits[i]);
    events->addWidget(w.events[i]);
  }
  f->addRow(QStringLiteral("Events"), events);
  const bool tg = kind == channels::Kind::kTelegram;
  w.url = new QLineEdit(c.url);
  // For Telegram the empty field shows the default base address as a placeholder.
  if (tg) w.url->setPlaceholderText(QLatin1String(channels::kTelegramBase));
  f->addRow(tg                              ? QStringLiteral("Base address")
            : kind == channels::Kind::kNtfy ? QStringLiteral("Topic URL")
                                            : QStringLiteral("URL"),
            w.url);
  w.secret = new QLineEdit(c.secret);
  w.secret->setEchoMode(QLineEdit::Password);
  f->addRow(tg                              ? QStringLiteral("Bot token")
            : kind == channels::Kind::kNtfy ? QStringLiteral("Access token")
                                            : QStringLiteral("Signing secret"),
            w.secret);
  // Chat id, tags and priority widgets are made for every kind so ChannelOf can read them, but
  // only the kinds that use them lay them out; the others carry their stored values unseen.
  w.chatId = new QLineEdit(c.chatId);
  w.tags = new QLineEdit(c.tags);
  w.priority = new QSpinBox;
  // A stored priority outside 1..5 is clamped by the spin box when set.
  w.priority->setRange(1, 5);
  w.priority->setValue(c.priority);
  if (tg) f->addRow(QStringLiteral("Chat id"), w.chatId);
  if (kind == channels::Kind::kNtfy) {
    f->addRow(QStringLiteral("Priority"), w.priority);
    f->addRow(QStringLiteral("Tags"), w.tags);
  }
  w.test = new QPushButton(QStringLiteral("Send test"));
  w.answer = new QLabel;
  w.answer->setWordWrap(true);
  // The kind is captured by value, so each tab's button tests its own channel.
  connect(w.test, &QPushButton::clicked, this, [this, kind] { TestChannel(kind); });
  f->addRow(w.test, w.answer);
  return page;
}

channels::ChannelSettings TAlarmChannelsDialog::ChannelOf(channels::Kind kind) const {
  const ChannelControls& w = Channels[size_t(kind)];
  channels::ChannelSettings c;
  c.enabled = w.enabled->isChecked();
  // The mask is rebuilt from the boxes alone, so bits without a box come back cleared.
  c.events = 0;
  for (size_t i = 0; i < w.events.size(); ++i)
    if (w.events[i]->isChecked()) c.events |= kEventBits[i];
  c.url = w.url->text().trimmed();
  c.secret = w.secret->text().trimmed();
  c.chatId = w.chatId->text().trimmed();
  c.priority = w.priority->value();
  c.tags = w.tags->text().trimmed();
  return c;
}

void TAlarmChannelsDialog::TestChannel(channels::Kind kind) {
  ChannelControls& w = Channels[size_t(kind)];
  w.answer->setText(QStringLiteral("Sending..."));
  // TestSend runs to completion before returning, so the label is repainted at once to show
  // "Sending..." during the wait.
  w.answer->repaint();
  const channels::SendResult r = channels::ChannelHub::TestSend(kind, ChannelOf(kind), 10000);
  w.answer->setText(r.ok ? QStringLiteral("Sent.") : r.message);
}

std::map<int, int> TAlarmChannelsDialog::Delays() const {
  std::map<int, int> out;
  for (size_t i = 0; i < devices_.size(); ++i) {
    // The cast relies on every column-1 cell holding the Minutes spin box set in EscalationPage.
    const int m = static_cast<QSpinBox*>(TableDelays->cellWidget(int(i), 1))->value();
    // Zero ("off") is left out: spins of 0 and 15 for devices 3 and 7 give {7: 15}.
    if (m > 0) out[devices_[i].first] = m;
  }
  return out;
}

NotificationSettings TAlarmChannelsDialog::Settings() const {
  // Starting from the copy keeps the fields this dialog does not edit.
  NotificationSettings s = settings_;
  s.escalation.repeatMinutes = SpinRepeat->value();
  s.escalation.escalateMinutes = SpinEscalate->value();
  s.escalation.secondRecipients = EditSecondRecipients->text().trimmed();
  for (int i = 0; i < channels::kKindCount; ++i)
    s.channels[size_t(i)] = ChannelOf(channels::Kind(i));
  return s;
}
