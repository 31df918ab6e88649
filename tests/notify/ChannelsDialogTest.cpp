// "Alarms and Channels" on the offscreen platform: the test button of each channel sends with
// the values on its tab (not the stored ones) to a server on loopback and shows its answer, and
// the dialog gives back what was entered.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "HttpCatcher.h"
#include "desktop/notify/NtfmailconfigChannels.h"

// The stored ntfy URL points at an unreachable host, so a request reaching the loopback server
// proves the test button took the URL typed on the tab.
TEST(ChannelsDialogTest, TestButtonsSendTheTabsValuesAndShowTheAnswer) {
  HttpCatcher server;
  NotificationSettings s;
  s.channels[size_t(channels::Kind::kNtfy)].url = QStringLiteral("http://stored.invalid/t");
  TAlarmChannelsDialog dlg(nullptr, s);
  auto& ntfy = dlg.Channels[size_t(channels::Kind::kNtfy)];
  ntfy.url->setText(server.Url("/alarms"));
  ntfy.priority->setValue(4);
  server.Answer(200, "{}");
  // The answer label is checked right after the click, so the test send finishes before click
  // returns.
  ntfy.test->click();
  EXPECT_EQ(ntfy.answer->text().toStdString(), "Sent.");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "/alarms");
  EXPECT_EQ(server.Requests()[0].headers.at("priority"), "4");

  auto& tg = dlg.Channels[size_t(channels::Kind::kTelegram)];
  // With the server root as the URL, the request path is "/bot", the token from the secret field,
  // then "/sendMessage". The shown answer is "HTTP 403: " followed by the description from the
  // JSON reply.
  tg.url->setText(server.Url(""));
  tg.secret->setText(QStringLiteral("9:tok"));
  tg.chatId->setText(QStringLiteral("77"));
  server.Answer(403, R"({"ok":false,"description":"Forbidden: bot was blocked by the user"})");
  tg.test->click();
  EXPECT_EQ(tg.answer->text().toStdString(), "HTTP 403: Forbidden: bot was blocked by the user");
  EXPECT_EQ(server.Requests().back().path, "/bot9:tok/sendMessage");

  dlg.SpinRepeat->setValue(15);
  // The spaces around the address are trimmed in the returned settings.
  dlg.EditSecondRecipients->setText(QStringLiteral(" boss@example.org "));
  ntfy.enabled->setChecked(true);
  // Unchecking the second event box clears kEnd from kAllEvents.
  ntfy.events[1]->setChecked(false);  // not the ends
  const NotificationSettings out = dlg.Settings();
  EXPECT_EQ(out.escalation.repeatMinutes, 15);
  EXPECT_EQ(out.escalation.secondRecipients.toStdString(), "boss@example.org");
  const channels::ChannelSettings& n = out.channels[size_t(channels::Kind::kNtfy)];
  EXPECT_TRUE(n.enabled);
  EXPECT_EQ(n.events, channels::kAllEvents & ~channels::kEnd);
  EXPECT_EQ(n.url, server.Url("/alarms"));
}

// Device 8 starts with a delay of 5, and Delays returns only non-zero delays. After row 0 (device
// 3) is set to 2 and row 1 (device 8) to 0, only {3, 2} is left.
TEST(ChannelsDialogTest, DelaysByDevice) {
  TAlarmChannelsDialog dlg(nullptr, NotificationSettings(), {{3, "Fridge"}, {8, "Store"}},
                           {{8, 5}});
  ASSERT_EQ(dlg.TableDelays->rowCount(), 2);
  EXPECT_EQ(dlg.TableDelays->item(1, 0)->text().toStdString(), "Store");
  EXPECT_EQ((dlg.Delays()), (std::map<int, int>{{8, 5}}));
  static_cast<QSpinBox*>(dlg.TableDelays->cellWidget(0, 1))->setValue(2);
  static_cast<QSpinBox*>(dlg.TableDelays->cellWidget(1, 1))->setValue(0);
  EXPECT_EQ((dlg.Delays()), (std::map<int, int>{{3, 2}}));
}
