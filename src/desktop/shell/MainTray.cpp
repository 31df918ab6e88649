// Tray behaviour of the main window. Without a system tray (some desktops, Xvfb) minimising
// leaves an ordinary minimised window, so the program never becomes unreachable.
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>

#include "desktop/reports/Chart.h"
#include "desktop/reports/Query.h"
#include "core/LoggerCore.h"
#include "desktop/shell/Main.h"

void TClimoraForm::CreateTray() {
  TrayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/climora.svg")), this);
  TrayIcon->setToolTip(QStringLiteral("Climora"));
  PopupMenuTray = new QMenu(this);
  connect(PopupMenuTray->addAction(QStringLiteral("Open")), &QAction::triggered, this,
          &TClimoraForm::OnTrayIconDblClick);
  connect(PopupMenuTray->addAction(QStringLiteral("Exit")), &QAction::triggered, this,
          &QWidget::close);
  TrayIcon->setContextMenu(PopupMenuTray);
  // A single click (Trigger) and a double click both restore the window, the same as the menu's
  // Open.
  connect(TrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
              OnTrayIconDblClick();
          });
}

bool TClimoraForm::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TClimoraForm::ShowTrayIcon() {
  if (TrayAvailable()) TrayIcon->show();
}

void TClimoraForm::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Only minimising with a tray present goes to the tray; otherwise the window stays minimised as
  // usual.
  if (e->type() != QEvent::WindowStateChange || !isMinimized() || !TrayAvailable()) return;
  QWidget* query = ctx_.query;
  QWidget* chart = ctx_.chart;
  // These flags let the restore show again only the windows that were open.
  queryWasVisible_ = query && query->isVisible();
  chartWasVisible_ = chart && chart->isVisible();
  if (queryWasVisible_) query->hide();
  if (chartWasVisible_) chart->hide();
  // Hide after the state change has been handled by the window system.
  QTimer::singleShot(0, this, [this] {
    hide();
    TrayIcon->show();
  });
}

void TClimoraForm::OnTrayIconDblClick() {
  TrayIcon->hide();
  QWidget* query = ctx_.query;
  QWidget* chart = ctx_.chart;
  if (queryWasVisible_ && query) query->show();
  if (chartWasVisible_ && chart) chart->show();
  // The icon is hidden and the remembered windows return before the main window is shown normal
  // and brought to the front.
  showNormal();
  raise();
  activateWindow();
  // Pending events are handled before the grid is drawn again.
  QApplication::processEvents();
  // While Stop is enabled, each device's latest reading is redrawn from the core.
  if (!devices_.IsEmpty() && ActStop->isEnabled())
    for (const DeviceView& v : core_.Views()) ShowReadingOnUi(v);
}

void TClimoraForm::HandleRestoreMessage() {
  // A window hidden in the tray takes the tray's own restore path; otherwise it is unminimised and
  // brought to the front.
  if (TrayIcon->isVisible()) {
    OnTrayIconDblClick();
    return;
  }
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}
