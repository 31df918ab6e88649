#pragma once
// The delete-records dialog and the maintenance work it chooses.
#include <QDialog>

struct AppContext;

class TDelDBRecForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDelDBRecForm(AppContext& ctx);

  // The main window's "Delete old records ..." command.
  void ExecuteDeleteAction();
  // The hourly timer.
  void ExecuteTimer();

 private:
  AppContext& ctx_;
};
