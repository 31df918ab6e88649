// The controls of the notification dialog and their layout.
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/notify/Ntfmailconfig.h"

namespace {

// Builds exactly three radio buttons from items[0] to items[2], so items needs at least three
// entries. Each button's id in the QButtonGroup equals its index. The group is owned by owner, not
// by the box, and both out-parameters are filled here.
QGroupBox* RadioGroup(const QString& caption, const QStringList& items,
                      std::array<QRadioButton*, 3>& buttons, QButtonGroup*& group, QObject* owner) {
  auto* box = new QGroupBox(caption);
  auto* v = new QVBoxLayout(box);
  group = new QButtonGroup(owner);
  for (int i = 0; i < 3; ++i) {
    buttons[size_t(i)] = new QRadioButton(items[i]);
    group->addButton(buttons[size_t(i)], i);
    v->addWidget(buttons[size_t(i)]);
  }
  return box;
}

// The table starts with one row. Columns from index visible onward are hidden and hold ids for the
// code. Whole-row, single selection and no editing keep users from changing those hidden cells.
QTableWidget* Grid(const QStringList& headers, int visible) {
  auto* g = new QTableWidget(1, int(headers.size()));
  g->setHorizontalHeaderLabels(headers);
  for (int c = visible; c < headers.size(); ++c) g->setColumnHidden(c, true);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->verticalHeader()->setVisible(false);
  g->horizontalHeader()->setStretchLastSection(true);
  return g;
}

QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* h = new QHBoxLayout;
  for (QPushButton* b : buttons) h->addWidget(b);
  return h;
}

}  // namespace

// MSWindowsFixedSizeDialogHint together with SetFixedSize at the end keeps the dialog at its size
// hint.
void TFormNtfMailConfig::BuildControls() {
  setWindowTitle(QStringLiteral("Notification e-mails configuration"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  RadioGroupMailSending = RadioGroup(
      QStringLiteral("E-mail options"),
      {QStringLiteral("Do not send"),
       QStringLiteral("Send immediately when alarm starts or stops or when error occurs"),
       QStringLiteral("Send when one or more of the following conditions are met:")},
      MailSendingItems, mailSendingGroup_, this);
  RadioGroupNotificationSending =
      RadioGroup(QStringLiteral("Notifications options"),
                 {QStringLiteral("Send all in one e-mail"),
                  QStringLiteral("Send each condition in a separate e-mail"),
                  QStringLiteral("Send each alarm event in a separate e-mail")},
                 NotificationSendingItems, notificationSendingGroup_, this);

  // Conditions settings
  LabelName = new QLabel(
      QStringLiteral("Enter condition name / description (e.g. \"Server room temp. too high\")"));
  LabeledEditName = new QLineEdit;
  // Caps a condition name at 60 typed characters.
  LabeledEditName->setMaxLength(60);
  LabelName->setBuddy(LabeledEditName);
  ButtonAddConditionName = new QPushButton(QStringLiteral("Add"));
  ButtonChangeConditionName = new QPushButton(QStringLiteral("Change"));
  ButtonDeleteConditionName = new QPushButton(QStringLiteral("Delete"));
  ButtonDeleteAllConditionName = new QPushButton(QStringLiteral("Delete all"));
  LabelList = new QLabel(QStringLiteral("Conditions list"));
  // Only the name column is visible, and the hidden column 1 is the id that the conditions code
  // reads.
  StringGridList = Grid({QStringLiteral("Condition name"), QStringLiteral("id")}, 1);
  auto* names = new QGroupBox(QStringLiteral("Conditions settings"));
  auto* nv = new QVBoxLayout(names);
  nv->addWidget(LabelName);
  nv->addWidget(LabeledEditName);
  nv->addLayout(ButtonRow({ButtonAddConditionName, ButtonChangeConditionName,
                           ButtonDeleteConditionName, ButtonDeleteAllConditionName}));
  nv->addWidget(LabelList);
  nv->addWidget(StringGridList);

  // Condition events settings
  LabelSensor = new QLabel(QStringLiteral("Select device"));
  ComboBoxSensor = new QComboBox;
  LabelAlarm = new QLabel(QStringLiteral("Select alarm"));
  ComboBoxAlarm = new QComboBox;
  // The alarm list comes from AlarmKindTexts, the same list used to render alarm names in the
  // events grid, so an entry's index is the stored alarm value. Index -1 leaves the combo empty
  // until an event is shown.
  ComboBoxAlarm->addItems(AlarmKindTexts());
  ComboBoxAlarm->setCurrentIndex(-1);
  ButtonAddCondition = new QPushButton(QStringLiteral("Add"));
  ButtonChangeCondition = new QPushButton(QStringLiteral("Change"));
  ButtonDeleteCondition = new QPushButton(QStringLiteral("Delete"));
  ButtonDeleteAllCondition = new QPushButton(QStringLiteral("Delete all"));
  LabelEvents = new QLabel(QStringLiteral("Events list"));
  // Only Sensor and Alarm are visible. The conditions code reads the hidden alarm index from
  // column 4 and the event id from column 5.
  StringGridCondition =
      Grid({QStringLiteral("Sensor"), QStringLiteral("Alarm"), QStringLiteral("condition_id"),
            QStringLiteral("sensor_id"), QStringLiteral("alarm"), QStringLiteral("id")},
           2);
  auto* events = new QGroupBox(QStringLiteral("Condition events settings"));
  // Labels sit in grid row 0 and combos in row 1. The buttons, the events label and the events
  // grid each span both columns below them.
  auto* ev = new QGridLayout(events);
  ev->addWidget(LabelSensor, 0, 0);
  ev->addWidget(ComboBoxSensor, 1, 0);
  ev->addWidget(LabelAlarm, 0, 1);
  ev->addWidget(ComboBoxAlarm, 1, 1);
  ev->addLayout(ButtonRow({ButtonAddCondition, ButtonChangeCondition, ButtonDeleteCondition,
                           ButtonDeleteAllCondition}),
                2, 0, 1, 2);
  ev->addWidget(LabelEvents, 3, 0, 1, 2);
  ev->addWidget(StringGridCondition, 4, 0, 1, 2);

  GroupBoxConditions = new QGroupBox(QStringLiteral("Conditions"));
  auto* ch = new QHBoxLayout(GroupBoxConditions);
  ch->addWidget(names);
  ch->addWidget(events);

  // E-mail settings
  EditHost = new QLineEdit;
  EditUserName = new QLineEdit;
  EditPassword = new QLineEdit;
  EditPassword->setEchoMode(QLineEdit::Password);
  EditRecipient = new QLineEdit;
  auto* login = new QGroupBox(QStringLiteral("Login info"));
  auto* lf = new QFormLayout(login);
  lf->addRow(QStringLiteral("Host"), EditHost);
  lf->addRow(QStringLiteral("Username"), EditUserName);
  lf->addRow(QStringLiteral("Password"), EditPassword);
  SpinPort = new QSpinBox;
  // The special value text replaces the minimum, so a port of 0 shows as "default".
  SpinPort->setRange(0, 65535);
  SpinPort->setSpecialValueText(QStringLiteral("default"));
  lf->addRow(QStringLiteral("Port"), SpinPort);
  ComboTls = new QComboBox;
  // Index 0 is STARTTLS and index 1 is TLS (smtps).
  ComboTls->addItems({QStringLiteral("STARTTLS"), QStringLiteral("TLS (smtps)")});
  lf->addRow(QStringLiteral("Encryption"), ComboTls);
  ButtonTestMail = new QPushButton(QStringLiteral("Send test e-mail"));
  lf->addRow(ButtonTestMail);
  auto* send = new QGroupBox(QStringLiteral("Send notifications"));
  auto* sf = new QFormLayout(send);
  sf->addRow(QStringLiteral("To e-mail(s)"), EditRecipient);
  LabelMailAdrrHelp =
      new QLabel(QStringLiteral("Separate e-mail addresses with \";\" ( semicolon )"));
  sf->addRow(LabelMailAdrrHelp);
  auto* mail = new QGroupBox(QStringLiteral("E-mail settings"));
  auto* mv = new QVBoxLayout(mail);
  mv->addWidget(login);
  mv->addWidget(send);
  mv->addStretch();
  ButtonClose = new QPushButton(QStringLiteral("Close"));

  auto* left = new QVBoxLayout;
  auto* options = new QHBoxLayout;
  options->addWidget(RadioGroupMailSending);
  options->addWidget(RadioGroupNotificationSending);
  left->addLayout(options);
  left->addWidget(GroupBoxConditions);
  auto* right = new QVBoxLayout;
  right->addWidget(mail);
  ButtonAlarmsChannels = new QPushButton(QStringLiteral("Alarms and channels..."));
  right->addWidget(ButtonAlarmsChannels, 0, Qt::AlignRight);
  right->addWidget(ButtonClose, 0, Qt::AlignRight);
  // Installs the top layout on the dialog itself. Stretch factors 3 and 1 give the options and
  // conditions three quarters of the width.
  auto* top = new QHBoxLayout(this);
  top->addLayout(left, 3);
  top->addLayout(right, 1);
  // layout() returns the layout just installed on the dialog. SetFixedSize makes the dialog follow
  // its size hint and stops the user resizing it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}
