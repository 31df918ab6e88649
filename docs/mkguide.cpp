// Turns the user guide (HTML main text and its fragments) into Climora.pdf at build time:
// A4 pages, readable type, one section per page start, table of contents and page numbers.
//
//   mkguide OUT.pdf ICON_DIR guide.html [guide-*.html ...]
//
// Pictures named img/... are read beside guide.html, icons/... from ICON_DIR.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextOption>
#include <cstdio>

#include "GuidePrinter.h"
#include "GuideSource.h"

namespace {

const char* const kStyle = R"css(
body { font-family: "DejaVu Sans"; font-size: 10.5pt; color: #000000; }
p { margin-top: 0px; margin-bottom: 7px; }
h1 { font-size: 24pt; color: #1d4f7a; margin-bottom: 12px; }
h2 { font-size: 16pt; color: #1d4f7a; margin-top: 0px; margin-bottom: 10px;
     page-break-before: always; }
h3 { font-size: 12pt; color: #1d4f7a; margin-top: 12px; margin-bottom: 6px; }
h3.contents { font-size: 14pt; margin-top: 18px; }
table.contents { font-size: 11pt; }
table { border-collapse: collapse; margin-top: 2px; margin-bottom: 10px; }
th { background-color: #dde6ef; text-align: left; }
tt, code { font-family: "DejaVu Sans Mono"; font-size: 9.5pt; }
pre { font-family: "DejaVu Sans Mono"; font-size: 8.5pt; white-space: pre-wrap;
      background-color: #f2f4f6; margin-top: 4px; margin-bottom: 8px; }
li { margin-bottom: 4px; }
p.figure { margin-top: 6px; margin-bottom: 2px; }
p.caption { font-size: 9pt; color: #404040; margin-bottom: 10px; }
)css";

bool ReadText(const char* path, QString* text) {
  QFile in(QString::fromLocal8Bit(path));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "mkguide: cannot read %s\n", path);
    return false;
  }
  *text = QString::fromUtf8(in.readAll());
  return true;
}

// The assembled HTML with its section titles, or an empty text when a file cannot be read.
QString Assemble(int argc, char** argv, QStringList* titles) {
  QString mainHtml;
  if (!ReadText(argv[3], &mainHtml)) return {};
  QStringList fragments;
  for (int i = 4; i < argc; ++i) {
    QString text;
    if (!ReadText(argv[i], &text)) return {};
    fragments << guide::FragmentBody(text);
  }
  QString html = guide::InsertFragments(mainHtml, fragments);
  guide::WidenTables(html);
  *titles = guide::NumberSections(html);
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mkguide OUT.pdf ICON_DIR guide.html [guide-*.html ...]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QStringList titles;
  const QString html = Assemble(argc, argv, &titles);
  if (html.isEmpty()) return 1;

  QPdfWriter pdf(QString::fromLocal8Bit(argv[1]));
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(20, 16, 20, 12), QPageLayout::Millimeter);
  pdf.setTitle(QStringLiteral("Climora user guide"));
  pdf.setCreator(QStringLiteral("Climora"));

  guide::GuideDocument doc(QFileInfo(QString::fromLocal8Bit(argv[3])).absolutePath(),
                           QString::fromLocal8Bit(argv[2]));
  doc.setDefaultStyleSheet(QString::fromUtf8(kStyle));
  // A word longer than the line (a long topic or JSON line) is broken rather than cut off.
  QTextOption wrap = doc.defaultTextOption();
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc.setDefaultTextOption(wrap);
  guide::GuidePrinter printer(pdf);
  // The contents name each section's page: lay out once to learn them, then with them.
  QList<int> pages;
  for (int pass = 0; pass < 2; ++pass) {
    QString withContents = html;
    guide::InsertContents(withContents, titles, pages);
    doc.setHtml(withContents);
    pages = printer.Layout(doc);
  }
  printer.Print(doc, QStringLiteral("Climora user guide"));
  return 0;
}
