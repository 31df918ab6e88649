// Turns the user guide (HTML) into Climora.pdf at build time.
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkguide guide.html Climora.pdf\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument doc;
  doc.setHtml(QString::fromUtf8(in.readAll()));
  QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
  pdf.setTitle(QStringLiteral("Climora user guide"));
  pdf.setCreator(QStringLiteral("Climora"));
  doc.setPageSize(QSizeF(pdf.width(), pdf.height()));
  doc.print(&pdf);
  return 0;
}
