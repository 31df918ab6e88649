/*
 * Builds the About dialog as a fixed-size vertical stack. A clickable logo opens the maker's page
 * through the Prompter. Below it come the title in a larger bold font, the version text, short
 * notices and an OK button that accepts the dialog. VersionText reads the version back from its
 * label.
 */
#include "desktop/shell/About.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "desktop/shell/Prompter.h"

Tabb::Tabb(QWidget* parent, Prompter& prompter) : QDialog(parent), prompter_(prompter) {
  setWindowTitle(QStringLiteral("About"));
  auto* logo = new QToolButton;
  logo->setIcon(QIcon(QStringLiteral(":/icons/climora.svg")));
  logo->setIconSize(QSize(64, 64));
  logo->setAutoRaise(true);
  logo->setCursor(Qt::PointingHandCursor);
  // The tooltip shows the same address the click opens.
  logo->setToolTip(QString::fromLatin1(kMakerUrl));
  connect(logo, &QToolButton::clicked, this,
          [this] { prompter_.OpenUrl(QUrl(QString::fromLatin1(kMakerUrl))); });

  versionLabel_ = new QLabel(QString::fromLatin1(kVersionText));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* v = new QVBoxLayout(this);
  v->addWidget(logo, 0, Qt::AlignHCenter);
  auto* title = new QLabel(QStringLiteral("Climora Software"));
  QFont f = title->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 4);
  title->setFont(f);
  v->addWidget(title, 0, Qt::AlignHCenter);
  v->addWidget(versionLabel_, 0, Qt::AlignHCenter);
  v->addWidget(new QLabel(QStringLiteral("Copyright (c) 2026 the Climora developers.")), 0,
               Qt::AlignHCenter);
  v->addWidget(new QLabel(QStringLiteral("Free to use for monitoring temperature and humidity.")),
               0, Qt::AlignHCenter);
  v->addWidget(new QLabel(QStringLiteral("Linux / Windows")), 0, Qt::AlignHCenter);
  v->addWidget(ok, 0, Qt::AlignHCenter);
  // The dialog takes the layout's size hint and cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QString Tabb::VersionText() const { return versionLabel_->text(); }
