#pragma once
// Message boxes through one object, so that tests can answer them without a display and no GUI
// test can hang on a modal box.
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <deque>
#include <optional>

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows a modal box and returns the button pressed.
  virtual QMessageBox::StandardButton Ask(QWidget* parent, const QString& caption,
                                          const QString& text, QMessageBox::Icon icon,
                                          QMessageBox::StandardButtons buttons);
  // A box that does not wait: the program goes on while it is shown.
  virtual void Notify(QWidget* parent, const QString& caption, const QString& text,
                      QMessageBox::Icon icon);

  // Opens a file or address with the desktop's handler.
  virtual void OpenUrl(const QUrl& url);
  // A box that asks for a text of several lines; nullopt when cancelled.
  virtual std::optional<QString> AskText(QWidget* parent, const QString& caption,
                                         const QString& label);

  // Shortcuts for the program's usual boxes.
  bool Question(QWidget* parent, const QString& text);  // "Question", Yes/No → Yes?
  void Error(QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::Critical);
};

// Answers boxes from a queue and records what was asked; for tests.
class ScriptedPrompter : public Prompter {
 public:
  struct Asked {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
  };
  std::deque<QMessageBox::StandardButton> answers;  // empty: the first button offered
  std::deque<Asked> asked;
  std::deque<QUrl> opened;
  std::deque<std::optional<QString>> texts;  // answers of AskText; empty: cancelled

  QMessageBox::StandardButton Ask(QWidget*, const QString& caption, const QString& text,
                                  QMessageBox::Icon icon,
                                  QMessageBox::StandardButtons buttons) override;
  void Notify(QWidget*, const QString& caption, const QString& text,
              QMessageBox::Icon icon) override;
  void OpenUrl(const QUrl& url) override { opened.push_back(url); }
  std::optional<QString> AskText(QWidget*, const QString& caption, const QString& label) override;
};
