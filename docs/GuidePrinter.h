#pragma once
// Lays the user guide out on A4 pages and writes it as a PDF.
#include <QList>
#include <QString>
#include <QTextDocument>

class QPdfWriter;

namespace guide {

// A text document whose pictures come from the docs folder (img/...) and the icon folder
// (icons/...). Icons are drawn from their SVG at print resolution.
class GuideDocument : public QTextDocument {
 public:
  GuideDocument(QString docsDir, QString iconsDir);

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  QString docsDir_;
  QString iconsDir_;
};

// Paginates documents on the writer's pages, leaving room for a footer.
class GuidePrinter {
 public:
  explicit GuidePrinter(QPdfWriter& pdf);

  // Lays the document out on the pages; returns the page (1-based) of each <h2> section.
  QList<int> Layout(QTextDocument& doc) const;
  // Draws the laid-out document, one page after the other, each with its footer.
  void Print(QTextDocument& doc, const QString& footer) const;

 private:
  void DrawFooter(QPainter& p, const QString& text, int page, int pages) const;

  QPdfWriter& pdf_;
  qreal footerHeight_;
};

}  // namespace guide
