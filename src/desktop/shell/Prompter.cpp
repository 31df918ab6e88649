/*
 * The real prompter shows Qt message boxes and input dialogs, while the scripted one records every
 * box in `asked` and answers from its queues, so calling code can run in tests without a display.
 * Question and Error are built on the virtual Ask, so an override of Ask also answers them.
 * OpenUrl and AskText follow the same split between desktop and queue.
 */
#include "desktop/shell/Prompter.h"

#include <QInputDialog>

#include <QDesktopServices>

// The box is modal: exec returns only when a button is pressed, and its int result is cast back to
// the StandardButton.
QMessageBox::StandardButton Prompter::Ask(QWidget* parent, const QString& caption,
                                          const QString& text, QMessageBox::Icon icon,
                                          QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  return QMessageBox::StandardButton(box.exec());
}

void Prompter::Notify(QWidget* parent, const QString& caption, const QString& text,
                      QMessageBox::Icon icon) {
  // The box lives on the heap, deletes itself when closed and is not modal, so Notify returns at
  // once while the box stays up.
  auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

bool Prompter::Question(QWidget* parent, const QString& text) {
  return Ask(parent, QStringLiteral("Question"), text, QMessageBox::Question,
             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void Prompter::Error(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
  Ask(parent, QStringLiteral("Error"), text, icon, QMessageBox::Ok);
}

QMessageBox::StandardButton ScriptedPrompter::Ask(QWidget*, const QString& caption,
                                                  const QString& text, QMessageBox::Icon icon,
                                                  QMessageBox::StandardButtons buttons) {
  asked.push_back({caption, text, icon});
  // A queued answer is returned even if it is not among the offered buttons.
  if (!answers.empty()) {
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // With no queued answer, the offered button with the lowest flag value wins, since b doubles
  // from FirstButton; for Yes|No that is Yes (0x4000 below 0x10000), so Question returns true.
  for (int b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1)
    if (buttons.testFlag(QMessageBox::StandardButton(b))) return QMessageBox::StandardButton(b);
  return QMessageBox::NoButton;
}

void ScriptedPrompter::Notify(QWidget*, const QString& caption, const QString& text,
                              QMessageBox::Icon icon) {
  asked.push_back({caption, text, icon});
}

void Prompter::OpenUrl(const QUrl& url) {
  QDesktopServices::openUrl(url);
}

std::optional<QString> Prompter::AskText(QWidget* parent, const QString& caption,
                                         const QString& label) {
  bool ok = false;
  const QString text = QInputDialog::getMultiLineText(parent, caption, label, QString(), &ok);
  // Only a cancelled dialog gives nullopt; accepting an empty text returns an empty string.
  if (!ok) return std::nullopt;
  return text;
}

std::optional<QString> ScriptedPrompter::AskText(QWidget*, const QString& caption,
                                                 const QString& label) {
  // Both an empty queue and a queued nullopt count as a cancel.
  asked.push_back({caption, label, QMessageBox::Question});
  if (texts.empty()) return std::nullopt;
  const bool given = texts.front().has_value();
  const QString t = given ? *texts.front() : QString();
  texts.pop_front();
  if (!given) return std::nullopt;
  return t;
}
