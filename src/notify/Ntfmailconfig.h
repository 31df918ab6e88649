#pragma once
// The notification e-mail configuration dialog, and the dispatch after every polling pass.
#include <QDialog>

struct AppContext;

class TFormNtfMailConfig : public QDialog {
  Q_OBJECT
 public:
  explicit TFormNtfMailConfig(AppContext& ctx);

  // True when notification e-mails are to be collected and sent.
  bool SendingEnabled() const;
  // End of a polling pass: mails the pending lines and the events of the pass.
  void SendNotifications();

 private:
  AppContext& ctx_;
};
