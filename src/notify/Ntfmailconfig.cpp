/*
 * Builds the notification e-mail dialog with its title; here sending reports as off and
 * SendNotifications only discards the pending lines.
 */
#include "notify/Ntfmailconfig.h"

#include "shell/AppContext.h"

TFormNtfMailConfig::TFormNtfMailConfig(AppContext& ctx) : QDialog(nullptr), ctx_(ctx) {
  setWindowTitle(QStringLiteral("Notification e-mail configuration"));
}

bool TFormNtfMailConfig::SendingEnabled() const { return false; }

void TFormNtfMailConfig::SendNotifications() {
  if (ctx_.pendingNotifications) ctx_.pendingNotifications->clear();
}
