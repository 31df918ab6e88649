/*
 * Declares the About dialog, which keeps the Prompter its logo uses to open the maker's address.
 */
#pragma once
// The About box.
#include <QDialog>

#include "common/Version.h"

class QLabel;
class Prompter;

inline constexpr const char* kMakerUrl = "https://github.com/climora/climora";

class Tabb : public QDialog {
  Q_OBJECT
 public:
  Tabb(QWidget* parent, Prompter& prompter);
  QString VersionText() const;

 private:
  Prompter& prompter_;
  QLabel* versionLabel_;
};
